// The window as the assistant's tools see it: the open project, the library,
// the render and the flows the shell binds (open, create, render).
import type { ClipStatus } from "../captions/queue";
import type { AutosaveCore, AutosaveState } from "../autosave/autosave";
import type { GenerationState } from "../generation/generation";
import type { JobPictures } from "../generation/job";
import type { ProjectModelCore } from "../project/projectModel";
import type { Clip, Settings } from "../project/types";
import type { WindowState } from "./bridge";

export type AgentWindow = WindowState & {
  model: ProjectModelCore;
  library: AutosaveState & Pick<AutosaveCore, "refresh" | "saveNow" | "rename" | "duplicate" | "importFiles">;
  generation: GenerationState & { cancel(): Promise<void> };
  /** Clips and Audio-track takes still waiting for transcription. */
  captionsPending: number;
  /** The speech model is present. */
  captionsReady: boolean;
  /** Opens the speech-model download dialog for the user. */
  askCaptionModel(): void;
  /** A clip's caption state as its badge shows it. */
  statusOf(clip: Clip): ClipStatus;
  tempOutputDir: string | null;
  /** The board has clips and all of them lie in the demo folder. */
  isDemoContent: boolean;
  openProject(id: string): Promise<void>;
  newProject(): Promise<void>;
  /** The window's drawing of overlays and captions for a render job. */
  pictures?: JobPictures;
  /** Saves, remembers the run's uniqueness and renders every combination. */
  startRender(settings: Settings): Promise<void>;
};
