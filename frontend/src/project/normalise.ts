// Turns any stored or older document into the full current shape. It refuses
// nothing but non-lists where lists belong; unknown values fall back to defaults.
import { t } from "../i18n";
import {
  CAPTION_PRESETS,
  CAPTION_Y_BY_POSITION,
  DEFAULT_TRANSITION_LIST,
  DEFAULT_TRANSITION_SECS,
  DURATION_SECS,
  defaultCaptionSettings,
  defaultSettings,
  defaultTransitionSettings,
  defaultUniqueness,
  newAudioGroup,
  soundDefaults,
} from "./defaults";
import { fileName } from "./derive";
import { newId, newSeed } from "./ids";
import {
  TRANSITION_KINDS,
  type AudioGroup,
  type CaptionSettings,
  type Clip,
  type ProjectDocument,
  type Section,
  type Settings,
  type Sound,
  type Take,
  type Transition,
  type TransitionKind,
  type TransitionSettings,
  type Uniqueness,
} from "./types";

type Obj = Record<string, unknown>;

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const isFiniteNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";
const oneOf = <T extends string | number>(v: unknown, allowed: readonly T[]): v is T =>
  allowed.includes(v as T);
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

function list(v: unknown, what: string): unknown[] {
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v)) throw new Error(`The project's ${what} must be a list`);
  return v;
}

export function isTransitionKind(v: unknown): v is TransitionKind {
  return oneOf(v, TRANSITION_KINDS);
}

/** A section's exit transition: unknown kinds read as a cut, lengths kept in 0.1–1 s. */
export function readTransition(raw: unknown): Transition {
  const o = isObj(raw) ? raw : {};
  const kind = isTransitionKind(o.kind) ? o.kind : "cut";
  const secs = isFiniteNum(o.secs) ? Math.round(clamp(o.secs, 0.1, 1) * 100) / 100 : DEFAULT_TRANSITION_SECS;
  return { kind, secs };
}

function normaliseClip(raw: unknown): Clip {
  const o = isObj(raw) ? raw : {};
  const path = typeof o.path === "string" ? o.path : "";
  const shown = nonEmpty(o.display_name) ? o.display_name : path;
  return {
    ...o,
    id: nonEmpty(o.id) ? o.id : newId.clip(),
    path,
    display_name: fileName(shown),
    text_variants: Array.isArray(o.text_variants) ? o.text_variants : [],
  } as Clip;
}

function normaliseSound(o: Obj): Sound {
  const takes = list(o.takes, "takes").filter(
    (tk): tk is Take => isObj(tk) && typeof tk.path === "string",
  );
  const d = soundDefaults();
  const firstSecs = takes.length && isFiniteNum(takes[0].secs) ? takes[0].secs : 1;
  const filled: Obj = { ...d, duration_secs: firstSecs };
  for (const [k, v] of Object.entries(o)) if (v !== undefined && v !== null) filled[k] = v;
  // only_clip_id and mono are legitimately null.
  if ("only_clip_id" in o) filled.only_clip_id = o.only_clip_id ?? null;
  if ("mono" in o) filled.mono = o.mono ?? null;
  filled.takes = takes;
  return filled as Sound;
}

function normaliseSection(raw: unknown): Section {
  const o = isObj(raw) ? raw : {};
  const sounds = list(o.sounds, "sounds")
    .filter((s): s is Obj => isObj(s) && nonEmpty(s.id))
    .map(normaliseSound);
  return {
    ...o,
    id: nonEmpty(o.id) ? o.id : newId.section(),
    name: typeof o.name === "string" ? o.name : "",
    text_variants: Array.isArray(o.text_variants) ? o.text_variants : [],
    clips: list(o.clips, "clips").map(normaliseClip),
    exit_transition: o.exit_transition === undefined || o.exit_transition === null ? null : readTransition(o.exit_transition),
    sounds,
  } as Section;
}

function normaliseTransitionSettings(stored: unknown, sections: Section[]): TransitionSettings {
  const merged: Obj = { ...defaultTransitionSettings(), ...(isObj(stored) ? stored : {}) };
  const mode = merged.mode === "random" ? "random" : "same";
  const duration = oneOf(merged.duration, ["short", "medium", "long"] as const) ? merged.duration : "medium";
  const listKinds = Array.isArray(merged.list) ? merged.list.filter(isTransitionKind) : [...DEFAULT_TRANSITION_LIST];
  const same = isTransitionKind(merged.same) ? merged.same : "cut";
  if (same !== "cut" && mode === "same") {
    // An older whole-project transition becomes every cut's own exit transition.
    sections.forEach((s, i) => {
      if (i < sections.length - 1) s.exit_transition = { kind: same, secs: DURATION_SECS[duration] };
    });
  }
  return { mode, same: "cut", list: listKinds, duration };
}

