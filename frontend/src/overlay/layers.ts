// Text layers and variants: factories, fonts, recent colours and the geometry of
// the overlay dialog (stage, thumbnails, dragging).
import { t } from "../i18n";
import { newTextLayer as defaultLayer } from "../project/defaults";
import { newId } from "../project/ids";
import type { TextLayer, TextVariant } from "../project/types";
import { cleanFamilyName, fontString } from "./text";

export type OverlayFamily = { id: "grotesk" | "mono" | "serif" | "sans"; label: string; css: string; lineFactor: number };

/** The built-in overlay families, in the order the editor offers them. */
export const OVERLAY_FAMILIES: readonly OverlayFamily[] = [
  { id: "grotesk", label: "Grotesk", css: "'Overlay Grotesk', 'Space Grotesk', sans-serif", lineFactor: 1.43 },
  { id: "mono", label: "Mono", css: "'Overlay Mono', 'JetBrains Mono', monospace", lineFactor: 1.32 },
  { id: "serif", label: "Serif", css: "'Overlay Serif', Georgia, serif", lineFactor: 1.49 },
  { id: "sans", label: "Sans", css: "'Overlay Sans', Inter, Helvetica, sans-serif", lineFactor: 1.43 },
];

export const WEIGHTS = [
  { weight: 400, key: "overlay.weightRegular" },
  { weight: 500, key: "overlay.weightMedium" },
  { weight: 700, key: "overlay.weightBold" },
] as const;

export const SWATCHES = ["#FFFFFF", "#0B0B0C", "#E87B35", "#F87171", "#4ADE80", "#6366F1"] as const;

export function overlayFamily(id: string): OverlayFamily {
  return OVERLAY_FAMILIES.find((f) => f.id === id) ?? OVERLAY_FAMILIES[0];
}

/** The CSS family list and line factor a layer draws with. */
export function overlayFont(layer: Pick<TextLayer, "font" | "system_font">): { css: string; lineFactor: number } {
  if (layer.font === "system" && layer.system_font) {
    return {
      css: `"${cleanFamilyName(layer.system_font.family)}", ${OVERLAY_FAMILIES[0].css}`,
      lineFactor: layer.system_font.scale,
    };
  }
  const f = overlayFamily(layer.font);
  return { css: f.css, lineFactor: f.lineFactor };
}

/** The font string of a layer at a font size already scaled to the picture. */
export function layerFontString(layer: TextLayer, sizePx: number): string {
  return fontString(layer.weight, sizePx, overlayFont(layer).css);
}

/** A new layer: the defaults, a fresh id, the default hook text unless one is given. */
export function newTextLayer(text?: string, overrides: Partial<Omit<TextLayer, "id">> = {}): TextLayer {
  return defaultLayer(text ?? t("overlay.defaultText"), overrides);
}

export function newVariant(n: number, layers?: TextLayer[]): TextVariant {
  return { id: newId.variant(), name: t("overlay.variantName", { n }), layers: layers ?? [newTextLayer()] };
}

export function duplicateVariant(v: TextVariant, n: number): TextVariant {
  return {
    id: newId.variant(),
    name: t("overlay.variantName", { n }),
    layers: v.layers.map((l) => ({ ...l, id: newId.layer(), system_font: l.system_font && structuredCloneFont(l.system_font) })),
  };
}

function structuredCloneFont<T extends { files: string[]; weights: number[] }>(f: T): T {
  return { ...f, files: [...f.files], weights: [...f.weights] };
}

/** The first non-blank line of a text, trimmed; "" when there is none. */
export function firstLine(text: string): string {
  return text.split("\n").map((l) => l.trim()).find((l) => l !== "") ?? "";
}

// ---------------------------------------------------------------- recent colours

export const RECENT_COLORS_KEY = "montavo.recentColors";
const MAX_RECENT = 5;

/** "#RRGGBB" in capitals for six hexadecimal digits with or without "#", else null. */
export function normaliseColor(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const m = /^#?([0-9a-fA-F]{6})$/.exec(value.trim());
  return m ? `#${m[1].toUpperCase()}` : null;
}

export function readRecentColors(): string[] {
  try {
    const raw = globalThis.localStorage?.getItem(RECENT_COLORS_KEY);
    if (!raw) return [];
    const list: unknown = JSON.parse(raw);
    if (!Array.isArray(list)) return [];
    return list.map(normaliseColor).filter((c): c is string => c !== null).slice(0, MAX_RECENT);
  } catch {
    return [];
  }
}

/** Puts a colour first in the recent list (once); answers the new list. */
export function addRecentColor(color: string): string[] {
  const c = normaliseColor(color);
  const list = readRecentColors();
  if (!c) return list;
  const next = [c, ...list.filter((x) => x !== c)].slice(0, MAX_RECENT);
  try {
    globalThis.localStorage?.setItem(RECENT_COLORS_KEY, JSON.stringify(next));
  } catch {
    // Kept for this call only.
  }
  return next;
}

// ---------------------------------------------------------------- geometry

/** The stage: the output's shape, as large as fits the free space, never above 640 high. */
export function stageSize(areaW: number, areaH: number, W: number, H: number): { width: number; height: number } {
  const freeW = Math.max(0, areaW - 52);
  const freeH = Math.max(0, areaH - 82);
  let height = Math.min(freeH, 640);
  let width = (height * W) / H;
  if (width > freeW) {
    width = freeW;
    height = (width * H) / W;
  }
  return { width: Math.round(width), height: Math.round(height) };
}

export const THUMB_HEIGHT = 44;

export function thumbnailWidth(W: number, H: number): number {
  return Math.min(78, Math.max(24, Math.round((THUMB_HEIGHT * W) / H)));
}

/** Where a layer's bar sits in a variant thumbnail, percent from the top. */
export const thumbnailBarTop = (y: number) => Math.min(88, Math.max(6, y));

const dragClamp = (v: number) => Math.round(Math.min(98, Math.max(2, v)) * 10) / 10;

/** A dragged layer's anchor: the start plus the movement in percent of the stage, 2–98, tenths. */
export function dragPosition(
  start: { x: number; y: number },
  dx: number,
  dy: number,
  stage: { width: number; height: number },
): { x: number; y: number } {
  return {
    x: dragClamp(start.x + (dx / Math.max(1, stage.width)) * 100),
    y: dragClamp(start.y + (dy / Math.max(1, stage.height)) * 100),
  };
}
