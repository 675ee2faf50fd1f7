import { describe, expect, it } from "vitest";
import keys from "../../../native/tests/data/caption_keys.json";
import { buildGenerateConfig, noPictures } from "../generation/job";
import { clip, section, settings } from "../plan/fixtures";
import { defaultCaptionSettings } from "../project/defaults";
import type { CaptionSettings, CaptionWord, Clip } from "../project/types";
import { recordingCanvas, RecordingContext } from "../test/canvas";
import { captionFrames } from "./chunks";
import { captionFontString, drawCaptionFrame, isDarkText, rasterizeCaptions } from "./draw";
import { applyCaptionPreset } from "./style";

const w = (text: string, start: number, end: number): CaptionWord => ({ text, start, end });

const style = (fields: Partial<CaptionSettings> = {}): CaptionSettings => ({ ...defaultCaptionSettings(), enabled: true, ...fields });

function draw(words: CaptionWord[], s: CaptionSettings, frameIndex = 0, W = 1080, H = 1920) {
  const ctx = new RecordingContext({ width: W, height: H, toDataURL: () => "" });
  const frame = captionFrames(words, s)[frameIndex];
  drawCaptionFrame(ctx as unknown as CanvasRenderingContext2D, frame, s, W, H);
  return ctx.calls;
}

const fills = (calls: ReturnType<typeof draw>) => calls.filter((c) => c.op === "fillText");

describe("drawCaptionFrame", () => {
  it("lays out a line centred on the place at 72 px per 1080, baseline inside the line box", () => {
    const calls = draw([w("hi", 0, 1), w("you", 1, 2)], style({ preset: "clean", font: "sans", uppercase: false, x: 50, y: 50 }));
    // p = 72; "hi" 72 wide, a blank 36, "you" 108: the line is 216 wide, centred on 540.
    expect(fills(calls).map((c) => [c.args[0], c.args[1]])).toEqual([
      ["hi", 432],
      ["you", 540],
    ]);
    // z = 84.96; top = 960 − 42.48; baseline = top + (z − 86.4)/2 + 64.8.
    expect(fills(calls)[0].args[2]).toBeCloseTo(960 - 42.48 + (84.96 - 86.4) / 2 + 64.8, 6);
    expect(fills(calls)[0].state.font).toBe("700 72.00px 'Overlay Sans', Inter, Helvetica, sans-serif");
  });

  it("wraps at 86 % of the width", () => {
    // At W = 400 the font is 72 × 400/1080; each 10-letter word is 133.3 wide: two words and a blank
    // fit in 344, three do not.
    const words = ["aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc"].map((t, i) => w(t, i, i + 1));
    const calls = draw(words, style({ preset: "clean", uppercase: false, chunking: "three" }), 0, 400, 800);
    const ys = fills(calls).map((c) => c.args[2] as number);
    expect(ys[0]).toBe(ys[1]);
    expect(ys[2]).toBeGreaterThan(ys[0]);
  });

  it("highlights and enlarges the current word in 'pop', upper-cased, in slots 1.12 wide", () => {
    const words = [w("one", 0, 0.5), w("two", 0.5, 1)];
    const s = style({ preset: "pop", x: 50, y: 50 });
    const calls = draw(words, s, 1);
    const f = fills(calls);
    expect(f.map((c) => [c.args[0], c.state.fillStyle, c.state.scaleFactor])).toEqual([
      ["ONE", "#FFFFFF", 1],
      ["TWO", "#E87B35", 1.12],
    ]);
    // Slots are 108 × 1.12 = 120.96 wide; glyphs are centred in them.
    const lineWidth = 2 * 120.96 + 36;
    expect(f[0].args[1]).toBeCloseTo(540 - lineWidth / 2 + (120.96 - 108) / 2, 6);
  });

  it("lights every word up to the current one in 'karaoke'", () => {
    const words = [w("a", 0, 0.3), w("b", 0.3, 0.6), w("c", 0.6, 0.9)];
    const s = applyCaptionPreset(style(), "karaoke");
    expect(fills(draw(words, s, 1)).map((c) => c.state.fillStyle)).toEqual(["#FFD84D", "#FFD84D", "#FFFFFF"]);
  });

  it.each([
    ["white text", "#FFFFFF", { outline: "#0B0B0C", shadow: "rgba(0,0,0,0.45)", box: "rgba(11,11,12,0.82)" }],
    ["near-black text", "#0B0B0C", { outline: "#FFFFFF", shadow: "rgba(255,255,255,0.4)", box: "rgba(255,255,255,0.88)" }],
  ])("%s gets the matching outline, shadow and box", (_what, color, expected) => {
    const words = [w("hey", 0, 1)];
    const clean = draw(words, style({ preset: "clean", color }));
    const stroke = clean.find((c) => c.op === "strokeText")!;
    expect([stroke.state.strokeStyle, stroke.state.shadowColor, stroke.state.lineWidth, stroke.state.lineJoin, stroke.state.miterLimit]).toEqual([
      expected.outline,
      expected.shadow,
      0.16 * 72,
      "round",
      2,
    ]);
    // The fill comes after the outline with the shadow switched off.
    expect(fills(clean)[0].state.shadowBlur).toBe(0);
    const boxed = draw(words, { ...applyCaptionPreset(style(), "boxed"), color });
    expect(boxed.find((c) => c.op === "fill")!.state.fillStyle).toBe(expected.box);
    expect(boxed.some((c) => c.op === "strokeText")).toBe(false);
  });

  it("draws a shadow without outline darker and wider", () => {
    const f = fills(draw([w("hey", 0, 1)], style({ preset: "clean", outline: "none" })))[0];
    expect([f.state.shadowColor, f.state.shadowBlur, f.state.shadowOffsetY]).toEqual(["rgba(0,0,0,0.85)", 0.14 * 72, 0.04 * 72]);
  });

  it("reads dark text by its luma", () => {
    expect([isDarkText("#0B0B0C"), isDarkText("#595959"), isDarkText("#5A5A5A"), isDarkText("black")]).toEqual([true, true, false, false]);
  });

  it("names an installed family cleaned of quotes, backslashes and control characters", () => {
    const font = { family: 'My "Odd"\\ Font\u0007', ass_family: "x", files: [], weights: [700], scale: 1.4 };
    expect(captionFontString(style({ font: "system", system_font: font, weight: 500 }), 108)).toBe('500 108.00px "My Odd Font", sans-serif');
    expect(captionFontString(style({ font: "mono" }), 72)).toBe("700 72.00px 'Overlay Mono', 'JetBrains Mono', monospace");
  });

  it("draws 'punch' at 1.5 times the size", () => {
    expect(fills(draw([w("big", 0, 1)], applyCaptionPreset(style(), "punch")))[0].state.font).toMatch(/^700 108\.00px /);
  });
});

