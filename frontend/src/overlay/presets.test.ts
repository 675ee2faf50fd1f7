import { describe, expect, it } from "vitest";
import { fittedSize, lineLimit, overlayPresets, parseLayer, parseVariants, wrapText } from "./presets";

const portrait = { width: 1080, height: 1920 };
const landscape = { width: 1920, height: 1080 };
const long = "Stop scrolling because this one simple morning habit changes everything you thought about focus";

describe("fitting text to the frame", () => {
  it.each([
    [84, portrait, 19],
    [72, portrait, 23],
    [64, portrait, 25],
    [56, portrait, 29],
    [84, landscape, 35],
    [220, portrait, 7],
    [400, portrait, 6],
  ])("size %d on %j allows %d characters a line", (size, frame, n) => expect(lineLimit(size, frame)).toBe(n));

  it.each([
    ["short stays", "Buy now", "Buy now"],
    ["own breaks stay", "one two three four five six seven\neight", "one two three four five six seven\neight"],
    ["greedy packing", "the quick brown fox jumps over the lazy dog", "the quick brown fox\njumps over the lazy\ndog"],
    ["a long word stands alone", "a supercalifragilisticexpialidocious b", "a\nsupercalifragilisticexpialidocious\nb"],
  ])("wrap at 84 on portrait: %s", (_, text, wrapped) => expect(wrapText(text, 84, portrait)).toBe(wrapped));

  it("shrinks a long line step by step until it fits three lines, never below 56", () => {
    expect(wrapText(long, 72, portrait).split("\n").length).toBeGreaterThan(3);
    expect(fittedSize(long, 84, portrait)).toBe(56);
    expect(fittedSize("the quick brown fox jumps over the lazy dog today", 84, portrait)).toBe(84);
    expect(fittedSize("the quick brown fox jumps over the lazy dog in the park again", 84, portrait)).toBe(72);
    expect(fittedSize(long, 40, portrait)).toBe(40);
  });
});

describe("parseLayer", () => {
  it("completes a layer from its preset and shrinks and wraps a long single line", () => {
    const r = parseLayer({ text: long, preset: "hook_top" }, "layer", portrait);
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.value).toMatchObject({ y: 18, size: 56, weight: 700, shadow: true, font: "grotesk" });
    expect(r.value.text.split("\n").every((l) => l.length <= 29)).toBe(true);
    expect(r.value.text.split("\n").length).toBe(4);
    expect(r.value.id).toMatch(/^layer_/);
  });

  it("keeps a given size and the preset's look, and never touches text with its own breaks", () => {
    const badge = parseLayer({ text: "−50% today only", preset: "price_badge", size: 40 }, "l", portrait);
    expect(badge).toMatchObject({ ok: true, value: { size: 40, rotation: -6, color: "#FFD84D", x: 76, y: 14, stroke: true, shadow: false } });
    const broken = parseLayer({ text: `${long}\nsecond`, preset: "hook_top" }, "l", portrait);
    expect(broken).toMatchObject({ ok: true, value: { size: 84, text: `${long}\nsecond` } });
    const unwrapped = parseLayer({ text: long, preset: "hook_top", wrap: false }, "l", portrait);
    expect(unwrapped).toMatchObject({ ok: true, value: { size: 84, text: long } });
  });

  it("sets every checked field and leaves odd extras out", () => {
    const r = parseLayer(
      { text: "x", x: 0, y: 100, size: 24, rotation: -45, opacity: 10, tracking: 20, color: "#ff00aa", font: "serif", weight: 400, align: "right", shadow: false, stroke: true, box: true, id: "mine", extra: 1 },
      "l",
      portrait,
    );
    expect(r.ok && r.value).toMatchObject({ x: 0, y: 100, size: 24, rotation: -45, opacity: 10, tracking: 20, color: "#FF00AA", font: "serif", weight: 400, align: "right", shadow: false, stroke: true, box: true });
    expect(r.ok && r.value.id).not.toBe("mine");
    expect(r.ok && "extra" in r.value).toBe(false);
  });

  it.each([
    ["not an object", 5, "variants[0].layers[1]: a layer must be an object."],
    ["a list", [], "variants[0].layers[1]: a layer must be an object."],
    ["no text", { size: 40 }, "variants[0].layers[1]: missing `text`."],
    ["unknown preset", { text: "a", preset: "banner" }, "variants[0].layers[1].preset must be one of"],
    ["x out of range", { text: "a", x: 101 }, "variants[0].layers[1].x "],
    ["size too small", { text: "a", size: 20 }, "variants[0].layers[1].size "],
    ["rotation as text", { text: "a", rotation: "10" }, "variants[0].layers[1].rotation "],
    ["opacity too low", { text: "a", opacity: 5 }, "variants[0].layers[1].opacity "],
    ["tracking too wide", { text: "a", tracking: -9 }, "variants[0].layers[1].tracking "],
    ["colour word", { text: "a", color: "yellow" }, 'variants[0].layers[1].color must be "#RRGGBB".'],
    ["short colour", { text: "a", color: "#FFF" }, 'variants[0].layers[1].color must be "#RRGGBB".'],
    ["system font", { text: "a", font: "system" }, "variants[0].layers[1].font "],
    ["odd weight", { text: "a", weight: 600 }, "variants[0].layers[1].weight must be 400, 500 or 700."],
    ["odd alignment", { text: "a", align: "justify" }, "variants[0].layers[1].align "],
  ])("refuses %s", (_, raw, error) => {
    const r = parseLayer(raw, "variants[0].layers[1]", portrait);
    expect(r.ok).toBe(false);
    if (!r.ok) expect(r.error.startsWith(error)).toBe(true);
  });
});

describe("parseVariants", () => {
  it("makes one variant from a lone text item and names the rest", () => {
    const r = parseVariants([{ text: "Hook" }, { name: "  Offer  ", layers: [{ text: "a" }, { text: "b", preset: "cta_bottom" }] }, { name: " ", layers: [] }], "variants", portrait);
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.value.map((v) => [v.name, v.layers.map((l) => l.text)])).toEqual([
      ["Variant 1", ["Hook"]],
      ["Offer", ["a", "b"]],
      ["Variant 3", []],
    ]);
    expect(r.value[1].layers[1]).toMatchObject({ box: true, y: 78 });
    expect(new Set(r.value.map((v) => v.id)).size).toBe(3);
  });

  it.each([
    ["not a list", { text: "a" }, "variants: `variants` must be a list."],
    ["an item without layers or text", [{ text: "a" }, { name: "b" }], "variants[1]: give `layers` (or `text` for one layer)."],
    ["a bad layer deep inside", [{ layers: [{ text: "a" }, { text: "b", color: "red" }] }], 'variants[0].layers[1].color must be "#RRGGBB".'],
  ])("refuses %s", (_, raw, error) => expect(parseVariants(raw, "variants", portrait)).toEqual({ ok: false, error }));
});

describe("overlayPresets", () => {
  it("lists the five presets in order", () => {
    expect(overlayPresets.map((p) => p.id)).toEqual(["hook_top", "hook_box", "lower_third", "price_badge", "cta_bottom"]);
  });
});
