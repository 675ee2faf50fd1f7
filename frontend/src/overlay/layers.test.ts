// @ts-expect-error: the tests run in Node, whose types the app leaves out
import { readFileSync } from "node:fs";
import { beforeEach, describe, expect, it } from "vitest";
import table from "../../../native/tests/data/overlay_keys.json";
import type { SystemFontFamily, TextLayer } from "../project/types";
import {
  OVERLAY_FAMILIES,
  RECENT_COLORS_KEY,
  addRecentColor,
  dragPosition,
  duplicateVariant,
  layerFontString,
  newTextLayer,
  newVariant,
  overlayFont,
  readRecentColors,
  stageSize,
  thumbnailBarTop,
  thumbnailWidth,
} from "./layers";
import { cleanFamilyName } from "./text";

const family = (name: string, scale = 1.2): SystemFontFamily => ({
  family: name,
  ass_family: name,
  files: ["/usr/share/fonts/x.ttf"],
  weights: [400, 700],
  scale,
});

// The style sheet as text (CSS imports are otherwise handled as styles).
const css: string = readFileSync("src/styles/overlay-fonts.css", "utf8");

describe("layer and variant factories", () => {
  it("makes a default layer with a fresh base-36 id and the hook text", () => {
    const a = newTextLayer();
    const b = newTextLayer("Hi", { y: 60, size: 56, weight: 500 });
    expect(a).toMatchObject({ text: "Your hook goes here", font: "grotesk", weight: 700, align: "center", size: 84, x: 50, y: 22 });
    expect(a).toMatchObject({ rotation: 0, color: "#FFFFFF", opacity: 100, tracking: -2, shadow: true, stroke: false, box: false, system_font: null });
    expect(b).toMatchObject({ text: "Hi", y: 60, size: 56, weight: 500, x: 50 });
    expect(a.id).toMatch(/^layer_[0-9a-z]+$/);
    expect(a.id).not.toBe(b.id);
  });

  it("names variants by number and gives them one default layer unless layers are given", () => {
    const v = newVariant(3);
    expect(v.id).toMatch(/^variant_[0-9a-z]+$/);
    expect(v.name).toBe("Variant 3");
    expect(v.layers).toHaveLength(1);
    const l = newTextLayer("x");
    expect(newVariant(1, [l]).layers).toEqual([l]);
  });

  it("duplicates a variant with new ids for it and every layer, sharing nothing", () => {
    const v = newVariant(1, [newTextLayer("a", { font: "system", system_font: family("DejaVu Sans") }), newTextLayer("b")]);
    const copy = duplicateVariant(v, 2);
    expect(copy.name).toBe("Variant 2");
    expect(copy.id).not.toBe(v.id);
    expect(copy.layers.map((l) => l.text)).toEqual(["a", "b"]);
    copy.layers.forEach((l, i) => expect(l.id).not.toBe(v.layers[i].id));
    copy.layers[0].system_font!.files.push("/other.ttf");
    expect(v.layers[0].system_font!.files).toHaveLength(1);
  });
});

describe("overlayFont", () => {
  const layer = (fields: Partial<TextLayer>) => newTextLayer("x", fields);

  it.each([
    ["grotesk", "'Overlay Grotesk', 'Space Grotesk', sans-serif", 1.43],
    ["mono", "'Overlay Mono', 'JetBrains Mono', monospace", 1.32],
    ["serif", "'Overlay Serif', Georgia, serif", 1.49],
    ["sans", "'Overlay Sans', Inter, Helvetica, sans-serif", 1.43],
    ["comic", "'Overlay Grotesk', 'Space Grotesk', sans-serif", 1.43],
    ["system", "'Overlay Grotesk', 'Space Grotesk', sans-serif", 1.43],
  ])("%s draws with %s at line factor %d", (font, css, lineFactor) => {
    expect(overlayFont(layer({ font: font as TextLayer["font"] }))).toEqual({ css, lineFactor });
  });

  it("puts an installed family first, in quotes, with its own line factor", () => {
    const f = overlayFont(layer({ font: "system", system_font: family('My "Big" Font', 1.17) }));
    expect(f).toEqual({ css: `"My Big Font", 'Overlay Grotesk', 'Space Grotesk', sans-serif`, lineFactor: 1.17 });
  });

  it("keeps a family name's own characters but drops what breaks a CSS string", () => {
    expect(cleanFamilyName("O'Neil Sans")).toBe("O'Neil Sans");
    expect(cleanFamilyName('Back\\slash "Q"\n\u0007Tab\tEnd\u007f')).toBe("Backslash QTabEnd");
  });

  it("writes the size with two decimals between the weight and the list", () => {
    expect(layerFontString(layer({ weight: 500, font: "mono" }), 56)).toBe("500 56.00px 'Overlay Mono', 'JetBrains Mono', monospace");
  });

  it("names the faces the page declares from the files the render uses", () => {
    for (const f of (table as unknown as { fonts: { id: string; face: string; line_factor: number; files: string[] }[] }).fonts) {
      const family = OVERLAY_FAMILIES.find((x) => x.id === f.id)!;
      expect(family.css.startsWith(`'${f.face}'`)).toBe(true);
      expect(family.lineFactor).toBe(f.line_factor);
      for (const [i, file] of f.files.entries()) {
        const weight = [400, 500, 700][i];
        const face = new RegExp(`font-family: "${f.face}";[^}]*font-weight: ${weight};[^}]*/${file}"`);
        expect(css).toMatch(face);
      }
    }
  });
});

