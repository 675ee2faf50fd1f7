// Splitting one recording into clips of several sections: the painted parts (never
// stored), their editing rules, and their conversion into clips. The editor and the
// assistant's split tool share the conversion.
import { combinationCount, fileName } from "../project/derive";
import { newSection } from "../project/defaults";
import { newId } from "../project/ids";
import type { Clip, ClipInfo, Section } from "../project/types";

export type Part = { id: string; section_id: string; start: number; end: number };

export type SplitSource = { id: string; path: string; display_name: string; info?: ClipInfo };

export type SplitOutcome = { clipIds: string[]; sectionIds: string[]; sectionNames: string[] };

export const SHORTEST_PART = 0.2;
const TOUCH = 0.001;
export const FRAMES = 40;
export const BRUSH_COLOURS = ["#E87B35", "#6FA8FF", "#5BD08A", "#C792EA", "#F2C94C", "#F28FB0", "#5FD4D4"];
export const ERASER_COLOUR = "#9A9A96";
export const ZOOMS = [1, 2, 4, 8] as const;

export const brushColour = (index: number) => BRUSH_COLOURS[index % BRUSH_COLOURS.length];

/** The recording's length, at least 0.1 s. */
export function sourceDuration(src: SplitSource): number {
  return Math.max(src.info?.duration_secs ?? 0, 0.1);
}

export function frameStep(src: SplitSource): number {
  const fps = src.info?.fps;
  return 1 / (fps && fps > 0 ? fps : 30);
}

/** The filmstrip frame that stands for time `t`. */
export const frameAt = (t: number, D: number) => Math.min(FRAMES - 1, Math.max(0, Math.floor((t / D) * FRAMES)));
export const frameTime = (n: number, D: number) => ((n + 0.5) / FRAMES) * D;

const byStart = (a: Part, b: Part) => a.start - b.start;

/** Removes [r, l] from every part; a part cut in the middle keeps both pieces, the later one as a new part. */
export function eraseRange(parts: Part[], r: number, l: number): Part[] {
  const out: Part[] = [];
  for (const p of parts) {
    if (p.end <= r || p.start >= l) {
      out.push(p);
      continue;
    }
    const before = r - p.start >= SHORTEST_PART ? { ...p, end: r } : null;
    const after = p.end - l >= SHORTEST_PART ? { ...p, start: l } : null;
    if (before) out.push(before);
    if (after) out.push(before ? { ...after, id: newId.part() } : after);
  }
  return out.sort(byStart);
}

/** A stroke of a section brush from `a` to `b`; null paints with the eraser. */
export function paintStroke(parts: Part[], sectionId: string | null, a: number, b: number, D: number): Part[] {
  const from = Math.max(0, Math.min(a, b));
  const to = Math.min(D, Math.max(a, b));
  if (to - from < SHORTEST_PART) return parts;
  if (sectionId === null) return eraseRange(parts, from, to);
  const touching = parts
    .filter((p) => p.section_id === sectionId && p.start <= to + TOUCH && p.end >= from - TOUCH)
    .sort(byStart);
  const start = Math.min(from, ...touching.map((p) => p.start));
  const end = Math.max(to, ...touching.map((p) => p.end));
  const merged: Part = { id: touching[0]?.id ?? newId.part(), section_id: sectionId, start, end };
  const others = parts.filter((p) => !touching.includes(p));
  return [...eraseRange(others, start, end), merged].sort(byStart);
}

/** The part that holds `t` (start ≤ t < end). */
export const partAt = (parts: Part[], t: number) => parts.find((p) => p.start <= t && t < p.end) ?? null;

/** Cuts the part under `t` in two; null when no part is there or a half would be too short. */
export function splitAt(parts: Part[], t: number): { parts: Part[]; selected: string } | null {
  const p = partAt(parts, t);
  if (!p || t - p.start < SHORTEST_PART || p.end - t < SHORTEST_PART) return null;
  const right: Part = { ...p, id: newId.part(), start: t };
  return { parts: [...parts.filter((x) => x !== p), { ...p, end: t }, right].sort(byStart), selected: right.id };
}

export const snapToFrame = (t: number, step: number) => Math.round(t / step) * step;

/** Moves an edge of part `id` within its neighbours (of any section) and at least 0.2 s long. */
export function moveEdge(
  parts: Part[],
  id: string,
  edge: "start" | "end" | "both",
  D: number,
  start: number,
  end = start,
): Part[] {
  const sorted = [...parts].sort(byStart);
  const i = sorted.findIndex((p) => p.id === id);
  if (i < 0) return parts;
  const p = sorted[i];
  const prev = i > 0 ? sorted[i - 1].end : 0;
  const next = i < sorted.length - 1 ? sorted[i + 1].start : D;
  let moved: Part;
  if (edge === "start") moved = { ...p, start: Math.min(Math.max(start, prev), p.end - SHORTEST_PART) };
  else if (edge === "end") moved = { ...p, end: Math.max(Math.min(end, next), p.start + SHORTEST_PART) };
  else {
    const s = Math.min(Math.max(start, prev), next - SHORTEST_PART);
    moved = { ...p, start: s, end: Math.min(Math.max(end, s + SHORTEST_PART), next) };
  }
  sorted[i] = moved;
  return sorted;
}

