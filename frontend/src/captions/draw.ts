// Drawing caption frames: the one look shared by the previews and the render's
// caption pictures, so that what the editor shows is what the videos show.
import { canvasPngBase64, pageCanvas, type CanvasMaker } from "../overlay/raster";
import { overlayFamily } from "../overlay/layers";
import { cleanFamilyName, fontExtent, fontString, loadFont } from "../overlay/text";
import type { CaptionSettings, Section } from "../project/types";
import { captionFrames, captionWords, clipRange, isBlank, type Frame } from "./chunks";

export type CaptionStyle = Omit<CaptionSettings, "model" | "position"> & Partial<Pick<CaptionSettings, "model" | "position">>;

export const OUTLINE_SHARE = { none: 0, thin: 0.1, medium: 0.16, thick: 0.24 } as const;

const POP_SCALE = 1.12;

/** "s{i}_c{j}": the key the render driver finds a clip's caption track by. */
export const captionKey = (section: number, clip: number) => `s${section}_c${clip}`;

export function captionFontSize(style: Pick<CaptionStyle, "preset">, W: number, H: number, boost = 1): number {
  return 72 * (style.preset === "punch" ? 1.5 : 1) * (Math.min(W, H) / 1080) * boost;
}

/** The CSS family list: an installed family first when chosen, else an overlay family's. */
export function captionFamily(style: Pick<CaptionStyle, "font" | "system_font">): string {
  if (style.font === "system" && style.system_font) return `"${cleanFamilyName(style.system_font.family)}", sans-serif`;
  return overlayFamily(style.font).css;
}

export function captionFontString(style: CaptionStyle, sizePx: number): string {
  return fontString(style.weight, sizePx, captionFamily(style));
}

/** Text dark enough (luma below 0.35) to be drawn on light outlines and boxes. */
export function isDarkText(color: string): boolean {
  const m = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(color);
  if (!m) return false;
  const [r, g, b] = m.slice(1).map((h) => parseInt(h, 16));
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255 < 0.35;
}

function roundedRect(ctx: CanvasRenderingContext2D, x: number, y: number, w: number, h: number, r: number) {
  ctx.beginPath();
  ctx.moveTo(x + r, y);
  ctx.arcTo(x + w, y, x + w, y + h, r);
  ctx.arcTo(x + w, y + h, x, y + h, r);
  ctx.arcTo(x, y + h, x, y, r);
  ctx.arcTo(x, y, x + w, y, r);
  ctx.closePath();
}

