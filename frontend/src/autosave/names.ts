import type { ProjectDocument } from "../project/types";

/** `base` when no entry has it (case and surrounding spaces ignored), else "base 2", "base 3"… */
export function freeName(base: string, taken: readonly string[]): string {
  const used = new Set(taken.map((n) => n.trim().toLowerCase()));
  if (!used.has(base.trim().toLowerCase())) return base;
  for (let i = 2; ; i++) {
    const candidate = `${base} ${i}`;
    if (!used.has(candidate.trim().toLowerCase())) return candidate;
  }
}

export type CoverCandidate = { path: string; at: number; key: string };

/** The first clip of the first section that has clips, keyed by its path and trim start. */
export function coverCandidate(doc: ProjectDocument): CoverCandidate | null {
  const clip = doc.sections.find((s) => s.clips.length > 0)?.clips[0];
  if (!clip) return null;
  const at = clip.trim_start_secs ?? 0;
  // String() of a number is its shortest decimal form: 0, 1.5, 2.25.
  return { path: clip.path, at, key: `${clip.path}|${String(at)}` };
}
