// Values computed from the document, never stored.
import type { Clip, ProjectDocument, Section, Sound, Take, TextMode, TextVariant } from "./types";

/** The text after the last "/" or "\", or the whole path when that is empty. */
export function fileName(path: string): string {
  const i = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  const tail = path.slice(i + 1);
  return tail === "" ? path : tail;
}

function multiplier(variants: TextVariant[] | undefined, mode: TextMode | undefined): number {
  const n = variants?.length ?? 0;
  if (mode === "shuffle" && n > 0) return 1;
  return Math.max(1, n);
}

export const clipMultiplier = (c: Clip) => multiplier(c.text_variants, c.text_mode);
export const sectionMultiplier = (s: Section) => multiplier(s.text_variants, s.text_mode);

export function sectionCount(s: Section): number {
  let sum = 0;
  for (const c of s.clips) sum += clipMultiplier(c);
  return sum * sectionMultiplier(s);
}

export function combinationCount(sections: Section[]): number {
  if (sections.length === 0 || sections.some((s) => s.clips.length === 0)) return 0;
  return sections.reduce((p, s) => p * sectionCount(s), 1);
}

export function effectiveClipLevel(section: Section, clip: Clip): number {
  return Math.round(((section.clip_volume ?? 100) * (clip.clip_volume ?? 100)) / 100);
}

export function usedSpan(c: Clip): { start: number; end: number } {
  return {
    start: c.trim_start_secs ?? 0,
    end: c.trim_end_secs ?? c.info?.duration_secs ?? Number.POSITIVE_INFINITY,
  };
}

export function clipCount(sections: Section[]): number {
  return sections.reduce((n, s) => n + s.clips.length, 0);
}

export function allClips(sections: Section[]): Clip[] {
  return sections.flatMap((s) => s.clips);
}

/** Demo content: at least one clip, and every clip lies in the demo folder. */
export function isDemoContent(sections: Section[], demoDir: string | null): boolean {
  if (!demoDir) return false;
  const clips = allClips(sections);
  return clips.length > 0 && clips.every((c) => c.path.startsWith(demoDir));
}

export function hasOwnClips(sections: Section[], demoDir: string | null): boolean {
  return !!demoDir && allClips(sections).some((c) => !c.path.startsWith(demoDir));
}

/** The document's JSON text without what the editor measures by itself. */
export function fingerprint(doc: ProjectDocument): string {
  return JSON.stringify({
    ...doc,
    sections: doc.sections.map((s) => ({
      ...s,
      clips: s.clips.map((c) => {
        const { thumbnail: _t, info: _i, loudness: _l, ...rest } = c;
        return rest;
      }),
    })),
  });
}

/**
 * The take a sound plays: its `take`, or the first when that index is out of
 * range (a damaged or hand-edited project), so the sound never drops out.
 */
export function currentTake(sound: Sound): Take | undefined {
  const takes = sound.takes ?? [];
  return takes[sound.take] ?? takes[0];
}