const levelOrNull = (v: number) => {
  const r = clamp(Math.round(v), 0, 200);
  return r === 100 ? null : r;
};

/** Older documents stored absolute clip levels; now they are relative to the section's. */
function convertAbsoluteLevels(sections: Section[]) {
  for (const s of sections) {
    const S = isFiniteNum(s.clip_volume) ? s.clip_volume : 100;
    const leveled = s.clips.filter((c) => c.clip_volume !== null && c.clip_volume !== undefined);
    if (leveled.length === 0) continue;
    if (S > 0 && leveled.every((c) => ((c.clip_volume as number) * 100) / S <= 200)) {
      for (const c of leveled) c.clip_volume = levelOrNull(((c.clip_volume as number) * 100) / S);
    } else {
      s.clip_volume = 100;
      for (const c of s.clips) c.clip_volume = levelOrNull(c.clip_volume ?? S);
    }
  }
}

/**
 * Anchors music groups to the sections: ends found by id, overlaps cut away,
 * groups that lost both ends dropped. The same list comes back when nothing changed.
 */
export function resolveAudioGroups(groups: AudioGroup[], sections: Section[]): AudioGroup[] {
  const index = new Map(sections.map((s, i) => [s.id, i]));
  const placed: { g: AudioGroup; first: number; last: number; order: number }[] = [];
  groups.forEach((g, order) => {
    let a = index.get(g.first_section_id);
    let b = index.get(g.last_section_id);
    if (a === undefined && b === undefined) return;
    a ??= b!;
    b ??= a;
    placed.push({ g, first: Math.min(a, b), last: Math.max(a, b), order });
  });
  const sorted = [...placed].sort((x, y) => x.first - y.first || x.order - y.order);
  const kept = new Map<number, AudioGroup>();
  let prevLast = -1;
  for (const p of sorted) {
    const start = Math.max(p.first, prevLast + 1);
    if (start > p.last) continue;
    prevLast = p.last;
    const firstId = sections[start].id;
    const lastId = sections[p.last].id;
    kept.set(
      p.order,
      firstId === p.g.first_section_id && lastId === p.g.last_section_id
        ? p.g
        : { ...p.g, first_section_id: firstId, last_section_id: lastId },
    );
  }
  const out = groups.map((_, i) => kept.get(i)).filter((g): g is AudioGroup => !!g);
  const same = out.length === groups.length && out.every((g, i) => g === groups[i]);
  return same ? groups : out;
}

/** Music groups after `removed` leaves `before`: a group's end at it moves inwards. */
export function groupsAfterSectionRemoval(
  groups: AudioGroup[],
  before: Section[],
  removedId: string,
): AudioGroup[] {
  const resolved = resolveAudioGroups(groups, before);
  const at = before.findIndex((s) => s.id === removedId);
  if (at < 0) return resolved;
  const out: AudioGroup[] = [];
  for (const g of resolved) {
    const a = before.findIndex((s) => s.id === g.first_section_id);
    const b = before.findIndex((s) => s.id === g.last_section_id);
    if (at < a || at > b) out.push(g);
    else if (a === b) continue;
    else if (at === a) out.push({ ...g, first_section_id: before[a + 1].id });
    else if (at === b) out.push({ ...g, last_section_id: before[b - 1].id });
    else out.push(g);
  }
  return out;
}

function convertOlderMusic(stored: unknown, sections: Section[]): AudioGroup[] {
  if (!isObj(stored) || !nonEmpty(stored.music_path) || sections.length === 0) return [];
  const num = (v: unknown, d: number) => (isFiniteNum(v) ? v : d);
  const d = newAudioGroup();
  return [
    newAudioGroup({
      first_section_id: sections[0].id,
      last_section_id: sections[sections.length - 1].id,
      tracks: [stored.music_path],
      music_volume: num(stored.music_volume, d.music_volume),
      clip_volume: num(stored.original_volume, d.clip_volume),
      duck: false,
      random_start: typeof stored.random_start === "boolean" ? stored.random_start : false,
      fade_in: "off",
      fade_out: typeof stored.fade_out === "boolean" ? stored.fade_out : d.fade_out,
      loop: stored.music_behavior === "loop",
    }),
  ];
}

