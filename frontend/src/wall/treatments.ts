// The short texts that tell rendered videos apart on the wall.
import { t } from "../i18n";
import type { CombinationRecord } from "../generation/records";
import { transitionLabel } from "../plan/transitions";
import { zoomMotion, zoomPercent } from "../plan/treatments";
import type { Uniqueness } from "../project/types";

export type TreatmentEntry = { name: string; lines: string[] };

/** "+", "−" or "±" (only for an exact zero) before the absolute value with the given decimals. */
export function signed(x: number, decimals: number): string {
  const abs = Math.abs(x).toFixed(decimals);
  const sign = x === 0 ? "±" : x > 0 ? "+" : "\u2212";
  return sign + abs;
}

/** Seconds with at most two decimals, without trailing zeros. */
export function secsText(x: number): string {
  return String(Number(x.toFixed(2)));
}

export function minutesSeconds(secs: number): string {
  const whole = Math.floor(Math.max(0, secs));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

export function treatmentLines(record: CombinationRecord, uniqueness: Uniqueness | null): TreatmentEntry[] {
  const u = uniqueness?.enabled ? uniqueness : null;
  const entries: TreatmentEntry[] = record.sections.map((pair, y) => {
    const tr = pair.treatment;
    const lines: string[] = [];
    if (u?.crop?.on && tr?.zoom) {
      const motion = zoomMotion(tr);
      let line = t("treat.zoom", { pct: String(zoomPercent(tr)) });
      if (motion !== "fixed") line += " " + t(motion === "in" ? "treat.zoomIn" : "treat.zoomOut");
      lines.push(line);
    }
    if (u?.mirror?.on) lines.push(t(tr?.mirror ? "treat.mirrored" : "treat.notMirrored"));
    const names = [pair.variant_name, pair.section_variant_name].filter((n): n is string => !!n);
    if (names.length) {
      const offset = tr?.caption_offset_y ?? 0;
      lines.push(names.join(" + ") + (Math.abs(offset) >= 0.05 ? ` · y ${signed(offset, 1)}%` : ""));
    }
    if (u?.pitch?.on && tr && Math.abs(tr.pitch_semitones) >= 0.005) {
      lines.push(t("treat.pitch", { st: signed(tr.pitch_semitones, 1) }));
    }
    const kind = record.transitions[y];
    if (kind && kind !== "cut") {
      const secs = record.transition_secs[y] ?? 0;
      lines.push(`→ ${t(transitionLabel(kind)).toLowerCase()}${secs !== 0 ? ` ${secsText(secs)}s` : ""}`);
    }
    return { name: pair.section_name, lines };
  });
  for (const m of record.music) {
    const lines = [t("treat.music", { track: m.track })];
    if (m.in_sec !== null && m.start_sec !== null) {
      lines.push(t("treat.musicIn", { secs: m.in_sec.toFixed(1), start: minutesSeconds(m.start_sec) }));
    }
    entries.push({ name: m.group, lines });
  }
  return entries.some((e) => e.lines.length > 0) ? entries : [];
}

export const WALL_MAX = 24;

/** Records sorted by file name, at most 24. */
export function wallRecords(records: CombinationRecord[]): CombinationRecord[] {
  return [...records].sort((a, b) => a.filename.localeCompare(b.filename)).slice(0, WALL_MAX);
}

/** Tile columns for the wall: the widest count whose tiles still fit the longest hover text. */
export function wallColumns(aspect: number, windowWidth: number, lineCounts: number[]): number {
  const startAt = aspect < 0.8 ? 6 : aspect < 1.25 ? 5 : 3;
  const w = Math.min(820, windowWidth - 48) - 40;
  const k = Math.max(2, ...lineCounts);
  for (let c = startAt; c >= 3; c--) {
    const tileW = (w - 8 * (c - 1)) / c;
    if (tileW / aspect >= k * 12 + 14) return c;
  }
  return 2;
}

/** 1 + the lines + one per entry when there are several entries. */
export function hoverLineCount(entries: TreatmentEntry[]): number {
  const lines = entries.reduce((n, e) => n + e.lines.length, 0);
  return 1 + lines + (entries.length > 1 ? entries.length : 0);
}

export function outputAspect(width: number, height: number): number {
  return width > 0 && height > 0 ? width / height : 9 / 16;
}