describe("recent colours", () => {
  beforeEach(() => localStorage.clear());

  it("reads only six-digit colours, normalised, at most five, and nothing from bad data", () => {
    localStorage.setItem(RECENT_COLORS_KEY, JSON.stringify([" ff00aa ", "#abcdef", "red", 7, "#12345", "111111", "222222", "333333", "444444"]));
    expect(readRecentColors()).toEqual(["#FF00AA", "#ABCDEF", "#111111", "#222222", "#333333"]);
    localStorage.setItem(RECENT_COLORS_KEY, "{not json");
    expect(readRecentColors()).toEqual([]);
    localStorage.setItem(RECENT_COLORS_KEY, '{"a": 1}');
    expect(readRecentColors()).toEqual([]);
  });

  it("keeps one entry of a colour added twice, at the front, and pushes out the oldest past five", () => {
    for (const c of ["#111111", "#222222", "#333333", "#444444", "#555555"]) addRecentColor(c);
    addRecentColor("333333");
    expect(readRecentColors()).toEqual(["#333333", "#555555", "#444444", "#222222", "#111111"]);
    addRecentColor("#666666");
    expect(readRecentColors()).toEqual(["#666666", "#333333", "#555555", "#444444", "#222222"]);
    addRecentColor("blue");
    expect(readRecentColors()[0]).toBe("#666666");
  });
});

describe("dialog geometry", () => {
  it.each([
    // area, output → stage
    [[1400, 900], [1080, 1920], { width: 360, height: 640 }],
    [[600, 500], [1080, 1920], { width: 235, height: 418 }],
    [[500, 900], [1920, 1080], { width: 448, height: 252 }],
    [[1400, 900], [1080, 1080], { width: 640, height: 640 }],
    [[40, 60], [1080, 1920], { width: 0, height: 0 }],
  ])("stage in %j for %j is %j", ([aw, ah], [W, H], size) => {
    expect(stageSize(aw, ah, W, H)).toEqual(size);
  });

  it.each([
    [1080, 1920, 25],
    [720, 1280, 25],
    [1920, 1080, 78],
    [1080, 1080, 44],
    [1080, 4000, 24],
  ])("thumbnail of %d×%d is %d wide", (W, H, w) => expect(thumbnailWidth(W, H)).toBe(w));

  it("keeps thumbnail bars inside 6–88 %", () => {
    expect([0, 6, 50, 88, 98].map(thumbnailBarTop)).toEqual([6, 6, 50, 88, 88]);
  });

  it.each([
    [{ x: 50, y: 22 }, 36, -22, { x: 60, y: 18.6 }],
    [{ x: 50, y: 22 }, 1000, -1000, { x: 98, y: 2 }],
    [{ x: 50, y: 22 }, -1000, 5000, { x: 2, y: 98 }],
    [{ x: 10, y: 10 }, 0.5, 0.31, { x: 10.1, y: 10 }],
    [{ x: 10, y: 10 }, 1.8, -3.2, { x: 10.5, y: 9.5 }],
  ])("dragging from %j by (%d, %d) lands at %j", (start, dx, dy, end) => {
    expect(dragPosition(start, dx, dy, { width: 360, height: 640 })).toEqual(end);
  });
});
