// Which words a clip shows, how they group into captions, and the timed frames a
// preview or a render draws. Times are seconds in the clip's file throughout.
import { currentTake } from "../project/derive";
import type { CaptionSettings, CaptionWord, Clip, Section, Sound } from "../project/types";

export type CaptionOrigin = "none" | "clip" | "audio";

export type Chunk = { indices: number[]; words: CaptionWord[]; start: number; end: number; until: number };

export type Frame = { chunk: Chunk; current: number; start: number; end: number };

export type CaptionStyleLook = Pick<CaptionSettings, "preset" | "chunking">;

// Gaps and lengths come from hundredths of a second; a subtraction of two such
// times may land a hair either side of the limit it is compared with.
const EPS = 1e-9;

export const isBlank = (w: CaptionWord) => w.text.trim() === "";

/** A word list the user touched: a changed or added word, or a break. */
export const isEdited = (words: CaptionWord[]) => words.some((w) => w.original !== undefined || w.br === true);

export const midpoint = (w: CaptionWord) => (w.start + w.end) / 2;

/** The used part of a clip in file time; `end` is +∞ without a trim end or probe. */
export function clipRange(clip: Clip): { start: number; end: number } {
  const start = clip.trim_start_secs ?? 0;
  const end = clip.trim_end_secs ?? clip.info?.duration_secs ?? Number.POSITIVE_INFINITY;
  return { start, end };
}

export const inRange = (w: CaptionWord, r: { start: number; end: number }) => {
  const m = midpoint(w);
  return m >= r.start && m < r.end;
};

export { currentTake };

/** A sound's shown words in its own time: those of its take that overlap the used part. */
export function soundWords(sound: Sound): CaptionWord[] {
  const words = currentTake(sound)?.captions?.words ?? [];
  const a = sound.in_secs ?? 0;
  const d = sound.duration_secs ?? 0;
  return words
    .filter((w) => !isBlank(w) && w.end > a && w.start < a + d)
    .map((w) => ({ ...w, start: Math.max(0, w.start - a), end: Math.min(d, w.end - a) }));
}

export type CaptionSourceResult = { words: CaptionWord[]; origin: CaptionOrigin; sounds: Sound[] };

const NONE: CaptionSourceResult = { words: [], origin: "none", sounds: [] };

/** The words a clip shows: its own speech or its section's Audio-track sounds. */
export function captionSource(clip: Clip, section: Pick<Section, "sounds">): CaptionSourceResult {
  if (clip.captions?.off) return NONE;
  const range = clipRange(clip);
  const own = (clip.captions?.words ?? []).map((w) => (!isBlank(w) && !inRange(w, range) ? { ...w, text: "" } : w));
  const ownSpeaks = own.some((w) => !isBlank(w));
  const length = Number.isFinite(range.end) ? Math.max(0, range.end - range.start) : null;
  const candidates = (section.sounds ?? [])
    .filter(
      (s) =>
        s.captions_mode !== "never" &&
        (!s.only_clip_id || s.only_clip_id === clip.id) &&
        (length === null || s.offset_secs < length - 0.05) &&
        soundWords(s).length > 0,
    )
    .map((s, i) => ({ s, i }))
    .sort((x, y) => x.s.offset_secs - y.s.offset_secs || x.i - y.i)
    .map((x) => x.s);

  let chosen: Sound[] | null;
  const mode = clip.caption_source ?? "auto";
  if (mode === "clip") chosen = null;
  else if (mode === "audio") chosen = candidates;
  else {
    const always = candidates.filter((s) => s.captions_mode === "always");
    chosen = always.length > 0 ? always : ownSpeaks ? null : candidates;
  }
  if (chosen === null) return ownSpeaks ? { words: own, origin: "clip", sounds: [] } : NONE;

  const words: CaptionWord[] = [];
  const used: Sound[] = [];
  let previousEnd = Number.NEGATIVE_INFINITY;
  for (const s of chosen) {
    const at = range.start + s.offset_secs;
    const kept: CaptionWord[] = [];
    for (const w of soundWords(s)) {
      const start = at + w.start;
      if (start >= range.end || start < previousEnd - 0.001) continue;
      kept.push({ ...w, start, end: Math.min(range.end, at + w.end) });
    }
    if (kept.length === 0) continue;
    // No caption spans two sounds.
    kept[kept.length - 1] = { ...kept[kept.length - 1], br: true };
    previousEnd = kept[kept.length - 1].end;
    words.push(...kept);
    used.push(s);
  }
  return words.length > 0 ? { words, origin: "audio", sounds: used } : NONE;
}