/** Draws one frame on a W × H canvas (not cleared first). */
export function drawCaptionFrame(
  ctx: CanvasRenderingContext2D,
  frame: Pick<Frame, "chunk" | "current">,
  style: CaptionStyle,
  W: number,
  H: number,
  boost = 1,
): void {
  const texts = frame.chunk.words.map((w) => (style.uppercase ? w.text.trim().toUpperCase() : w.text.trim()));
  if (texts.length === 0) return;
  const p = captionFontSize(style, W, H, boost);
  ctx.save();
  ctx.font = captionFontString(style, p);
  ctx.textBaseline = "alphabetic";
  ctx.textAlign = "left";

  const pop = style.preset === "pop";
  const widths = texts.map((t) => ctx.measureText(t).width);
  const slots = widths.map((w) => (pop ? w * POP_SCALE : w));
  const space = ctx.measureText(" ").width;
  const { ascent: a, descent: b } = fontExtent(ctx, texts.join(" "), p);

  const lines: { words: number[]; width: number }[] = [];
  slots.forEach((slot, n) => {
    const line = lines[lines.length - 1];
    if (line && line.width + space + slot <= 0.86 * W) {
      line.words.push(n);
      line.width += space + slot;
    } else lines.push({ words: [n], width: slot });
  });

  const z = 1.18 * p;
  const top = (style.y / 100) * H - (lines.length * z) / 2;
  const cx = (style.x / 100) * W;
  const dark = isDarkText(style.color);
  const outline = OUTLINE_SHARE[style.outline] * p;

  lines.forEach((line, n) => {
    const left = cx - line.width / 2;
    const q = top + n * z;
    const baseline = q + (z - (a + b)) / 2 + a;
    if (style.preset === "boxed") {
      const bw = line.width + 0.48 * p;
      const bh = z + 0.08 * p;
      ctx.fillStyle = dark ? "rgba(255,255,255,0.88)" : "rgba(11,11,12,0.82)";
      roundedRect(ctx, left - 0.24 * p, q - 0.04 * p, bw, bh, Math.min(0.14 * p, bw / 2, bh / 2));
      ctx.fill();
    }
    let x = left;
    for (const k of line.words) {
      const lit =
        (pop && k === frame.current) || (style.preset === "karaoke" && frame.current >= 0 && k <= frame.current);
      ctx.save();
      if (pop && k === frame.current) {
        const mx = x + slots[k] / 2;
        const my = baseline - (a - b) / 2;
        ctx.translate(mx, my);
        ctx.scale(POP_SCALE, POP_SCALE);
        ctx.translate(-mx, -my);
      }
      const gx = x + (slots[k] - widths[k]) / 2;
      if (style.shadow) {
        ctx.shadowColor = dark ? "rgba(255,255,255,0.4)" : outline > 0 ? "rgba(0,0,0,0.45)" : "rgba(0,0,0,0.85)";
        ctx.shadowBlur = (outline > 0 ? 0.12 : 0.14) * p;
        ctx.shadowOffsetX = 0;
        ctx.shadowOffsetY = 0.04 * p;
      }
      if (outline > 0) {
        ctx.lineJoin = "round";
        ctx.miterLimit = 2;
        ctx.lineWidth = outline;
        ctx.strokeStyle = dark ? "#FFFFFF" : "#0B0B0C";
        ctx.strokeText(texts[k], gx, baseline);
        // Only the outline casts the shadow.
        ctx.shadowColor = "rgba(0,0,0,0)";
        ctx.shadowBlur = 0;
        ctx.shadowOffsetY = 0;
      }
      ctx.fillStyle = lit ? style.highlight : style.color;
      ctx.fillText(texts[k], gx, baseline);
      ctx.restore();
      x += slots[k] + space;
    }
  });
  ctx.restore();
}

/** Waits until the caption face is loaded for `text` at the reference size; errors are ignored. */
export function loadCaptionFont(style: CaptionStyle, text: string): Promise<void> {
  const shown = style.uppercase ? text.toUpperCase() : text;
  return loadFont(captionFontString(style, captionFontSize(style, 1080, 1080)), shown);
}

export type CaptionPictures = {
  tracks: Record<string, { frames: { png: string; start: number; end: number }[] }>;
  blank: string | null;
};

/** The caption pictures of a render job: one full-frame PNG per frame of every captioned clip. */
export async function rasterizeCaptions(
  sections: Section[],
  style: CaptionStyle,
  W: number,
  H: number,
  make: CanvasMaker = pageCanvas,
): Promise<CaptionPictures> {
  if (!style.enabled) return { tracks: {}, blank: null };
  const { canvas, ctx } = make(W, H);
  if (!ctx) throw new Error("Canvas 2D context unavailable");
  const tracks: CaptionPictures["tracks"] = {};
  for (const [i, section] of sections.entries()) {
    for (const [j, clip] of section.clips.entries()) {
      const words = captionWords(clip, section);
      if (!words) continue;
      const range = clipRange(clip);
      // Frames overlapping the used part are drawn whole; the render cuts them at the trim.
      const frames = captionFrames(words.words, style).filter((f) => f.end > range.start && f.start < range.end);
      if (frames.length === 0) continue;
      await loadCaptionFont(
        style,
        words.words
          .filter((w) => !isBlank(w))
          .map((w) => w.text.trim())
          .join(" "),
      );
      const out = [];
      for (const f of frames) {
        ctx.clearRect(0, 0, W, H);
        drawCaptionFrame(ctx, f, style, W, H);
        out.push({ png: await canvasPngBase64(canvas as HTMLCanvasElement), start: f.start, end: f.end });
      }
      tracks[captionKey(i, j)] = { frames: out };
    }
  }
  if (Object.keys(tracks).length === 0) return { tracks, blank: null };
  ctx.clearRect(0, 0, W, H);
  return { tracks, blank: await canvasPngBase64(canvas as HTMLCanvasElement) };
}