function normaliseGroups(raw: unknown[], sections: Section[]): AudioGroup[] {
  const filled = raw.map((g) => {
    const o = isObj(g) ? g : {};
    const base = newAudioGroup();
    const out: Obj = { ...base };
    for (const [k, v] of Object.entries(o)) if (v !== undefined && v !== null) out[k] = v;
    if (!Array.isArray(out.tracks)) out.tracks = [];
    return out as AudioGroup;
  });
  return resolveAudioGroups(filled, sections);
}

export function normaliseUniqueness(stored: unknown): Uniqueness {
  if (!isObj(stored)) return defaultUniqueness();
  const d = defaultUniqueness(isFiniteNum(stored.seed) ? stored.seed : newSeed());
  const out = { ...d, ...stored } as Uniqueness;
  for (const k of ["crop", "mirror", "caption", "pitch"] as const) {
    (out as Obj)[k] = { ...d[k], ...(isObj(stored[k]) ? stored[k] : {}) };
  }
  return out;
}

const HEX = /^#[0-9a-fA-F]{6}$/;

export function normaliseCaptions(stored: unknown): CaptionSettings {
  const d = defaultCaptionSettings();
  if (!isObj(stored)) return d;
  const preset = oneOf(stored.preset, ["pop", "clean", "boxed", "karaoke", "punch"] as const) ? stored.preset : d.preset;
  const p = CAPTION_PRESETS[preset];
  const systemFont = isObj(stored.system_font) ? (stored.system_font as unknown as CaptionSettings["system_font"]) : null;
  let font = oneOf(stored.font, ["grotesk", "mono", "serif", "sans", "system"] as const) ? stored.font : d.font;
  if (font === "system" && !systemFont) font = "grotesk";
  const position = oneOf(stored.position, ["top", "middle", "bottom"] as const) ? stored.position : d.position;
  const coord = (v: unknown, dflt: number) => (isFiniteNum(v) ? clamp(v, 5, 95) : dflt);
  return {
    enabled: stored.enabled === true,
    preset,
    font,
    system_font: systemFont,
    weight: oneOf(stored.weight, [400, 500, 700] as const) ? stored.weight : d.weight,
    color: typeof stored.color === "string" && HEX.test(stored.color) ? stored.color.toUpperCase() : d.color,
    highlight:
      typeof stored.highlight === "string" && HEX.test(stored.highlight) ? stored.highlight.toUpperCase() : d.highlight,
    uppercase: typeof stored.uppercase === "boolean" ? stored.uppercase : d.uppercase,
    outline: oneOf(stored.outline, ["none", "thin", "medium", "thick"] as const) ? stored.outline : p.outline,
    shadow: typeof stored.shadow === "boolean" ? stored.shadow : p.shadow,
    position,
    x: coord(stored.x, d.x),
    y: coord(stored.y, CAPTION_Y_BY_POSITION[position]),
    chunking: oneOf(stored.chunking, ["one", "three", "sentence"] as const) ? stored.chunking : d.chunking,
    model: oneOf(stored.model, ["standard", "accurate"] as const) ? stored.model : d.model,
  };
}

/** Any JSON object → the full document. Throws only when a list is not a list. */
export function normaliseDocument(input: unknown): ProjectDocument {
  const doc = isObj(input) ? input : {};
  const sections = list(doc.sections, "sections").map(normaliseSection);
  const stored = isObj(doc.settings) ? doc.settings : {};
  const merged: Obj = { ...defaultSettings(0), ...stored };

  const transitions = normaliseTransitionSettings(stored.transitions, sections);
  if (stored.clip_levels !== "multiply") convertAbsoluteLevels(sections);

  const audioGroups =
    stored.audio_groups !== undefined && stored.audio_groups !== null
      ? normaliseGroups(list(stored.audio_groups, "music groups"), sections)
      : convertOlderMusic(stored.audio_settings, sections);

  const settings = {
    ...merged,
    naming_mode: merged.naming_mode ?? "template",
    scale_mode: merged.scale_mode ?? "fit",
    audio_groups: audioGroups,
    audio_settings: null,
    hardware_acceleration: merged.hardware_acceleration ?? true,
    uniqueness: normaliseUniqueness(stored.uniqueness),
    transitions,
    captions: normaliseCaptions(stored.captions),
    clip_levels: "multiply",
  } as Settings;

  return {
    name: nonEmpty(doc.name) ? doc.name : t("project.untitled"),
    sections,
    settings,
  };
}
