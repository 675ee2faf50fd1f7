// Music groups on the lane: where a dragged bar lands, which moves are refused,
// what a bar and the editor say about a group and its tracks.
import { t, tn } from "../i18n";
import { newAudioGroup, nextMusicName } from "../project/defaults";
import { fileName } from "../project/derive";
import type { AudioGroup, Section } from "../project/types";
import type { MusicSpan } from "../plan/plan";
import { COLUMN_GAP, COLUMN_W } from "../board/cards";

export const GROUP_COLOURS = ["#E87B35", "#8B9CF7", "#5FC9A8"] as const;
export const groupColour = (index: number) => GROUP_COLOURS[index % GROUP_COLOURS.length];

export type Span = { first: number; last: number };
export type DragKind = "start" | "end" | "bar";

/** The section column under the pointer, kept on the board. */
export function columnAt(pointerX: number, rowLeft: number, sections: number): number {
  const col = Math.floor((pointerX - rowLeft) / (COLUMN_W + COLUMN_GAP));
  return Math.min(Math.max(col, 0), Math.max(0, sections - 1));
}

/** The span a drag gives: an edge follows the pointer, the bar keeps its length. */
export function dragSpan(kind: DragKind, column: number, began: Span & { column: number }, current: Span, sections: number): Span {
  if (kind === "start") return { first: Math.min(column, current.last), last: current.last };
  if (kind === "end") return { first: current.first, last: Math.max(column, current.first) };
  const len = began.last - began.first;
  const first = Math.min(Math.max(began.first + column - began.column, 0), Math.max(0, sections - 1 - len));
  return { first, last: first + len };
}

/** True when the span shares a section with another group's span. */
export function overlapsOthers(spans: MusicSpan[], groupId: string, span: Span): boolean {
  return spans.some((s) => s.group.id !== groupId && s.first <= span.last && span.first <= s.last);
}

/** The group's ends for a span of the current sections. */
export function spanEnds(sections: Section[], span: Span): Pick<AudioGroup, "first_section_id" | "last_section_id"> {
  return { first_section_id: sections[span.first].id, last_section_id: sections[span.last].id };
}

/** A new group covering one section, named after the others. */
export function groupForSection(groups: AudioGroup[], sectionId: string): AudioGroup {
  return newAudioGroup({ name: nextMusicName(groups), first_section_id: sectionId, last_section_id: sectionId });
}

export function spanText(sections: Section[], span: Span): string {
  const a = sections[span.first]?.name ?? "";
  if (span.first === span.last) return t("audio.spanOne", { section: a });
  return t("audio.span", { first: a, last: sections[span.last]?.name ?? "" });
}

/** What a bar says of its tracks; null when there are none ("no tracks yet"). */
export function trackSummary(g: AudioGroup): string | null {
  const n = g.tracks.length;
  if (n === 0) return null;
  if (n === 1) return fileName(g.tracks[0]);
  if (g.mode === "same") return fileName(g.tracks[sameIndex(g)]);
  return tn("audio.tracksSpread", n);
}

export const sameIndex = (g: AudioGroup) => Math.min(Math.max(g.same_track ?? 0, 0), Math.max(0, g.tracks.length - 1));

/** Each track's share of `videos` planned videos. */
export function shareTexts(g: AudioGroup, videos: number): string[] {
  const n = g.tracks.length;
  if (g.mode === "same") {
    const chosen = sameIndex(g);
    return g.tracks.map((_, i) => (i === chosen ? t("audio.shareAll", { count: videos }) : t("audio.unused")));
  }
  const share = videos / n;
  const text = Number.isInteger(share) ? tn("audio.shareVideos", share) : "~" + tn("audio.shareVideos", Math.round(share));
  return g.tracks.map(() => text);
}

/** The group without track `index`; the "same" choice follows its track or moves to the last. */
export function withoutTrack(g: AudioGroup, index: number): Pick<AudioGroup, "tracks" | "same_track"> {
  const tracks = g.tracks.filter((_, i) => i !== index);
  const same = g.same_track ?? 0;
  const same_track = index < same ? same - 1 : Math.min(same, Math.max(0, tracks.length - 1));
  return { tracks, same_track };
}

/** The group's tracks with the chosen paths appended, skipping those it has. */
export function withTracks(g: AudioGroup, paths: string[]): string[] {
  const out = [...g.tracks];
  for (const p of paths) if (!out.includes(p)) out.push(p);
  return out;
}

/** Minutes and two-digit seconds of a track. */
export function durationText(secs: number | null | undefined): string {
  if (typeof secs !== "number" || !(secs >= 0)) return "";
  const whole = Math.floor(secs);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}
