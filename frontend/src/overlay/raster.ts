// Full-frame overlay pictures for the render: one transparent PNG per layer set a
// clip can be rendered with, drawn with the page's own fonts so the render shows
// exactly what the editor previews.
import type { Section, TextLayer, TextVariant } from "../project/types";
import { layerFontString, overlayFont } from "./layers";
import { drawSpacedLines, fontExtent, loadFont, measureSpaced, setLetterSpacing } from "./text";

export const BOX_FILL = "rgba(11, 11, 12, 0.72)";
export const STROKE_COLOR = "#0B0B0C";
export const SHADOW_COLOR = "rgba(0,0,0,0.75)";

/** Makes a drawing surface; the page's canvas unless a test gives its own. */
export type CanvasMaker = (w: number, h: number) => { canvas: CanvasImageSource; ctx: CanvasRenderingContext2D | null };

export const pageCanvas: CanvasMaker = (w, h) => {
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  return { canvas, ctx: canvas.getContext("2d") };
};

/** "s{i}_c{j}_v{k|x}_sv{m|x}", the key the render driver looks a picture up by. */
export function overlayKey(section: number, clip: number, variant: number | null, sectionVariant: number | null): string {
  return `s${section}_c${clip}_v${variant ?? "x"}_sv${sectionVariant ?? "x"}`;
}

/** Every key with something to draw and its layer set (clip layers below section layers), in the driver's order. */
export function overlayLayerSets(sections: Pick<Section, "clips" | "text_variants">[]): { key: string; layers: TextLayer[] }[] {
  const out: { key: string; layers: TextLayer[] }[] = [];
  const choices = (vs: TextVariant[] | undefined): (TextVariant | null)[] => (vs && vs.length > 0 ? vs : [null]);
  sections.forEach((s, i) => {
    choices(s.text_variants).forEach((sv, m) => {
      s.clips.forEach((c, j) => {
        choices(c.text_variants).forEach((cv, k) => {
          if (!cv && !sv) return;
          out.push({
            key: overlayKey(i, j, cv ? k : null, sv ? m : null),
            layers: [...(cv?.layers ?? []), ...(sv?.layers ?? [])],
          });
        });
      });
    });
  });
  return out;
}

/** The drawing-cache key of a layer set: its JSON without the layers' ids. */
export function layerSetKey(layers: TextLayer[]): string {
  return JSON.stringify(layers.map(({ id: _id, ...rest }) => rest));
}

export type LayerRasterizer = (layers: TextLayer[], W: number, H: number) => Promise<string>;

/** Key → Base64 PNG for the whole project; a set that cannot be drawn is left to the render. */
export async function rasterizeOverlays(
  sections: Pick<Section, "clips" | "text_variants">[],
  W: number,
  H: number,
  draw: LayerRasterizer = rasterizeLayers,
): Promise<Record<string, string>> {
  const out: Record<string, string> = {};
  const cache = new Map<string, string>();
  for (const { key, layers } of overlayLayerSets(sections)) {
    const id = layerSetKey(layers);
    let png = cache.get(id);
    if (png === undefined) {
      try {
        png = await draw(layers, W, H);
      } catch (err) {
        console.warn("Overlay rasterization failed for " + key + ", falling back to libass", err);
        continue;
      }
      cache.set(id, png);
    }
    out[key] = png;
  }
  return out;
}

/** The PNG of a canvas in Base64, encoded off the page's critical path when the canvas can. */
export async function canvasPngBase64(canvas: HTMLCanvasElement): Promise<string> {
  const blob = await new Promise<Blob | null>((resolve) => {
    if (typeof canvas.toBlob !== "function") return resolve(null);
    try {
      canvas.toBlob(resolve, "image/png");
    } catch {
      resolve(null);
    }
  });
  const url = blob ? await blobDataUrl(blob) : canvas.toDataURL("image/png");
  return url.slice(url.indexOf(",") + 1);
}

function blobDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result));
    r.onerror = () => reject(r.error ?? new Error("PNG encoding failed"));
    r.readAsDataURL(blob);
  });
}

