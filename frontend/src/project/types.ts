// The project document as the editor holds and stores it (".vcproj"). Records keep
// keys the editor does not know, hence the open index signatures.

export type ClipInfo = {
  path: string;
  duration_secs: number;
  width: number;
  height: number;
  fps: number;
  codec: string;
  has_audio: boolean;
};

export type Loudness = { lufs: number | null; start: number; end: number | null };

export type CaptionWord = {
  text: string;
  start: number;
  end: number;
  original?: string;
  br?: true;
};

export type ClipCaptions = { words: CaptionWord[]; source: string; off?: boolean; timing?: number };

export type SystemFontFamily = {
  family: string;
  ass_family: string;
  files: string[];
  weights: number[];
  scale: number;
};

export type OverlayFont = "grotesk" | "mono" | "serif" | "sans" | "system";

export type TextLayer = {
  id: string;
  text: string;
  font: OverlayFont;
  system_font: SystemFontFamily | null;
  weight: 400 | 500 | 700;
  align: "left" | "center" | "right";
  size: number;
  x: number;
  y: number;
  rotation: number;
  color: string;
  opacity: number;
  tracking: number;
  shadow: boolean;
  stroke: boolean;
  box: boolean;
};

export type TextVariant = { id: string; name: string; layers: TextLayer[] };

export type TextMode = "multiply" | "shuffle";

export type Clip = {
  id: string;
  path: string;
  display_name: string;
  info?: ClipInfo;
  thumbnail?: string;
  trim_start_secs?: number;
  trim_end_secs?: number;
  text_variants?: TextVariant[];
  text_mode?: TextMode;
  no_mirror?: boolean;
  clip_volume?: number | null;
  music_pin?: string | null;
  loudness?: Loudness;
  captions?: ClipCaptions;
  caption_source?: "auto" | "clip" | "audio";
  [key: string]: unknown;
};

export const TRANSITION_KINDS = [
  "cut",
  "crossfade",
  "dip_black",
  "dip_white",
  "slide",
  "wipe",
  "zoom_through",
  "blur",
  "push",
] as const;

export type TransitionKind = (typeof TRANSITION_KINDS)[number];

export type Transition = { kind: TransitionKind; secs: number };

export type Take = { path: string; secs: number; captions?: { words: CaptionWord[]; source: string; timing?: number } };

export type Sound = {
  id: string;
  name: string;
  kind: "file" | "recording";
  takes: Take[];
  take: number;
  offset_secs: number;
  in_secs: number;
  duration_secs: number;
  volume: number;
  music_volume: number;
  clip_volume: number;
  fade_in: number;
  fade_out: number;
  only_clip_id: string | null;
  captions_mode: "auto" | "always" | "never";
  mono: null | "left" | "right" | "mix";
  [key: string]: unknown;
};

export type Section = {
  id: string;
  name: string;
  clips: Clip[];
  text_variants?: TextVariant[];
  text_mode?: TextMode;
  clip_volume?: number;
  exit_transition?: Transition | null;
  sounds?: Sound[];
  [key: string]: unknown;
};

export type Strength = "light" | "medium" | "strong";

export type Uniqueness = {
  enabled: boolean;
  strength: Strength;
  custom: boolean;
  seed: number;
  crop: { on: boolean; max_zoom_pct: number; slow_zoom: boolean };
  mirror: { on: boolean; share_pct: number };
  caption: { on: boolean; nudge: boolean };
  pitch: { on: boolean; range_semitones: number };
  [key: string]: unknown;
};

export type TransitionSettings = {
  mode: "same" | "random";
  same: TransitionKind;
  list: TransitionKind[];
  duration: "short" | "medium" | "long";
};

export type CaptionSettings = {
  enabled: boolean;
  preset: "pop" | "clean" | "boxed" | "karaoke" | "punch";
  font: OverlayFont;
  system_font: SystemFontFamily | null;
  weight: 400 | 500 | 700;
  color: string;
  highlight: string;
  uppercase: boolean;
  outline: "none" | "thin" | "medium" | "thick";
  shadow: boolean;
  position: "top" | "middle" | "bottom";
  x: number;
  y: number;
  chunking: "one" | "three" | "sentence";
  model: "standard" | "accurate";
};

export type AudioGroup = {
  id: string;
  name: string;
  first_section_id: string;
  last_section_id: string;
  tracks: string[];
  mode: "spread" | "same";
  same_track: number;
  music_volume: number;
  clip_volume: number;
  duck: boolean;
  random_start: boolean;
  fade_in: "off" | "short" | "long";
  fade_out: boolean;
  loop: boolean;
  [key: string]: unknown;
};

export type Settings = {
  output_dir: string;
  naming_pattern: string;
  naming_mode: "template" | "named";
  target_width: number;
  target_height: number;
  scale_mode: "fit" | "cover";
  thumbnail_path: string | null;
  audio_groups: AudioGroup[];
  audio_settings: null;
  hardware_acceleration: boolean;
  uniqueness: Uniqueness;
  transitions: TransitionSettings;
  captions: CaptionSettings;
  clip_levels: "multiply";
  [key: string]: unknown;
};

export type ProjectDocument = { name: string; sections: Section[]; settings: Settings };
