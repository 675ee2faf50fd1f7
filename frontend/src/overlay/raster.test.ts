import { describe, expect, it, vi } from "vitest";
import table from "../../../native/tests/data/overlay_keys.json";
import { clip, section, variants } from "../plan/fixtures";
import type { TextLayer, TextVariant } from "../project/types";
import { newTextLayer } from "./layers";
import { BOX_FILL, drawOverlayLayer, layerSetKey, overlayLayerSets, rasterizeLayers, rasterizeOverlays, type CanvasMaker } from "./raster";

// A 2D context that records what is drawn. Every character is 0.5 × the font size
// wide, so widths are easy to follow by hand.
type Call = { op: string; args: unknown[]; state: Record<string, unknown> };

class RecordingContext {
  calls: Call[] = [];
  font = "10px sans-serif";
  fillStyle: unknown = "#000";
  strokeStyle: unknown = "#000";
  lineWidth = 1;
  lineJoin = "miter";
  textBaseline = "alphabetic";
  textAlign = "start";
  globalAlpha = 1;
  shadowColor = "transparent";
  shadowBlur = 0;
  shadowOffsetX = 0;
  shadowOffsetY = 0;
  letterSpacing?: string;

  constructor(
    readonly canvas: { width: number; height: number; name: string },
    opts: { letterSpacing: boolean; fontBox: boolean },
  ) {
    if (opts.letterSpacing) this.letterSpacing = "0px";
    this.fontBox = opts.fontBox;
  }
  private fontBox: boolean;
  private size() {
    return Number(/([\d.]+)px/.exec(this.font)![1]);
  }
  private spacing() {
    return this.letterSpacing ? parseFloat(this.letterSpacing) : 0;
  }
  private rec(op: string, ...args: unknown[]) {
    const state = {
      font: this.font,
      fillStyle: this.fillStyle,
      strokeStyle: this.strokeStyle,
      lineWidth: this.lineWidth,
      globalAlpha: this.globalAlpha,
      shadowColor: this.shadowColor,
      shadowBlur: this.shadowBlur,
      shadowOffsetX: this.shadowOffsetX,
      shadowOffsetY: this.shadowOffsetY,
      letterSpacing: this.letterSpacing,
      textBaseline: this.textBaseline,
      textAlign: this.textAlign,
    };
    this.calls.push({ op, args, state });
  }
  measureText(text: string) {
    const n = Array.from(text).length;
    const m: Record<string, number> = { width: n * (0.5 * this.size() + this.spacing()) };
    if (this.fontBox) {
      m.fontBoundingBoxAscent = 0.9 * this.size();
      m.fontBoundingBoxDescent = 0.3 * this.size();
    }
    return m;
  }
  fillText(t: string, x: number, y: number) {
    this.rec("fillText", t, x, y);
  }
  strokeText(t: string, x: number, y: number) {
    this.rec("strokeText", t, x, y);
  }
  fillRect(x: number, y: number, w: number, h: number) {
    this.rec("fillRect", x, y, w, h);
  }
  clearRect(...a: number[]) {
    this.rec("clearRect", ...a);
  }
  translate(x: number, y: number) {
    this.rec("translate", x, y);
  }
  rotate(r: number) {
    this.rec("rotate", r);
  }
  drawImage(c: { name: string }, x: number, y: number) {
    this.rec("drawImage", c.name, x, y);
  }
  save() {
    this.rec("save");
  }
  restore() {
    this.rec("restore");
  }
}

function recorder(opts = { letterSpacing: true, fontBox: false }) {
  const made: RecordingContext[] = [];
  const make: CanvasMaker = (w, h) => {
    const canvas = { width: w, height: h, name: `canvas${made.length}` };
    const ctx = new RecordingContext(canvas, opts);
    made.push(ctx);
    return { canvas: canvas as unknown as CanvasImageSource, ctx: ctx as unknown as CanvasRenderingContext2D };
  };
  return { made, make };
}

/** Draws a layer on a recording W × H context; answers the layer context and the block's. */
function draw(fields: Partial<TextLayer>, W = 1080, H = 1920, opts = { letterSpacing: true, fontBox: false }) {
  const r = recorder(opts);
  const target = new RecordingContext({ width: W, height: H, name: "layer" }, opts);
  drawOverlayLayer(target as unknown as CanvasRenderingContext2D, newTextLayer("x", fields), W, H, r.make);
  expect(r.made).toHaveLength(1);
  return { target, block: r.made[0] };
}

const ops = (c: RecordingContext, op: string) => c.calls.filter((x) => x.op === op);

