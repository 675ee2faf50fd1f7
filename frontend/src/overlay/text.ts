// Canvas text helpers shared by the overlay and caption pictures: font strings,
// font loading, font metrics and letter-spaced lines. WebKit's canvas may lack
// `letterSpacing` and the font bounding box, so both are detected, never assumed.

/** Two-decimal pixels as canvas and CSS want them: "12.00px". */
export const px = (n: number) => `${n.toFixed(2)}px`;

/**
 * An installed family name made safe inside a double-quoted CSS font string.
 * Quotes, backslashes and control characters would make the whole font string
 * invalid, and the canvas then silently keeps its previous font; everything
 * else (an apostrophe, say) belongs to the name.
 */
export function cleanFamilyName(name: string): string {
  return name.replace(/["\\\u0000-\u001f\u007f-\u009f]/g, "");
}

/** "700 84.00px 'Overlay Grotesk', …": what the canvas is told to draw with. */
export function fontString(weight: number, sizePx: number, cssList: string): string {
  return `${weight} ${px(sizePx)} ${cssList}`;
}

type FontSet = { load(font: string, text?: string): Promise<unknown> };

/** Waits until the faces of `font` are loaded for `text`; a loading error is ignored. */
export async function loadFont(font: string, text: string): Promise<void> {
  const fonts = (globalThis.document as { fonts?: FontSet } | undefined)?.fonts;
  if (!fonts?.load) return;
  try {
    await fonts.load(font, text || " ");
  } catch {
    // Drawn with whatever face the page has.
  }
}

/** Whether the context spaces letters itself (`letterSpacing`). */
export function hasLetterSpacing(ctx: CanvasRenderingContext2D): boolean {
  return typeof (ctx as { letterSpacing?: unknown }).letterSpacing === "string";
}

export function setLetterSpacing(ctx: CanvasRenderingContext2D, spacing: number): void {
  if (hasLetterSpacing(ctx)) (ctx as { letterSpacing: string }).letterSpacing = px(spacing);
}

/**
 * Font-wide ascent and descent at the context's font, measured on `sample`.
 * Without the font bounding box in the text metrics: 0.8 and 0.2 of the size.
 */
export function fontExtent(ctx: CanvasRenderingContext2D, sample: string, sizePx: number): { ascent: number; descent: number } {
  const m = ctx.measureText(sample || " ");
  const a = m.fontBoundingBoxAscent;
  const d = m.fontBoundingBoxDescent;
  if (typeof a === "number" && typeof d === "number" && Number.isFinite(a) && Number.isFinite(d)) return { ascent: a, descent: d };
  return { ascent: 0.8 * sizePx, descent: 0.2 * sizePx };
}

type Segmenter = { segment(text: string): Iterable<{ segment: string }> };
let segmenter: Segmenter | null | undefined;

/** Grapheme clusters of a line, by the platform's segmenter, else code points. */
export function graphemes(text: string): string[] {
  if (segmenter === undefined) {
    const S = (Intl as unknown as { Segmenter?: new (l?: string, o?: object) => Segmenter }).Segmenter;
    segmenter = S ? new S(undefined, { granularity: "grapheme" }) : null;
  }
  return segmenter ? Array.from(segmenter.segment(text), (s) => s.segment) : Array.from(text);
}

/**
 * Width of a line with `spacing` after every character. With the context's own
 * letter spacing (already set) or no spacing it is one measurement; otherwise the
 * clusters are measured one by one.
 */
export function measureSpaced(ctx: CanvasRenderingContext2D, line: string, spacing: number): number {
  if (spacing === 0 || hasLetterSpacing(ctx)) return ctx.measureText(line).width;
  let w = 0;
  for (const g of graphemes(line)) w += ctx.measureText(g).width + spacing;
  return w;
}

/** One spaced line, placed cluster by cluster when the context cannot space letters. */
export type SpacedLine = { text: string; x: number; y: number };

/**
 * Draws lines with letter spacing, a line at a time. Without the context's own
 * spacing a line goes cluster by cluster, every outline before any fill so that
 * one letter's outline never covers its neighbour's fill.
 */
export function drawSpacedLines(
  ctx: CanvasRenderingContext2D,
  lines: SpacedLine[],
  spacing: number,
  outline: boolean,
): void {
  const native = spacing === 0 || hasLetterSpacing(ctx);
  for (const l of lines) {
    let pieces: SpacedLine[] = [l];
    if (!native) {
      pieces = [];
      let x = l.x;
      for (const g of graphemes(l.text)) {
        pieces.push({ text: g, x, y: l.y });
        x += ctx.measureText(g).width + spacing;
      }
    }
    if (outline) for (const p of pieces) ctx.strokeText(p.text, p.x, p.y);
    for (const p of pieces) ctx.fillText(p.text, p.x, p.y);
  }
}
