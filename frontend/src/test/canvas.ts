// A 2D context that records what is drawn, for drawing tests. Every character is
// 0.5 × the font size wide and the font box is 0.9 / 0.3 of the size, so layouts
// are easy to follow by hand.
export type DrawCall = { op: string; args: unknown[]; state: Record<string, unknown> };

export class RecordingContext {
  calls: DrawCall[] = [];
  font = "10px sans-serif";
  fillStyle: unknown = "#000";
  strokeStyle: unknown = "#000";
  lineWidth = 1;
  lineJoin = "miter";
  miterLimit = 10;
  textBaseline = "alphabetic";
  textAlign = "start";
  shadowColor = "transparent";
  shadowBlur = 0;
  shadowOffsetX = 0;
  shadowOffsetY = 0;
  /** Scale of the current transform (uniform scales only) and its translation. */
  scaleFactor = 1;
  private stack: Record<string, unknown>[] = [];
  private pictures = 0;

  constructor(readonly canvas: { width: number; height: number; toDataURL: () => string }) {}

  size() {
    return Number(/([\d.]+)px/.exec(this.font)![1]);
  }
  private snapshot() {
    return {
      font: this.font,
      fillStyle: this.fillStyle,
      strokeStyle: this.strokeStyle,
      lineWidth: this.lineWidth,
      lineJoin: this.lineJoin,
      miterLimit: this.miterLimit,
      shadowColor: this.shadowColor,
      shadowBlur: this.shadowBlur,
      shadowOffsetX: this.shadowOffsetX,
      shadowOffsetY: this.shadowOffsetY,
      textBaseline: this.textBaseline,
      textAlign: this.textAlign,
      scaleFactor: this.scaleFactor,
    };
  }
  private rec(op: string, ...args: unknown[]) {
    this.calls.push({ op, args, state: this.snapshot() });
  }
  measureText(text: string) {
    return {
      width: Array.from(text).length * 0.5 * this.size(),
      fontBoundingBoxAscent: 0.9 * this.size(),
      fontBoundingBoxDescent: 0.3 * this.size(),
    };
  }
  save() {
    this.stack.push(this.snapshot());
  }
  restore() {
    Object.assign(this, this.stack.pop());
  }
  scale(x: number) {
    this.scaleFactor *= x;
    this.rec("scale", x);
  }
  translate(x: number, y: number) {
    this.rec("translate", x, y);
  }
  fillText(t: string, x: number, y: number) {
    this.rec("fillText", t, x, y);
  }
  strokeText(t: string, x: number, y: number) {
    this.rec("strokeText", t, x, y);
  }
  clearRect(...a: number[]) {
    this.rec("clearRect", ...a);
  }
  beginPath() {}
  moveTo(x: number, y: number) {
    this.rec("moveTo", x, y);
  }
  arcTo(...a: number[]) {
    this.rec("arcTo", ...a);
  }
  closePath() {}
  fill() {
    this.rec("fill");
  }
  /** Pictures taken so far, each named by the calls drawn since the last clear. */
  picture(): string {
    const since = this.calls.slice(this.calls.map((c) => c.op).lastIndexOf("clearRect") + 1);
    this.pictures++;
    return since.filter((c) => c.op === "fillText").map((c) => c.args[0]).join(" ") || `blank${this.pictures}`;
  }
}

/** A canvas maker over one recording context; `toDataURL` names what is drawn. */
export function recordingCanvas() {
  const made: RecordingContext[] = [];
  const make = (width: number, height: number) => {
    const canvas = { width, height, toDataURL: (): string => `data:image/png;base64,${ctx.picture()}` };
    const ctx: RecordingContext = new RecordingContext(canvas);
    made.push(ctx);
    return { canvas: canvas as unknown as CanvasImageSource, ctx: ctx as unknown as CanvasRenderingContext2D };
  };
  return { make, made };
}
