// Live caption previews: a canvas redrawn on every animation frame with the frame
// the clock points at, drawn exactly as the render's pictures are.
import { useEffect, useMemo, useRef } from "react";
import type { CaptionWord } from "../project/types";
import { captionFrames, frameAt } from "./chunks";
import { drawCaptionFrame, loadCaptionFont, type CaptionStyle } from "./draw";

export function CaptionCanvas({
  words,
  style,
  width,
  height,
  clock,
  boost = 1,
  className = "",
  testId,
}: {
  words: CaptionWord[];
  style: CaptionStyle;
  width: number;
  height: number;
  /** The time to show, asked on every animation frame. */
  clock: () => number;
  boost?: number;
  className?: string;
  testId?: string;
}) {
  const ref = useRef<HTMLCanvasElement>(null);
  const frames = useMemo(() => captionFrames(words, style), [words, style]);
  const clockRef = useRef(clock);
  clockRef.current = clock;

  useEffect(() => {
    void loadCaptionFont(style, words.map((w) => w.text.trim()).join(" "));
  }, [style, words]);

  useEffect(() => {
    const canvas = ref.current;
    const ctx = canvas?.getContext("2d");
    if (!canvas || !ctx) return;
    const ratio = globalThis.devicePixelRatio || 1;
    const W = Math.max(1, Math.round(width * ratio));
    const H = Math.max(1, Math.round(height * ratio));
    canvas.width = W;
    canvas.height = H;
    let raf = 0;
    let shown: unknown = undefined;
    const tick = () => {
      const f = frameAt(frames, clockRef.current());
      if (f !== shown) {
        shown = f;
        ctx.clearRect(0, 0, W, H);
        if (f) drawCaptionFrame(ctx, f, style, W, H, boost);
      }
      raf = requestAnimationFrame(tick);
    };
    tick();
    // Fonts that finish loading later change the drawing: draw again then.
    const fonts = (document as { fonts?: { ready?: Promise<unknown> } }).fonts;
    void fonts?.ready?.then(() => (shown = undefined));
    return () => cancelAnimationFrame(raf);
  }, [frames, style, width, height, boost]);

  return <canvas ref={ref} style={{ width, height }} className={"pointer-events-none " + className} data-testid={testId} />;
}

/** A clock that loops `length` seconds from `from`, started when the component mounts. */
export function useLoopClock(from: number, length: number): () => number {
  const t0 = useRef(performance.now());
  return () => from + (((performance.now() - t0.current) / 1000) % Math.max(0.5, length));
}
