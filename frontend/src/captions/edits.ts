// The caption editor's word edits on the timeline: retiming, adding, deleting,
// restoring and caption breaks. Each returns a new word list; times in file time.
import type { CaptionWord, Clip } from "../project/types";
import { captionChunks, editWord, isBlank } from "./chunks";

const r2 = (v: number) => Math.round(v * 100) / 100;

/** The editor's range: the trim, else the probed length, else up to the last word (at least 1 s). */
export function editorRange(clip: Clip): { s: number; e: number; len: number } {
  const s = clip.trim_start_secs ?? 0;
  const words = clip.captions?.words ?? [];
  const e =
    clip.trim_end_secs ??
    clip.info?.duration_secs ??
    (words.length > 0 ? Math.max(s + 1, ...words.map((w) => w.end)) : s + 1);
  return { s, e, len: Math.max(0.1, e - s) };
}

/** Words outside the range are blank for the editor's chunks, but stay in the list. */
export function visibleWords(words: CaptionWord[], s: number, e: number): CaptionWord[] {
  return words.map((w) => {
    const m = (w.start + w.end) / 2;
    return !isBlank(w) && (m < s || m >= e) ? { ...w, text: "" } : w;
  });
}

const prevShown = (words: CaptionWord[], i: number) => {
  for (let k = i - 1; k >= 0; k--) if (!isBlank(words[k])) return k;
  return -1;
};
const nextShown = (words: CaptionWord[], i: number) => {
  for (let k = i + 1; k < words.length; k++) if (!isBlank(words[k])) return k;
  return -1;
};

/** A retimed word keeps its recognised text as `original`, which marks the list as edited. */
const touched = (w: CaptionWord, fields: Partial<CaptionWord>): CaptionWord => ({ ...w, ...fields, original: w.original ?? w.text });

export type RetimeGesture =
  | { kind: "start" | "end"; time: number }
  | { kind: "move"; time: number; pressTime: number; pressStart: number };

/** Moves or stretches word `i`; its neighbours give way, and nothing gets shorter than 0.05 s. */
export function retimeWord(words: CaptionWord[], i: number, g: RetimeGesture, s: number, e: number): CaptionWord[] {
  const w = words[i];
  const p = prevShown(words, i);
  const n = nextShown(words, i);
  const lower = p >= 0 ? words[p].start + 0.05 : s;
  const upper = n >= 0 ? words[n].end - 0.05 : e;
  let start = w.start;
  let end = w.end;
  if (g.kind === "start") start = Math.min(end - 0.05, Math.max(lower, g.time));
  else if (g.kind === "end") end = Math.max(start + 0.05, Math.min(upper, g.time));
  else if (g.kind === "move") {
    const length = w.end - w.start;
    start = Math.min(upper - length, Math.max(lower, g.pressStart + (g.time - g.pressTime)));
    end = start + length;
  }
  start = r2(start);
  end = r2(end);
  const out = [...words];
  out[i] = touched(w, { start, end });
  if (p >= 0 && start < words[p].end) out[p] = touched(words[p], { end: start });
  if (n >= 0 && end > words[n].start) out[n] = touched(words[n], { start: end });
  return out;
}

/** Adds "Text" at time t (after a word still running there); the previous caption ends before it. */
export function addCaption(
  words: CaptionWord[],
  t: number,
  s: number,
  e: number,
  text: string,
): { words: CaptionWord[]; index: number } {
  const tt = Math.min(e - 0.15, Math.max(s, t));
  let p = -1;
  let n = -1;
  words.forEach((w, k) => {
    if (isBlank(w)) return;
    if (w.start <= tt) p = k;
    else if (n < 0) n = k;
  });
  const out = [...words];
  let start = p >= 0 && words[p].end > tt ? words[p].end : tt;
  let end = Math.min(start + 0.8, e);
  if (n >= 0 && words[n].start < end) {
    if (words[n].start - start >= 0.3) end = words[n].start;
    else {
      const moved = r2(Math.min(start + 0.3, words[n].end - 0.05));
      out[n] = touched(words[n], { start: moved });
      end = moved;
    }
  }
  end = Math.max(end, start + 0.1);
  if (p >= 0) out[p] = { ...out[p], br: true };
  start = r2(start);
  end = r2(end);
  const added: CaptionWord = { text, start, end, original: "", br: true };
  let at = out.findIndex((w) => w.start > start);
  if (at < 0) at = out.length;
  out.splice(at, 0, added);
  return { words: out, index: at };
}

/** A word the user added goes; a recognised one becomes a restorable blank. */
export function deleteWord(words: CaptionWord[], i: number): { words: CaptionWord[]; selected: number | null } {
  if (words[i].original === "") return { words: words.filter((_, k) => k !== i), selected: null };
  const out = [...words];
  out[i] = editWord(words[i], "");
  return { words: out, selected: i };
}

export function restoreWord(words: CaptionWord[], i: number): CaptionWord[] {
  const { original, ...rest } = words[i];
  const out = [...words];
  out[i] = { ...rest, text: original ?? rest.text };
  return out;
}

export function toggleBreak(words: CaptionWord[], i: number): CaptionWord[] {
  const out = [...words];
  const { br, ...rest } = words[i];
  out[i] = br ? rest : { ...rest, br: true };
  return out;
}

/** Whether word i is the last of its caption without a break of its own ("Split group after" has nothing to do). */
export function endsChunkWithoutBreak(
  words: CaptionWord[],
  i: number,
  chunking: Parameters<typeof captionChunks>[1],
  preset: Parameters<typeof captionChunks>[2],
): boolean {
  if (words[i]?.br) return false;
  return captionChunks(words, chunking, preset).some((c) => c.indices[c.indices.length - 1] === i);
}

/** Timeline ticks relative to s: every 5, 2, 1 or 0.5 s by the length, the end included. */
export function timelineTicks(len: number): { at: number; label: string }[] {
  const step = len > 20 ? 5 : len > 8 ? 2 : len > 3 ? 1 : 0.5;
  const out: { at: number; label: string }[] = [];
  for (let k = 0; k * step <= len + 1e-9; k++) {
    const at = k * step;
    out.push({ at, label: `${step === 0.5 ? at.toFixed(1) : at.toFixed(0)}s` });
  }
  return out;
}
