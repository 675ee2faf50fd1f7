// What the board shows of sections and clips, and how a drop reorders them.
import { t } from "../i18n";
import { isSectionId } from "../project/ids";
import type { Clip, Section } from "../project/types";

export const COLUMN_W = 300;
export const COLUMN_GAP = 14;
const NAME_LIMIT = 26;

/** A clip name fitted to 26 characters around "..", keeping its extension. */
export function shortClipName(name: string): string {
  if (name.length <= NAME_LIMIT) return name;
  const dot = name.lastIndexOf(".");
  const ext = dot >= 0 ? name.slice(dot) : "";
  const stem = dot >= 0 ? name.slice(0, dot) : name;
  const budget = NAME_LIMIT - ext.length - 2;
  if (budget < 4) return name.slice(0, 24) + ".." + ext;
  const head = Math.ceil(budget / 2);
  const tail = Math.floor(budget / 2);
  return stem.slice(0, head) + ".." + stem.slice(stem.length - tail) + ext;
}

/** Minutes, a colon and two-digit whole seconds; empty for 0. */
export function clipLengthText(secs: number): string {
  if (!(secs > 0)) return "";
  const whole = Math.floor(secs);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

/** The length badge of a card: the trimmed length when trimmed; none without a duration. */
export function clipBadge(c: Clip): { text: string; trimmed: boolean } | null {
  const d = c.info?.duration_secs;
  if (!d) return null;
  const trimmed = c.trim_start_secs !== undefined || c.trim_end_secs !== undefined;
  const len = trimmed ? (c.trim_end_secs ?? d) - (c.trim_start_secs ?? 0) : d;
  return { text: clipLengthText(len), trimmed };
}

export function emptyColumnHint(name: string): string {
  if (name === t("project.demoHook")) return t("section.emptyHook");
  if (name === t("project.demoBody")) return t("section.emptyBody");
  if (name === "CTA") return t("section.emptyCta");
  return t("section.emptyHint");
}

function move<T>(list: T[], from: number, to: number): T[] {
  const out = [...list];
  const [x] = out.splice(from, 1);
  out.splice(to, 0, x);
  return out;
}

export type DropResult =
  | { kind: "sections"; sections: Section[] }
  | { kind: "clips"; sectionId: string; clips: Clip[] }
  | null;

export type DragKind = "section" | "clip";

/** What a dragged id is when the drag does not say: the editor's section prefixes. */
export const kindOfId = (id: string): DragKind => (isSectionId(id) ? "section" : "clip");

/**
 * A drop of `active` on `over`: sections reorder among sections, clips only within their section.
 * The board passes the kind its dragged item carries, so imported ids of any form drag as what they are.
 */
export function dropResult(sections: Section[], active: string, over: string | null, kind: DragKind = kindOfId(active)): DropResult {
  if (over === null || over === active) return null;
  if (kind === "section") {
    const from = sections.findIndex((s) => s.id === active);
    const to = sections.findIndex((s) => s.id === over);
    if (from < 0 || to < 0) return null;
    return { kind: "sections", sections: move(sections, from, to) };
  }
  for (const s of sections) {
    const from = s.clips.findIndex((c) => c.id === active);
    const to = s.clips.findIndex((c) => c.id === over);
    if (from >= 0 && to >= 0) return { kind: "clips", sectionId: s.id, clips: move(s.clips, from, to) };
  }
  return null;
}
