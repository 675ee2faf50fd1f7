// Clip levels: a section level scales its clips' own levels; loudness measurements
// kept on the clips; the rule that evens a section out to one loudness.
import { t } from "../i18n";
import type { Clip, Loudness, Section } from "../project/types";

export const MAX_LEVEL = 200;
export const LEVEL_STEP = 5;
export const TARGET_LUFS = -16;
/** ±LU around the target that counts as even. */
export const EVEN_BAND = 1.5;
/** A raw level within 2.5 % above the maximum is not reported as capped. */
const CAP_TOLERANCE = 1.025;
/** A muted section divides as if it were at 5 %. */
const MIN_SECTION_DIVISOR = 5;

const MINUS = "\u2212";

export type ClipLevels = Record<string, number | null>;

export type EvenOutOutcome = {
  /** Every clip of the affected sections with its level before, for undo. */
  levels: ClipLevels;
  changed: number;
  capped: boolean;
  clips: { section: string; clip: string; level: number; lufs: number | null }[];
};

export const sectionLevel = (s: Section) => s.clip_volume ?? 100;
export const clipLevel = (c: Clip) => c.clip_volume ?? 100;

/** "muted" at 0 or below, else the number and "%" (a fractional level shows as given). */
export function levelText(pct: number): string {
  return pct <= 0 ? t("clip.mutedMeta") : `${pct}%`;
}

/** Accent above 100, warning below, neutral at 100. */
export function levelClass(pct: number): string {
  return pct > 100 ? "text-primary" : pct < 100 ? "text-warm" : "";
}

export function decibelText(pct: number): string {
  if (pct <= 0) return `${MINUS}∞ dB`;
  const d = Math.round(20 * Math.log10(pct / 100) * 10) / 10;
  if (d === 0) return "0 dB";
  return `${d > 0 ? "+" : MINUS}${Math.abs(d).toFixed(1)} dB`;
}

export function loudnessText(lufs: number): string {
  return `${lufs < 0 ? MINUS : ""}${Math.abs(lufs).toFixed(1)} LUFS`;
}

/** Position on the loudness bar in percent: −34 LUFS at the left, −8 at the right. */
export function loudnessBarPct(lufs: number): number {
  return Math.min(100, Math.max(2, ((lufs + 34) / 26) * 100));
}

export const isEven = (lufs: number) => Math.abs(lufs - TARGET_LUFS) <= EVEN_BAND;

/** The measurement a clip would get now: its used part. */
export function measureWindow(c: Clip): { start: number; end: number | null } {
  return { start: c.trim_start_secs ?? 0, end: c.trim_end_secs ?? null };
}

/** A stored measurement counts while it was made for the clip's current trim. */
export function validLoudness(c: Clip): Loudness | null {
  const l = c.loudness;
  if (!l) return null;
  const w = measureWindow(c);
  if (Math.abs(l.start - w.start) >= 0.01) return null;
  if ((l.end ?? null) !== w.end) return null;
  return l;
}

/** A clip's loudness as it plays: its measured LUFS shifted by its effective level. */
export function effectiveLufs(lufs: number, effectiveLevel: number): number | null {
  if (effectiveLevel <= 0) return null;
  return lufs + 20 * Math.log10(effectiveLevel / 100);
}

/** The level that brings a clip measured at `lufs` to the target in a section at `section` %. */
export function evenLevel(lufs: number, section: number): { level: number; capped: boolean } {
  const raw = 100 * 10 ** ((TARGET_LUFS - lufs) / 20) * (100 / Math.max(MIN_SECTION_DIVISOR, section));
  const level = Math.min(MAX_LEVEL, Math.max(0, Math.round(Math.round(raw / LEVEL_STEP) * LEVEL_STEP)));
  return { level, capped: raw > MAX_LEVEL * CAP_TOLERANCE };
}

/**
 * New clip levels for the chosen sections from their (already stored) measurements.
 * `next` holds only the clips whose level changes.
 */
export function evenOut(sections: Section[], ids: string[] | null): EvenOutOutcome & { next: ClipLevels } {
  const chosen = ids === null ? sections : sections.filter((s) => ids.includes(s.id));
  const out: EvenOutOutcome & { next: ClipLevels } = { levels: {}, changed: 0, capped: false, clips: [], next: {} };
  for (const s of chosen) {
    const S = sectionLevel(s);
    for (const c of s.clips) {
      out.levels[c.id] = c.clip_volume ?? null;
      const m = validLoudness(c);
      let level = clipLevel(c);
      if (m && typeof m.lufs === "number") {
        const r = evenLevel(m.lufs, S);
        if (r.capped) out.capped = true;
        if (r.level !== clipLevel(c)) {
          out.changed++;
          out.next[c.id] = r.level === 100 ? null : r.level;
        }
        level = r.level;
      }
      out.clips.push({ section: s.name, clip: c.display_name, level, lufs: m?.lufs ?? null });
    }
  }
  return out;
}

/** Whole percent of a level slider: the nearest step, kept in 0–200. */
export function sliderLevel(v: number): number {
  return Math.min(MAX_LEVEL, Math.max(0, Math.round(v / LEVEL_STEP) * LEVEL_STEP));
}