/** The words a clip's captions are drawn from, or null when it shows none. */
export function captionWords(
  clip: Clip,
  section: Pick<Section, "sounds">,
): { words: CaptionWord[]; source: string; off: false } | null {
  const src = captionSource(clip, section);
  if (src.origin === "none") return null;
  return { words: src.words, source: clip.captions?.source ?? "", off: false };
}

export function chunkLimit(chunking: CaptionSettings["chunking"], preset: CaptionSettings["preset"]): number {
  if (preset === "punch" || chunking === "one") return 1;
  return chunking === "three" ? 3 : 10;
}

const SENTENCE_END = /[.!?…]$/;
const PHRASE_END = /[.!?…,;:]$/;

/** Groups the shown words into captions; blank words take part in none. */
export function captionChunks(
  words: CaptionWord[],
  chunking: CaptionSettings["chunking"],
  preset: CaptionSettings["preset"],
): Chunk[] {
  const limit = chunkLimit(chunking, preset);
  const ends = chunking === "sentence" ? SENTENCE_END : PHRASE_END;
  const shown = words.map((w, i) => ({ w, i })).filter(({ w }) => !isBlank(w));
  const groups: { w: CaptionWord; i: number }[][] = [];
  let open: { w: CaptionWord; i: number }[] = [];
  shown.forEach((item, k) => {
    open.push(item);
    const next = shown[k + 1];
    if (
      open.length >= limit ||
      ends.test(item.w.text.trim()) ||
      item.w.br === true ||
      (next && next.w.start - item.w.end > 0.8 + EPS)
    ) {
      groups.push(open);
      open = [];
    }
  });
  if (open.length > 0) groups.push(open);

  const chunks = groups.map((g) => {
    const start = g[0].w.start;
    return {
      indices: g.map((x) => x.i),
      words: g.map((x) => x.w),
      start,
      end: Math.max(start + 0.05, g[g.length - 1].w.end),
      until: 0,
    };
  });
  chunks.forEach((c, k) => {
    const next = chunks[k + 1];
    // On screen into a following pause for at most 0.2 s, never over the next caption.
    c.until = next ? Math.max(c.end, Math.min(next.start, c.end + 0.2)) : c.end + 0.5;
  });
  return chunks;
}

export const isHighlightPreset = (preset: CaptionSettings["preset"]) => preset === "pop" || preset === "karaoke";

/** Timed frames: one per caption, or one per word for the highlight presets. */
export function captionFrames(words: CaptionWord[], style: CaptionStyleLook): Frame[] {
  const highlight = isHighlightPreset(style.preset);
  const frames: Frame[] = [];
  for (const chunk of captionChunks(words, style.chunking, style.preset)) {
    if (!highlight || chunk.words.length === 1) {
      frames.push({ chunk, current: highlight ? 0 : -1, start: chunk.start, end: chunk.until });
      continue;
    }
    chunk.words.forEach((w, n) => {
      const start = n === 0 ? chunk.start : Math.max(chunk.start, w.start);
      const next = chunk.words[n + 1];
      const end = next ? Math.max(start, next.start) : chunk.until;
      if (end - start > 0.001 + EPS) frames.push({ chunk, current: n, start, end });
    });
  }
  return frames;
}

export function frameAt(frames: Frame[], t: number): Frame | undefined {
  return frames.find((f) => f.start <= t && t < f.end);
}

/** A word with a new text; `original` remembers the recognised text while they differ. */
export function editWord(word: CaptionWord, text: string): CaptionWord {
  const reference = word.original !== undefined ? word.original : word.text;
  const { original: _dropped, ...rest } = word;
  return text === reference ? { ...rest, text } : { ...rest, text, original: reference };
}

/** A typed caption line spread over its words; the last word takes whatever is left. */
export function editCaptionLine(words: CaptionWord[], indices: number[], line: string): CaptionWord[] {
  if (indices.length === 0) return words;
  const pieces = line.split(" ");
  const out = [...words];
  indices.forEach((index, n) => {
    const last = n === indices.length - 1;
    const text = last ? pieces.slice(n).join(" ") : (pieces[n] ?? "");
    out[index] = editWord(out[index], text);
  });
  return out;
}