/** Moves a part to another brush section, merging with that section's touching parts. */
export function moveToSection(parts: Part[], id: string, sectionId: string, D: number): Part[] {
  const p = parts.find((x) => x.id === id);
  if (!p || p.section_id === sectionId) return parts;
  return paintStroke(parts.filter((x) => x !== p), sectionId, p.start, p.end, D);
}

/** 1 + the parts of its section that start earlier. */
export function partNumber(parts: Part[], part: Part): number {
  return 1 + parts.filter((p) => p.section_id === part.section_id && p.start < part.start).length;
}

function stemAndExtension(name: string): [string, string] {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? [name.slice(0, dot), name.slice(dot + 1)] : [name, ""];
}

/** "{stem} {section} {n}.{ext}", empty pieces left out. */
export function splitClipName(source: SplitSource, sectionName: string, n: number): string {
  const [stem, ext] = stemAndExtension(fileName(source.path));
  const base = [stem, sectionName, String(n)].filter((x) => x.trim() !== "").join(" ");
  return ext ? `${base}.${ext}` : base;
}

/** The number the next clip of the source in `section` starts from. */
export const existingOfSource = (section: Section, source: SplitSource) =>
  section.clips.filter((c) => c.path === source.path).length;

/** The section list after the split, with the clips made and the sections that received any. */
export function splitIntoSections(
  sections: Section[],
  source: SplitSource,
  parts: Part[],
  created: Section[],
): { sections: Section[]; clips: Clip[]; outcome: SplitOutcome } {
  const all = [...sections, ...created];
  const counts = new Map(all.map((s) => [s.id, existingOfSource(s, source)]));
  const added = new Map<string, Clip[]>();
  const clips: Clip[] = [];
  const D = source.info?.duration_secs;
  for (const p of [...parts].sort(byStart)) {
    const s = all.find((x) => x.id === p.section_id);
    if (!s) continue;
    const n = (counts.get(s.id) ?? 0) + 1;
    counts.set(s.id, n);
    const clip: Clip = {
      id: newId.clip(),
      path: source.path,
      display_name: splitClipName(source, s.name, n),
      text_variants: [],
    };
    if (source.info) clip.info = source.info;
    if (p.start > 0.05) clip.trim_start_secs = p.start;
    if (D === undefined || p.end < D - 0.05) clip.trim_end_secs = p.end;
    clips.push(clip);
    added.set(s.id, [...(added.get(s.id) ?? []), clip]);
  }
  const next = [
    ...sections.map((s) => (added.has(s.id) ? { ...s, clips: [...s.clips, ...added.get(s.id)!] } : s)),
    ...created.filter((s) => added.has(s.id)).map((s) => ({ ...s, clips: [...s.clips, ...added.get(s.id)!] })),
  ];
  return {
    sections: next,
    clips,
    outcome: {
      clipIds: clips.map((c) => c.id),
      sectionIds: created.filter((s) => added.has(s.id)).map((s) => s.id),
      sectionNames: next.filter((s) => added.has(s.id)).map((s) => s.name),
    },
  };
}

/** The sections with the split's clips taken out and its own sections dropped when left empty. */
export function withoutSplit(sections: Section[], outcome: SplitOutcome): Section[] {
  const ids = new Set(outcome.clipIds);
  const made = new Set(outcome.sectionIds);
  return sections
    .map((s) => (s.clips.some((c) => ids.has(c.id)) ? { ...s, clips: s.clips.filter((c) => !ids.has(c.id)) } : s))
    .filter((s) => !(made.has(s.id) && s.clips.length === 0));
}

/** Planned videos now and after the split, for the editor's footer. */
export function videoCounts(sections: Section[], source: SplitSource, parts: Part[], created: Section[]) {
  return {
    before: combinationCount(sections),
    after: combinationCount(splitIntoSections(sections, source, parts, created).sections),
  };
}

/** A section made inside the editor. */
export function newSplitSection(name: string): Section {
  return newSection(newId.splitSection(), name);
}

/** The ruler's step: the first whose ticks fit twelve times in the visible span. */
export function rulerStep(D: number, zoom: number): number {
  for (const step of [0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600]) if (D / zoom / step <= 12) return step;
  return 600;
}

/**
 * The ruler's labelled ticks. Labels name whole seconds, so with half-second steps only
 * the ticks on a whole second are labelled: none is printed twice or at the wrong second.
 */
export function rulerTicks(D: number, zoom: number): { at: number; label: string }[] {
  const step = rulerStep(D, zoom);
  return Array.from({ length: Math.floor(D / step) + 1 }, (_, i) => i * step)
    .filter((at) => Number.isInteger(at))
    .map((at) => ({ at, label: rulerLabel(at) }));
}

/** "m:ss" rounded to whole seconds. */
export function rulerLabel(t: number): string {
  const s = Math.round(t);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** "m:ss.s": minutes, a colon and seconds with one decimal. */
export function partTime(t: number): string {
  const tenths = Math.round(t * 10);
  const m = Math.floor(tenths / 600);
  const rest = (tenths - m * 600) / 10;
  return `${m}:${rest < 10 ? "0" : ""}${rest.toFixed(1)}`;
}

/** D minus the marked total, at least 0. */
export function unmarkedSecs(parts: Part[], D: number): number {
  return Math.max(0, D - parts.reduce((n, p) => n + (p.end - p.start), 0));
}