const spoken = (id: string, words: CaptionWord[], fields: Partial<Clip> = {}) =>
  clip(id, { captions: { words, source: `/clips/${id}.mp4|10.00`, timing: 2 }, ...fields });

describe("rasterizeCaptions", () => {
  it("draws every frame of every captioned clip under its key, then the blank picture", async () => {
    const { make } = recordingCanvas();
    const sections = [
      section("A", [spoken("a", [w("hello", 0.5, 1), w("there.", 1, 1.5)]), clip("quiet")]),
      section("B", [spoken("b", [w("off", 0, 1)], { captions: { words: [w("off", 0, 1)], source: "", off: true } }), spoken("c", [w("bye", 2, 2.4)])]),
    ];
    const out = await rasterizeCaptions(sections, style({ preset: "pop" }), 720, 1280, make);
    expect(out.tracks).toEqual({
      s0_c0: {
        frames: [
          { png: "HELLO THERE.", start: 0.5, end: 1 },
          { png: "HELLO THERE.", start: 1, end: 2 },
        ],
      },
      s1_c1: { frames: [{ png: "BYE", start: 2, end: 2.9 }] },
    });
    expect(out.blank).toMatch(/^blank/);
  });

  it("keeps frames that overlap the trim whole and skips clips with none inside", async () => {
    const { make } = recordingCanvas();
    const words = [w("early", 0.2, 0.6), w("late", 0.6, 1.4)];
    const sections = [section("A", [spoken("a", words, { trim_start_secs: 0.9 }), spoken("b", words, { trim_start_secs: 5 })])];
    const out = await rasterizeCaptions(sections, style({ preset: "karaoke" }), 100, 100, make);
    // "early" lies before the trim and is blanked; "late" (midpoint 1.0) stays, its frame timed whole.
    expect(out.tracks).toEqual({ s0_c0: { frames: [{ png: "LATE", start: 0.6, end: 1.9 }] } });
  });

  it("makes nothing with captions off or no words, and fails without a drawing context", async () => {
    const sections = [section("A", [spoken("a", [w("hi", 0, 1)])])];
    const { make } = recordingCanvas();
    expect(await rasterizeCaptions(sections, style({ enabled: false }), 10, 10, make)).toEqual({ tracks: {}, blank: null });
    expect(await rasterizeCaptions([section("A", [clip("x")])], style(), 10, 10, make)).toEqual({ tracks: {}, blank: null });
    await expect(rasterizeCaptions(sections, style(), 10, 10, () => ({ canvas: {} as CanvasImageSource, ctx: null }))).rejects.toThrow(
      "Canvas 2D context unavailable",
    );
  });

  it("names tracks by the keys the render driver looks up", async () => {
    for (const c of keys.cases) {
      const { make } = recordingCanvas();
      const sections = c.sections.map((clips, i) =>
        section(`s${i}`, clips.map((speaks, j) => (speaks ? spoken(`c${i}_${j}`, [w("x", 0, 1)]) : clip(`c${i}_${j}`)))),
      );
      const out = await rasterizeCaptions(sections, style(), 10, 10, make);
      expect(Object.keys(out.tracks), c.what).toEqual(c.keys);
    }
  });

  it("puts the tracks and the blank into the render job", async () => {
    const sections = [section("A", [spoken("a", [w("hi", 0, 1)])])];
    const { make } = recordingCanvas();
    const config = await buildGenerateConfig(sections, settings({ captions: style() }), {
      ...noPictures,
      captions: (s, st) => rasterizeCaptions(s, st.captions, st.target_width, st.target_height, make),
    });
    expect(Object.keys(config.caption_tracks)).toEqual(["s0_c0"]);
    expect(config.caption_blank).toMatch(/^blank/);
  });
});
