// Small document builders for plan, naming and generation tests.
import { defaultSettings, defaultUniqueness } from "../project/defaults";
import type { AudioGroup, Clip, Section, Settings, TextVariant, Uniqueness } from "../project/types";

export const variants = (...names: string[]): TextVariant[] =>
  names.map((name, i) => ({ id: `v${i}_${name}`, name, layers: [] }));

export const clip = (id: string, fields: Partial<Clip> = {}): Clip => ({
  id,
  path: `/clips/${id}.mp4`,
  display_name: `${id}.mp4`,
  text_variants: [],
  ...fields,
});

export const section = (id: string, clips: Clip[], fields: Partial<Section> = {}): Section => ({
  id,
  name: id,
  clips,
  text_variants: [],
  ...fields,
});

/** A board of sections with n[i] plain clips in section i. */
export const board = (...n: number[]): Section[] =>
  n.map((k, i) => section(`s${i}`, Array.from({ length: k }, (_, j) => clip(`s${i}c${j}`))));

export function uniqueness(fields: Partial<Uniqueness> = {}): Uniqueness {
  return { ...defaultUniqueness(12345), enabled: true, ...fields };
}

export function settings(fields: Partial<Settings> = {}): Settings {
  return { ...defaultSettings(12345), output_dir: "/out", ...fields };
}

export const group = (id: string, first: string, last: string, tracks: string[], fields: Partial<AudioGroup> = {}): AudioGroup => ({
  id,
  name: id,
  first_section_id: first,
  last_section_id: last,
  tracks,
  mode: "spread",
  same_track: 0,
  music_volume: 30,
  clip_volume: 70,
  duck: true,
  random_start: false,
  fade_in: "short",
  fade_out: true,
  loop: true,
  ...fields,
});
