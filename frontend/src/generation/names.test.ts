import { describe, expect, it } from "vitest";
import table from "../../../native/tests/data/output_names.json";
import type { PlannedCombination } from "../plan/records";
import type { Section } from "../project/types";
import { fileNamer, fileStem, planFileNames, sanitizeVariantName, trackFileName } from "./names";

type Case = { what: string; config: { naming_pattern: string; sections: Section[]; plan: PlannedCombination[] }; names: string[] };

describe("output names shared with the native render", () => {
  it.each((table as unknown as { cases: Case[] }).cases.map((c) => [c.what, c] as const))("%s", (_, c) => {
    expect(planFileNames(c.config.naming_pattern, c.config.plan, c.config.sections)).toEqual(c.names);
  });
});

describe("name parts", () => {
  it.each([
    ["clip.take2.mov", "clip.take2"],
    ["/x/.hidden", ".hidden"],
    ["/", ""],
    ["", ""],
    ["/music/dir/", "dir"],
    ["/music/..", ""],
    ["/a/b/.", "b"],
  ])("fileStem(%j) = %j", (p, s) => expect(fileStem(p)).toBe(s));

  it("keeps the whole text as file name when there is no last component", () => {
    expect(trackFileName("/music/track.mp3")).toBe("track.mp3");
    expect(trackFileName("/music/..")).toBe("/music/..");
  });

  it("cleans variant names to safe characters", () => {
    expect(sanitizeVariantName("Big Title!")).toBe("BigTitle");
    expect(sanitizeVariantName("日本 🎬")).toBe("Variant");
    expect(sanitizeVariantName("a_b-c.d/e")).toBe("a_b-cde");
  });

  it("pads the index to four digits and no further", () => {
    const combo: PlannedCombination = { slots: [], transitions: [], transition_secs: [], music: [] };
    const name = fileNamer("{index}", []);
    expect(name(combo, 0)).toBe("0001.mp4");
    expect(name(combo, 9999)).toBe("10000.mp4");
    expect(name(combo, 12344)).toBe("12345.mp4");
  });
});

describe("one namer over a whole plan", () => {
  it("names every combination as a namer made for it alone does", () => {
    const v = (...names: string[]) => names.map((name, i) => ({ id: `${name}${i}`, name, layers: [] }));
    const sections = [
      {
        name: "Hook",
        text_variants: v("Top", "Bottom"),
        clips: [
          { display_name: "a.mp4", text_variants: v("One", "Two", "Three") },
          { display_name: "b.mov", text_variants: [] },
        ],
      },
      { name: "Body", text_variants: [], clips: [{ display_name: "c.mp4", text_variants: v("X", "Y") }] },
    ] as unknown as Section[];
    const treatment = { zoom: null, mirror: false, pitch_semitones: 0, caption_offset_y: 0, caption_scale: 1 };
    const picks: [number, number | null, number | null][] = [
      [0, 0, null], [0, null, 0], [0, 1, 1], [0, 2, null], [1, null, null], [1, null, 1], [0, null, null], [5, 1, 0],
    ];
    const plan: PlannedCombination[] = picks.flatMap(([clip_idx, variant_idx, section_variant_idx], i) =>
      [null, 0, 1, 7].map((body) => ({
        slots: [
          { clip_idx, variant_idx, section_variant_idx, treatment },
          { clip_idx: 0, variant_idx: body, section_variant_idx: null, treatment },
        ],
        transitions: ["cut"],
        transition_secs: [0],
        music: [{ group_idx: 0, track: ["/m/Summer Beat.mp3", "/m/.hidden", "/m/x.y.wav"][i % 3], start: null }],
      })),
    );
    for (const pattern of ["{sections}_{variant}_{track}_{index}", "{variant}", "{sections}.mov"]) {
      const name = fileNamer(pattern, sections);
      const reused = plan.map((c, i) => name(c, i));
      expect(reused).toEqual(plan.map((c, i) => fileNamer(pattern, sections)(c, i)));
      expect(new Set(reused).size).toBeGreaterThan(plan.length / 2);
    }
  });
});
