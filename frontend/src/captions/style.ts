// The project's caption style: presets, places, speech models and the sample speech
// that previews show when no clip has words yet.
import { t, type TextKey } from "../i18n";
import { CAPTION_PRESETS, CAPTION_Y_BY_POSITION } from "../project/defaults";
import type { CaptionSettings, CaptionWord } from "../project/types";

export { normaliseCaptions as normalizeCaptionStyle } from "../project/normalise";

export type PresetId = CaptionSettings["preset"];
export type ModelId = CaptionSettings["model"];

export const PRESETS: { id: PresetId; label: TextKey }[] = [
  { id: "pop", label: "captions.presetPop" },
  { id: "clean", label: "captions.presetClean" },
  { id: "boxed", label: "captions.presetBoxed" },
  { id: "karaoke", label: "captions.presetKaraoke" },
  { id: "punch", label: "captions.presetPunch" },
];

export const presetLabel = (id: PresetId) => t(PRESETS.find((p) => p.id === id)!.label);

export const POSITIONS = ["top", "middle", "bottom"] as const;

export const MODELS: { id: ModelId; label: TextKey; long: TextKey; sub: TextKey; mb: number }[] = [
  { id: "standard", label: "captions.modelStandard", long: "captions.modelStandardLong", sub: "captions.modelStandardSub", mb: 57 },
  { id: "accurate", label: "captions.modelAccurate", long: "captions.modelAccurate", sub: "captions.modelAccurateSub", mb: 190 },
];

export const modelInfo = (id: ModelId) => MODELS.find((m) => m.id === id) ?? MODELS[0];

export const HIGHLIGHT_SWATCHES = ["#E87B35", "#FFD84D", "#4ADE80", "#6366F1", "#F87171", "#FFFFFF"] as const;

/** A preset's look over the style; switch, place, chunking and model stay. */
export function applyCaptionPreset(style: CaptionSettings, preset: PresetId): CaptionSettings {
  return { ...style, ...CAPTION_PRESETS[preset], preset, system_font: null };
}

const roundHalf = (v: number) => Math.round(v * 2) / 2;
const clamp = (v: number) => Math.min(95, Math.max(5, v));

/** A dragged place: the centre line and the three preset heights pull, then 5–95 in halves. */
export function snapCaptionPosition(x: number, y: number): { x: number; y: number } {
  let sx = Math.abs(x - 50) < 4 ? 50 : x;
  let sy = y;
  for (const v of Object.values(CAPTION_Y_BY_POSITION)) if (Math.abs(y - v) < 2.5) sy = v;
  sx = roundHalf(clamp(sx));
  sy = roundHalf(clamp(sy));
  return { x: sx, y: sy };
}

/** Whether the place is that of a position preset (within half a percent). */
export function atPosition(style: Pick<CaptionSettings, "x" | "y">, position: CaptionSettings["position"]): boolean {
  return Math.abs(style.x - 50) < 0.5 && Math.abs(style.y - CAPTION_Y_BY_POSITION[position]) < 0.5;
}

export function positionLabel(style: Pick<CaptionSettings, "x" | "y" | "position">): string {
  return atPosition(style, style.position) ? t(`captions.pos.${style.position}`) : t("captions.pos.custom");
}

export function chunkingLabel(style: Pick<CaptionSettings, "chunking" | "preset">): string {
  const chunking = style.preset === "punch" ? "one" : style.chunking;
  return t(`captions.chunk.${chunking}`);
}

/** The sample speech of previews without words, looped every 4.2 s. */
export const SAMPLE_WORDS: CaptionWord[] = [
  { text: "Stop", start: 0.1, end: 0.42 },
  { text: "scrolling.", start: 0.42, end: 0.95 },
  { text: "This", start: 1.15, end: 1.3 },
  { text: "serum", start: 1.3, end: 1.62 },
  { text: "cleared", start: 1.62, end: 1.98 },
  { text: "my", start: 1.98, end: 2.1 },
  { text: "skin", start: 2.1, end: 2.45 },
  { text: "in", start: 2.55, end: 2.65 },
  { text: "seven", start: 2.65, end: 2.95 },
  { text: "days.", start: 2.95, end: 3.55 },
];

export const SAMPLE_LOOP_SECS = 4.2;

/** The preview clock's loop over a clip's words: from 0.15 s before the first, at most 12 s. */
export function previewLoop(words: CaptionWord[] | null): { from: number; length: number } {
  if (!words || words.length === 0) return { from: 0, length: SAMPLE_LOOP_SECS };
  const first = words[0].start;
  const last = Math.max(...words.map((w) => w.end));
  return { from: Math.max(0, first - 0.15), length: Math.max(0.5, Math.min(12, last - first + 0.8)) };
}
