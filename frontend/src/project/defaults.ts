// Default values of the document's records.
import { newId, newSeed } from "./ids";
import type {
  AudioGroup,
  CaptionSettings,
  Section,
  Settings,
  Sound,
  TextLayer,
  TransitionKind,
  TransitionSettings,
  Uniqueness,
} from "./types";

export const DEFAULT_TRANSITION_SECS = 0.33;

export const DURATION_SECS = { short: 0.2, medium: 0.33, long: 0.5 } as const;

export const STRENGTH_PRESETS = {
  light: { max_zoom_pct: 2, range_semitones: 0.3 },
  medium: { max_zoom_pct: 5, range_semitones: 0.8 },
  strong: { max_zoom_pct: 9, range_semitones: 1.5 },
} as const;

export function defaultUniqueness(seed: number = newSeed()): Uniqueness {
  return {
    enabled: false,
    strength: "medium",
    custom: false,
    seed,
    crop: { on: true, max_zoom_pct: 5, slow_zoom: true },
    mirror: { on: false, share_pct: 50 },
    caption: { on: true, nudge: true },
    pitch: { on: true, range_semitones: 0.8 },
  };
}

export const DEFAULT_TRANSITION_LIST: TransitionKind[] = ["cut", "crossfade", "dip_black"];

export function defaultTransitionSettings(): TransitionSettings {
  return { mode: "same", same: "cut", list: [...DEFAULT_TRANSITION_LIST], duration: "medium" };
}

export const CAPTION_PRESETS = {
  pop: { font: "grotesk", weight: 700, color: "#FFFFFF", highlight: "#E87B35", uppercase: true, outline: "medium", shadow: true },
  clean: { font: "sans", weight: 700, color: "#FFFFFF", highlight: "#E87B35", uppercase: false, outline: "medium", shadow: true },
  boxed: { font: "sans", weight: 700, color: "#FFFFFF", highlight: "#E87B35", uppercase: false, outline: "none", shadow: false },
  karaoke: { font: "grotesk", weight: 700, color: "#FFFFFF", highlight: "#FFD84D", uppercase: false, outline: "none", shadow: true },
  punch: { font: "grotesk", weight: 700, color: "#FFFFFF", highlight: "#E87B35", uppercase: true, outline: "medium", shadow: true },
} as const;

export const CAPTION_Y_BY_POSITION = { top: 22, middle: 52, bottom: 72 } as const;

export function defaultCaptionSettings(): CaptionSettings {
  return {
    enabled: false,
    preset: "pop",
    font: "grotesk",
    system_font: null,
    weight: 700,
    color: "#FFFFFF",
    highlight: "#E87B35",
    uppercase: true,
    outline: "medium",
    shadow: true,
    position: "bottom",
    x: 50,
    y: 72,
    chunking: "three",
    model: "standard",
  };
}

export function defaultSettings(seed?: number): Settings {
  return {
    output_dir: "",
    naming_pattern: "video_{index}.mp4",
    naming_mode: "template",
    target_width: 1920,
    target_height: 1080,
    scale_mode: "fit",
    thumbnail_path: null,
    audio_groups: [],
    audio_settings: null,
    hardware_acceleration: true,
    uniqueness: defaultUniqueness(seed),
    transitions: defaultTransitionSettings(),
    captions: defaultCaptionSettings(),
    clip_levels: "multiply",
  };
}

/** An empty section in the shape the loader gives every section. */
export function newSection(id: string, name: string): Section {
  return { id, name, clips: [], text_variants: [], exit_transition: null, sounds: [] };
}

/** A music group with the new-group values; callers name it (see `nextMusicName`). */
export function newAudioGroup(fields: Partial<AudioGroup> = {}): AudioGroup {
  return {
    id: newId.audio(),
    name: "Music 1",
    first_section_id: "",
    last_section_id: "",
    tracks: [],
    mode: "spread",
    same_track: 0,
    music_volume: 30,
    clip_volume: 70,
    duck: true,
    random_start: true,
    fade_in: "short",
    fade_out: true,
    loop: true,
    ...fields,
  };
}

/** "Music " and 1 + the largest number that ends an existing group's name. */
export function nextMusicName(groups: AudioGroup[]): string {
  let max = 0;
  for (const g of groups) {
    const m = /(\d+)$/.exec(g.name ?? "");
    if (m) max = Math.max(max, Number(m[1]));
  }
  return `Music ${max + 1}`;
}

/** A sound's named fields but its id (without the room Sound keeps for unknown ones). */
type SoundFields = Omit<{ [K in keyof Sound as string extends K ? never : K]: Sound[K] }, "id">;

export function soundDefaults(): SoundFields {
  return {
    name: "Sound",
    kind: "file",
    takes: [],
    take: 0,
    offset_secs: 0,
    in_secs: 0,
    duration_secs: 1,
    volume: 100,
    music_volume: 100,
    clip_volume: 100,
    fade_in: 0,
    fade_out: 0,
    only_clip_id: null,
    captions_mode: "auto",
    mono: null,
  };
}

/** A layer with the editor's defaults and a fresh id; callers give the text (a looked-up default for new ones). */
export function newTextLayer(text: string, overrides: Partial<Omit<TextLayer, "id">> = {}): TextLayer {
  return {
    id: newId.layer(),
    text,
    font: "grotesk",
    system_font: null,
    weight: 700,
    align: "center",
    size: 84,
    x: 50,
    y: 22,
    rotation: 0,
    color: "#FFFFFF",
    opacity: 100,
    tracking: -2,
    shadow: true,
    stroke: false,
    box: false,
    ...overrides,
  };
}
