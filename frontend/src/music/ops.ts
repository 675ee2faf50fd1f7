// What the lane's music row and its group editor may change on the project.
import type { ProjectModel } from "../project/projectModel";

export type MusicOps = Pick<ProjectModel, "setAudioGroups" | "updateAudioGroup" | "removeAudioGroup">;
