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

/**
 * A board that reaches every branch of the plan and its records: shuffled and
 * multiplied clip and section variants, a pinned track, a clip kept unmirrored,
 * a spread group with random starts and a group on one track, random transitions
 * with hard cuts among them. 32 combinations; its records and their CSV are
 * golden files of the native CSV tests.
 */
export function plannedBoard(): { sections: Section[]; settings: Settings } {
  const sections = [
    section("Hook", [
      clip("hook-a", { text_variants: variants("One", "Two", "Three"), text_mode: "shuffle" }),
      clip("hook-b", { text_variants: variants("Big, bold", "Small") }),
      clip("hook-c", { music_pin: "/music/Pinned song.mp3", no_mirror: true }),
    ]),
    section("Body", [clip("body-a"), clip("body-b", { display_name: "body \"b\".mov" })], {
      text_variants: variants("Left", "Right"),
      text_mode: "shuffle",
    }),
    section("Call", [clip("call-a", { text_variants: variants("Buy", "Now"), text_mode: "shuffle" }), clip("call-b")], {
      text_variants: variants("Red", "Blue"),
    }),
  ];
  return {
    sections,
    settings: settings({
      uniqueness: uniqueness({ mirror: { on: true, share_pct: 40 } }),
      transitions: { mode: "random", same: "cut", list: ["cut", "crossfade", "slide"], duration: "long" },
      audio_groups: [
        group("Beds", "Hook", "Body", ["/music/a.mp3", "/music/Pinned song.mp3", "/music/c.mp3"], { random_start: true }),
        group("Outro", "Call", "Call", ["/music/x.mp3", "/music/y.mp3"], { mode: "same", same_track: 1 }),
      ],
      naming_pattern: "{index}_{sections}",
    }),
  };
}
