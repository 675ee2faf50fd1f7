// The render job and the records the native side answers with.
import type { PlannedCombination, SlotTreatment } from "../plan/records";
import type { TextVariant, TransitionKind } from "../project/types";

export type JobClip = {
  path: string;
  display_name: string;
  trim_start_secs: number | null;
  trim_end_secs: number | null;
  text_variants: TextVariant[];
  volume: number;
};

export type SectionSound = {
  path: string;
  offset_secs: number;
  in_secs: number;
  duration_secs: number;
  volume: number;
  music_volume: number;
  clip_volume: number;
  fade_in_secs: number;
  fade_out_secs: number;
  only_clip: number | null;
  mono: "left" | "right" | "mix" | null;
};

export type JobSection = { id: string; name: string; text_variants: TextVariant[]; clips: JobClip[]; sounds: SectionSound[] };

export type JobAudioGroup = {
  name: string;
  first_section: number;
  last_section: number;
  tracks: string[];
  music_volume: number;
  clip_volume: number;
  duck: boolean;
  fade_in_secs: number;
  fade_out: boolean;
  loop_music: boolean;
};

export type CaptionFrame = { png: string; start: number; end: number };
export type CaptionTrack = { frames: CaptionFrame[] };

export type GenerateConfig = {
  sections: JobSection[];
  output_dir: string;
  naming_pattern: string;
  target_width: number;
  target_height: number;
  scale_mode: "fit" | "cover";
  thumbnail_path: string | null;
  audio_groups: JobAudioGroup[];
  overlay_images: Record<string, string>;
  hardware_acceleration: boolean;
  plan: PlannedCombination[];
  transition_secs: number;
  caption_tracks: Record<string, CaptionTrack>;
  caption_blank?: string | null;
  render_from?: number;
  render_until?: number | null;
};

export type SectionClipPair = {
  section_name: string;
  clip_display_name: string;
  clip_path: string;
  variant_name: string | null;
  section_variant_name: string | null;
  treatment: SlotTreatment | null;
};

export type MusicRecord = { group: string; track: string; in_sec: number | null; start_sec: number | null };

export type CombinationRecord = {
  filename: string;
  filepath: string;
  sections: SectionClipPair[];
  total_duration_sec: number | null;
  generated_at: string | null;
  transitions: TransitionKind[];
  transition_secs: number[];
  music: MusicRecord[];
};

export type ProgressPayload = { current: number; total: number; current_file: string };

export type CompletePayload = {
  total_generated: number;
  total_combinations: number;
  output_dir: string;
  cancelled: boolean;
  records: CombinationRecord[];
  failed_count: number;
  errors: string[];
  remaining_count: number;
};