describe("drawOverlayLayer", () => {
  it("lays out a centred two-line layer: block size, margins, baselines and its anchor", () => {
    // f = 100, d = 143, no spacing; widths 250 and 150; fallback ascent 80, descent 20.
    const { target, block } = draw({ text: "Hello\nHey", size: 100, tracking: 0, shadow: false, x: 50, y: 25 });
    expect(block.canvas).toMatchObject({ width: 254, height: 290 }); // ceil(250 + 4) × ceil(286 + 4)
    expect(ops(block, "translate")[0].args).toEqual([2, 2]);
    const fills = ops(block, "fillText").map((c) => c.args);
    const baseline = (143 - 100) / 2 + 80;
    expect(fills[0]).toEqual(["Hello", 0, baseline]);
    expect(fills[1][0]).toBe("Hey");
    expect(fills[1][1]).toBeCloseTo(50);
    expect(fills[1][2]).toBeCloseTo(143 + baseline);
    expect(ops(block, "fillText")[0].state).toMatchObject({ textBaseline: "alphabetic", textAlign: "left", fillStyle: "#FFFFFF" });
    expect(ops(block, "strokeText")).toHaveLength(0);
    expect(ops(target, "translate")[0].args).toEqual([540, 480]);
    expect(ops(target, "drawImage")[0].args).toEqual(["canvas0", -125 - 2, -143 - 2]);
    expect(ops(target, "drawImage")[0].state.shadowColor).toBe("transparent");
  });

  it("uses the font's own bounding box when the metrics have it", () => {
    const { block } = draw({ text: "Hi", size: 100, tracking: 0 }, 1080, 1920, { letterSpacing: true, fontBox: true });
    expect(ops(block, "fillText")[0].args[2]).toBeCloseTo((143 - 120) / 2 + 90);
  });

  it("boxes every line with padding, neighbouring boxes overlapping by twice the padding", () => {
    // f = 100, g = 20, d = 143; widths 250 and 0 → a blank of 50.
    const { target, block } = draw({ text: "Hello\n", size: 100, tracking: 0, box: true, shadow: true, stroke: true, align: "right", x: 90 });
    const rects = ops(block, "fillRect");
    expect(rects.map((c) => c.args)).toEqual([
      [0, 0, 290, 183],
      [200, 143, 90, 183],
    ]);
    expect(rects[0].state.fillStyle).toBe(BOX_FILL);
    const fills = ops(block, "fillText").map((c) => c.args);
    expect(fills.map((f) => f.slice(0, 2))).toEqual([
      ["Hello", 20],
      [" ", 220],
    ]);
    expect(fills[0][2]).toBeCloseTo(20 + (143 - 100) / 2 + 80);
    expect(ops(block, "strokeText")).toHaveLength(0); // no outline on a box
    const [image] = ops(target, "drawImage");
    expect(image.args).toEqual(["canvas0", -290 - 2, -(2 * 143 + 40) / 2 - 2]); // right edge on the anchor
    expect(image.state.shadowColor).toBe("transparent"); // no shadow on a box
    expect(ops(target, "translate")[0].args).toEqual([972, 0.22 * 1920]);
  });

  it("anchors a left-aligned block at its left edge", () => {
    const { target } = draw({ text: "abc", size: 100, tracking: 0, align: "left", shadow: false });
    expect(ops(target, "drawImage")[0].args.slice(1, 2)).toEqual([-2]);
  });

  it("turns the shadow with the text so that it falls below the letters", () => {
    const { target } = draw({ text: "Tilt", size: 100, rotation: 30, shadow: true });
    const [image] = ops(target, "drawImage");
    expect(image.state.shadowColor).toBe("rgba(0,0,0,0.75)");
    expect(image.state.shadowBlur).toBeCloseTo(12);
    expect(image.state.shadowOffsetX).toBeCloseTo(-Math.sin(Math.PI / 6) * 3);
    expect(image.state.shadowOffsetY).toBeCloseTo(Math.cos(Math.PI / 6) * 3);
    expect(ops(target, "rotate")[0].args[0]).toBeCloseTo(Math.PI / 6);
  });

  it("outlines before filling, with margins wide enough for the outline", () => {
    // f = 100: outline 8, margin ceil(8) + 2 = 10.
    const { block } = draw({ text: "ab\ncd", size: 100, tracking: 0, stroke: true });
    expect(block.calls.filter((c) => c.op.endsWith("Text")).map((c) => `${c.op}:${c.args[0]}`)).toEqual([
      "strokeText:ab",
      "fillText:ab",
      "strokeText:cd",
      "fillText:cd",
    ]);
    expect(ops(block, "strokeText")[0].state).toMatchObject({ strokeStyle: "#0B0B0C", lineWidth: 8 });
    expect(ops(block, "translate")[0].args).toEqual([10, 10]);
  });

  it("spaces letters with the context's own letter spacing, scaled to the picture", () => {
    const { block } = draw({ text: "abc", size: 84, tracking: -8 }, 720, 1280);
    const [fill] = ops(block, "fillText");
    expect(fill.state.letterSpacing).toBe("-5.33px");
    expect(fill.args[0]).toBe("abc");
  });

  it("without letter spacing in the canvas, places clusters one by one, all outlines first", () => {
    // f = 100, s = -8: clusters 50 wide, each next x 42 further; the line is 3 × 42 = 126 wide.
    const { block } = draw({ text: "a👍🏽c", size: 100, tracking: -8, stroke: true, align: "left" }, 1080, 1920, {
      letterSpacing: false,
      fontBox: false,
    });
    const texts = block.calls.filter((c) => c.op.endsWith("Text")).map((c) => [c.op, c.args[0], c.args[1]]);
    const w = 0.5 * 100;
    expect(texts).toEqual([
      ["strokeText", "a", 0],
      ["strokeText", "👍🏽", w - 8],
      ["strokeText", "c", w - 8 + 2 * w - 8],
      ["fillText", "a", 0],
      ["fillText", "👍🏽", w - 8],
      ["fillText", "c", w - 8 + 2 * w - 8],
    ]);
  });

  it("measures an empty layer as a blank", () => {
    const { block } = draw({ text: "", size: 100, tracking: 0 });
    expect(block.canvas.width).toBe(Math.ceil(50 + 4));
    expect(ops(block, "fillText")[0].args[0]).toBe(" ");
  });
});

