// Plan records as the render job carries them.
import type { TransitionKind } from "../project/types";

export type ZoomTreatment = { from: number; to: number; x: number; y: number };

export type SlotTreatment = {
  zoom: ZoomTreatment | null;
  mirror: boolean;
  pitch_semitones: number;
  caption_offset_y: number;
  caption_scale: number;
};

export type PlannedSlot = {
  clip_idx: number;
  variant_idx: number | null;
  section_variant_idx: number | null;
  treatment: SlotTreatment;
};

export type PlannedMusic = { group_idx: number; track: string; start: number | null };

export type PlannedCombination = {
  slots: PlannedSlot[];
  transitions: TransitionKind[];
  transition_secs: number[];
  music: PlannedMusic[];
};

export const neutralTreatment = (): SlotTreatment => ({
  zoom: null,
  mirror: false,
  pitch_semitones: 0,
  caption_offset_y: 0,
  caption_scale: 1,
});
