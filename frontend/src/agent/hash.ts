// Hashes of the open document: the confirm token an assistant passes from
// `estimate` to `generate`, the undo hash that tells whether the user edited
// since the agent's last step, and the ids a step changed (for the glow).
import { normaliseDocument } from "../project/normalise";
import type { ProjectDocument } from "../project/types";

/** FNV-1a, 32 bits, over the UTF-16 code units; lower-case hex without leading zeros. */
export function fnvHex(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return (h >>> 0).toString(16);
}

/** Compact JSON of `value` without the members whose keys are in `drop`, at any depth. */
export function serialiseWithout(value: unknown, drop: ReadonlySet<string>): string {
  return JSON.stringify(value, (key, v) => (key !== "" && drop.has(key) ? undefined : v));
}

const TOKEN_DROP = new Set(["thumbnail", "info"]);

export function confirmToken(doc: ProjectDocument, videos: number): string {
  return `${videos}-${fnvHex(serialiseWithout(doc, TOKEN_DROP))}`;
}

// A word the user fixed (its text, with the recognised one kept as `original`)
// or broke the line after.
type Word = { original?: string; br?: true };
const userWord = (w: Word) => w.original !== undefined || w.br !== undefined;

/**
 * The document as the undo hash sees it: without thumbnails, probe facts,
 * loudness and the transcripts the queue brings in, but with the caption
 * settings, each clip's captions switch and every word the user edited, so an
 * undo never throws away what the user did by hand.
 */
function undoView(doc: ProjectDocument): unknown {
  const sections = doc.sections.map((s) => ({
    ...s,
    clips: s.clips.map((c) => {
      const { captions, ...rest } = c;
      if (!captions) return rest;
      const edits = captions.words
        .map((w, i) => ({ i, w }))
        .filter(({ w }) => userWord(w as Word));
      return { ...rest, caption_edits: { off: captions.off ?? false, words: edits } };
    }),
  }));
  return { ...doc, sections };
}

const UNDO_DROP = new Set(["thumbnail", "info", "loudness"]);

/**
 * Hashed in the loader's form: an undo loads the older document through the
 * loader, and the records a change made must hash the same before and after.
 */
export function undoHash(doc: ProjectDocument): string {
  const view = undoView(normaliseDocument(doc)) as { settings?: unknown };
  const settings = view.settings;
  // Other transcripts (the Audio track's takes) are the queue's, like the clips'.
  const text = JSON.stringify(view, function (this: unknown, key, v) {
    if (key === "") return v;
    if (UNDO_DROP.has(key)) return undefined;
    if (key === "captions" && this !== settings) return undefined;
    return v;
  });
  return fnvHex(text);
}

/** Ids of sections and clips that are new or differ in `after` (removed ones are not reported). */
export function changedIds(before: ProjectDocument, after: ProjectDocument): string[] {
  const drop = TOKEN_DROP;
  const sectionText = (s: ProjectDocument["sections"][number]) =>
    serialiseWithout({ ...s, clips: s.clips.map((c) => c.id) }, drop);
  const oldSections = new Map(before.sections.map((s) => [s.id, sectionText(s)]));
  const oldClips = new Map(before.sections.flatMap((s) => s.clips.map((c) => [c.id, serialiseWithout(c, drop)] as const)));
  const out: string[] = [];
  for (const s of after.sections) {
    if (oldSections.get(s.id) !== sectionText(s)) out.push(s.id);
    for (const c of s.clips) if (oldClips.get(c.id) !== serialiseWithout(c, drop)) out.push(c.id);
  }
  return out;
}
