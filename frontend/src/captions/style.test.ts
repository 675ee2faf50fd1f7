import { describe, expect, it } from "vitest";
import { defaultCaptionSettings } from "../project/defaults";
import { applyCaptionPreset, chunkingLabel, normalizeCaptionStyle, positionLabel, previewLoop, snapCaptionPosition } from "./style";

describe("caption style", () => {
  it.each([
    [47, 40, { x: 50, y: 40 }],
    [46, 70, { x: 46, y: 72 }],
    [30, 97.3, { x: 30, y: 95 }],
    [53.9, 49.6, { x: 50, y: 52 }],
    [54, 24.6, { x: 54, y: 24.5 }],
    [2, 1, { x: 5, y: 5 }],
    [33.26, 60.74, { x: 33.5, y: 60.5 }],
  ])("snaps a place dragged to (%s, %s)", (x, y, expected) => {
    expect(snapCaptionPosition(x, y)).toEqual(expected);
  });

  it("applies a preset's look and keeps the switch, place, chunking and model", () => {
    const mine = { ...defaultCaptionSettings(), enabled: true, x: 33, y: 40, chunking: "sentence" as const, model: "accurate" as const, font: "system" as const, system_font: { family: "F", ass_family: "F", files: [], weights: [700], scale: 1 } };
    const boxed = applyCaptionPreset(mine, "boxed");
    expect(boxed).toEqual({ ...mine, preset: "boxed", font: "sans", system_font: null, outline: "none", shadow: false, uppercase: false });
  });

  it.each([
    [{ color: "#ffd84d" }, { color: "#FFD84D" }],
    [{ color: "white" }, { color: "#FFFFFF" }],
    [{ font: "system" }, { font: "grotesk", system_font: null }],
    [{ preset: "karaoke" }, { preset: "karaoke", outline: "none", shadow: true }],
  ])("normalises a stored style %j", (stored, expected) => {
    expect(normalizeCaptionStyle(stored)).toMatchObject(expected);
  });

  it("names the place by its position preset, or Custom half a percent away", () => {
    const d = defaultCaptionSettings();
    expect(positionLabel(d)).toBe("Bottom");
    expect(positionLabel({ ...d, y: 72.4 })).toBe("Bottom");
    expect(positionLabel({ ...d, y: 72.5 })).toBe("Custom");
    expect(positionLabel({ ...d, position: "top", y: 22, x: 49.6 })).toBe("Top");
    expect(chunkingLabel({ ...d, preset: "punch", chunking: "sentence" })).toBe(chunkingLabel({ ...d, chunking: "one" }));
  });

  it("loops the preview over the clip's words, 0.5 s to 12 s, or the sample's 4.2 s", () => {
    expect(previewLoop(null)).toEqual({ from: 0, length: 4.2 });
    expect(previewLoop([{ text: "a", start: 0.1, end: 0.2 }])).toEqual({ from: 0, length: expect.closeTo(0.9, 9) });
    expect(previewLoop([{ text: "a", start: 5, end: 30 }])).toEqual({ from: 4.85, length: 12 });
  });
});