describe("rasterizeLayers", () => {
  it("draws each layer on its own canvas and lays it on the result at its opacity", async () => {
    const r = recorder();
    const png = vi.fn();
    const result = await rasterizeLayers(
      [newTextLayer("a", { opacity: 50, stroke: true }), newTextLayer("b", { opacity: 140 })],
      1080,
      1920,
      (w, h) => {
        const made = r.make(w, h);
        if (r.made.length === 1) (made.canvas as unknown as { toDataURL: () => string }).toDataURL = () => (png(), "data:image/png;base64,QUJD");
        return made;
      },
    );
    expect(result).toBe("QUJD");
    expect(png).toHaveBeenCalledTimes(1);
    const layers = ops(r.made[0], "drawImage");
    expect(layers.map((c) => [c.args[0], c.state.globalAlpha])).toEqual([
      ["canvas1", 0.5],
      ["canvas1", 1],
    ]);
    expect(ops(r.made[1], "clearRect")).toHaveLength(2);
  });

  it("refuses without a drawing context", async () => {
    await expect(rasterizeLayers([newTextLayer("a")], 10, 10, () => ({ canvas: {} as CanvasImageSource, ctx: null }))).rejects.toThrow(
      "Canvas 2D context unavailable",
    );
  });
});

const withLayers = (...texts: string[]): TextVariant[] =>
  variants(...texts).map((v) => ({ ...v, layers: [{ ...newTextLayer(v.name), id: `${v.id}_layer` }] }));

describe("rasterizeOverlays", () => {
  type KeyCase = { what: string; sections: { variants: number; clips: number[] }[]; keys: string[] };

  it.each((table as unknown as { keys: KeyCase[] }).keys.map((c) => [c.what, c] as const))("keys: %s", async (_, c) => {
    const sections = c.sections.map((s, i) =>
      section(`s${i}`, s.clips.map((n, j) => clip(`c${i}${j}`, { text_variants: withLayers(...Array.from({ length: n }, (_, k) => `c${i}${j}v${k}`)) })), {
        text_variants: withLayers(...Array.from({ length: s.variants }, (_, k) => `s${i}v${k}`)),
      }),
    );
    expect(overlayLayerSets(sections).map((x) => x.key)).toEqual(c.keys);
    const drawn = await rasterizeOverlays(sections, 1080, 1920, async (layers) => layers.map((l) => l.text).join("+"));
    expect(Object.keys(drawn)).toEqual(c.keys);
  });

  it("lays section text over clip text", async () => {
    const s = [section("s", [clip("a", { text_variants: withLayers("clip") })], { text_variants: withLayers("sec") })];
    expect(await rasterizeOverlays(s, 10, 10, async (layers) => layers.map((l) => l.text).join("<"))).toEqual({ s0_c0_v0_sv0: "clip<sec" });
  });

  it("draws layer sets that differ only in ids once", async () => {
    const a = withLayers("Same");
    const b = a.map((v) => ({ ...v, id: "other", layers: v.layers.map((l) => ({ ...l, id: "other_layer" })) }));
    const draw = vi.fn(async (layers: TextLayer[]) => `png:${layers[0].text}`);
    const out = await rasterizeOverlays([section("s", [clip("a", { text_variants: a }), clip("b", { text_variants: b })])], 10, 10, draw);
    expect(out).toEqual({ s0_c0_v0_svx: "png:Same", s0_c1_v0_svx: "png:Same" });
    expect(draw).toHaveBeenCalledTimes(1);
    expect(layerSetKey(a[0].layers)).not.toContain("_layer");
  });

  it("leaves failed sets out and tries them again for the next key", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    let calls = 0;
    const out = await rasterizeOverlays(
      [section("s", [clip("a"), clip("b")], { text_variants: withLayers("T") })],
      10,
      10,
      async () => {
        if (++calls === 1) throw new Error("no context");
        return "png";
      },
    );
    expect(out).toEqual({ s0_c1_vx_sv0: "png" });
    expect(calls).toBe(2);
    expect(warn).toHaveBeenCalledWith("Overlay rasterization failed for s0_c0_vx_sv0, falling back to libass", expect.any(Error));
    warn.mockRestore();
  });

  it("answers an empty map for a project without text", async () => {
    const draw = vi.fn(async () => "png");
    expect(await rasterizeOverlays([section("s", [clip("a")]), section("t", [])], 10, 10, draw)).toEqual({});
    expect(draw).not.toHaveBeenCalled();
  });
});
