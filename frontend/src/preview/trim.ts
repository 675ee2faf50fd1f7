// Trim maths and texts of the clip preview.
import { t } from "../i18n";
import { zoomMotion, zoomPercent } from "../plan/treatments";
import type { SlotTreatment } from "../plan/records";
import type { Clip, ClipInfo, Uniqueness } from "../project/types";
import { signed } from "../wall/treatments";

/** The shortest part a trim keeps, in seconds. */
export const MIN_KEPT = 0.1;

export type Trim = { start: number; end: number };

/** The working trim when the dialog opens. */
export function openingTrim(c: Pick<Clip, "trim_start_secs" | "trim_end_secs" | "info">): Trim {
  return { start: c.trim_start_secs ?? 0, end: c.trim_end_secs ?? c.info?.duration_secs ?? 0 };
}

export const dragStart = (time: number, trim: Trim): number => Math.max(0, Math.min(trim.end - MIN_KEPT, time));
export const dragEnd = (time: number, trim: Trim, duration: number): number =>
  Math.min(duration, Math.max(trim.start + MIN_KEPT, time));

/** Where the video goes after the end handle moved: back inside the kept part when past it. */
export function seekAfterEnd(current: number, trim: Trim): number | null {
  return current > trim.end ? Math.max(trim.start, trim.end - 0.5) : null;
}

/** A click on the bar seeks inside the kept part. */
export const clickTime = (time: number, trim: Trim): number => Math.min(trim.end, Math.max(trim.start, time));

/** The trim as stored: a start of 0 and an end at or past the duration are left out. */
export function savedTrim(trim: Trim, duration: number): { start?: number; end?: number } {
  const out: { start?: number; end?: number } = {};
  if (trim.start > 0) out.start = trim.start;
  if (trim.end < duration) out.end = trim.end;
  return out;
}

export const isWholeFile = (trim: Trim, duration: number) => trim.start === 0 && trim.end === duration;

/** "Save Trim" is on while the working trim differs from the stored one. */
export function trimChanged(trim: Trim, c: Pick<Clip, "trim_start_secs" | "trim_end_secs">, duration: number): boolean {
  return trim.start !== (c.trim_start_secs ?? 0) || trim.end !== (c.trim_end_secs ?? duration);
}

/** Minutes, a colon and seconds with one decimal padded to four characters ("0:05.0"). */
export function trimTimeText(secs: number): string {
  const tenths = Math.round(Math.max(0, secs) * 10);
  const m = Math.floor(tenths / 600);
  const s = (tenths - m * 600) / 10;
  return `${m}:${s.toFixed(1).padStart(4, "0")}`;
}

export const keptText = (trim: Trim) => t("trim.length", { seconds: (trim.end - trim.start).toFixed(1) });

export function factsText(info: ClipInfo): string[] {
  return [
    `${info.width}x${info.height}`,
    `${info.fps.toFixed(1)} fps`,
    info.codec,
    `${info.duration_secs.toFixed(1)}s`,
    info.has_audio ? t("preview.audio") : t("preview.noAudio"),
  ];
}

export type Chip = { label: string; value: string; accent?: boolean };

/** The chips under the variation preview. */
export function treatmentChips(tr: SlotTreatment, variant: number | null, u: Uniqueness): Chip[] {
  const chips: Chip[] = [];
  const zoom = zoomPercent(tr);
  if (u.crop?.on && zoom !== null) {
    const motion = zoomMotion(tr);
    const move = motion === "in" ? " " + t("treat.zoomIn") : motion === "out" ? " " + t("treat.zoomOut") : "";
    chips.push({ label: t("preview.chipZoom"), value: `${zoom}%${move}` });
  }
  if (u.mirror?.on)
    chips.push({ label: t("preview.chipMirror"), value: tr.mirror ? t("preview.flipped") : t("preview.notFlipped"), accent: tr.mirror });
  if (variant !== null) {
    let value = t("preview.captionVariant", { n: variant + 1 });
    if (Math.abs(tr.caption_offset_y) >= 0.05) value += ` · y ${signed(tr.caption_offset_y, 1)}%`;
    chips.push({ label: t("preview.chipCaption"), value });
  }
  if (u.pitch?.on && Math.abs(tr.pitch_semitones) >= 0.005)
    chips.push({ label: t("preview.chipPitch"), value: `${signed(tr.pitch_semitones, 1)} st` });
  return chips;
}