/** One layer set as a full-frame Base64 PNG. */
export async function rasterizeLayers(layers: TextLayer[], W: number, H: number, make: CanvasMaker = pageCanvas): Promise<string> {
  const result = make(W, H);
  const layer = make(W, H);
  if (!result.ctx || !layer.ctx) throw new Error("Canvas 2D context unavailable");
  const k = Math.min(W, H) / 1080;
  for (const l of layers) {
    await loadFont(layerFontString(l, l.size * k), l.text || " ");
    layer.ctx.clearRect(0, 0, W, H);
    drawOverlayLayer(layer.ctx, l, W, H, make);
    result.ctx.globalAlpha = Math.min(1, Math.max(0, l.opacity / 100));
    result.ctx.drawImage(layer.canvas, 0, 0);
  }
  result.ctx.globalAlpha = 1;
  return canvasPngBase64(result.canvas as HTMLCanvasElement);
}

/** Sizes a layer's text block is laid out with, for a W × H picture. */
export function layerMetrics(layer: TextLayer, W: number, H: number) {
  const k = Math.min(W, H) / 1080;
  const f = layer.size * k;
  const d = f * overlayFont(layer).lineFactor;
  const s = layer.tracking * k;
  const g = layer.box ? 0.2 * f : 0;
  const v = layer.stroke && !layer.box ? 0.08 * f : 0;
  return { k, f, d, s, g, v };
}

/** The layer's lines; with a box an empty line is a blank so that it still gets one. */
export function layerLines(layer: TextLayer): string[] {
  const lines = (layer.text || " ").split("\n");
  return layer.box ? lines.map((l) => l || " ") : lines;
}

/** Draws one layer onto a cleared W × H context. */
export function drawOverlayLayer(ctx: CanvasRenderingContext2D, layer: TextLayer, W: number, H: number, make: CanvasMaker = pageCanvas): void {
  const { f, d, s, g, v } = layerMetrics(layer, W, H);
  const lines = layerLines(layer);
  const font = layerFontString(layer, f);

  ctx.font = font;
  setLetterSpacing(ctx, s);
  const widths = lines.map((l) => measureSpaced(ctx, l, s));
  const { ascent: a, descent: b } = fontExtent(ctx, lines.join(" "), f);
  setLetterSpacing(ctx, 0);

  const A = Math.max(0, ...widths) + 2 * g;
  const E = lines.length * d + 2 * g;
  const m = Math.ceil(v) + 2;
  const block = make(Math.max(1, Math.ceil(A + 2 * m)), Math.max(1, Math.ceil(E + 2 * m)));
  const bc = block.ctx;
  if (!bc) throw new Error("Canvas 2D context unavailable");
  bc.translate(m, m);
  const place = (w: number) => (layer.align === "left" ? 0 : layer.align === "right" ? A - w : (A - w) / 2);

  if (layer.box) {
    bc.fillStyle = BOX_FILL;
    widths.forEach((w, n) => bc.fillRect(place(w + 2 * g), n * d, w + 2 * g, d + 2 * g));
  }

  bc.font = font;
  setLetterSpacing(bc, s);
  bc.textBaseline = "alphabetic";
  bc.textAlign = "left";
  bc.fillStyle = layer.color;
  if (v > 0) {
    bc.strokeStyle = STROKE_COLOR;
    bc.lineWidth = v;
    bc.lineJoin = "round";
  }
  const placed = lines.map((text, n) => ({
    text,
    x: layer.box ? place(widths[n] + 2 * g) + g : place(widths[n]),
    y: g + n * d + (d - (a + b)) / 2 + a,
  }));
  drawSpacedLines(bc, placed, s, v > 0);

  const ax = layer.align === "left" ? 0 : layer.align === "right" ? A : A / 2;
  const ay = E / 2;
  const r = (layer.rotation * Math.PI) / 180;
  ctx.save();
  if (layer.shadow && !layer.box) {
    ctx.shadowColor = SHADOW_COLOR;
    ctx.shadowBlur = 0.12 * f;
    ctx.shadowOffsetX = -Math.sin(r) * 0.03 * f;
    ctx.shadowOffsetY = Math.cos(r) * 0.03 * f;
  }
  ctx.translate((layer.x / 100) * W, (layer.y / 100) * H);
  ctx.rotate(r);
  ctx.drawImage(block.canvas, -ax - m, -ay - m);
  ctx.restore();
}
