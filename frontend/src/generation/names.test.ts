import { describe, expect, it } from "vitest";
import table from "../../../native/tests/data/output_names.json";
import type { PlannedCombination } from "../plan/records";
import type { Section } from "../project/types";
import { fileStem, planFileNames, previewFileName, sanitizeVariantName, trackFileName } from "./names";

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
    expect(previewFileName("{index}", combo, 0, [])).toBe("0001.mp4");
    expect(previewFileName("{index}", combo, 9999, [])).toBe("10000.mp4");
    expect(previewFileName("{index}", combo, 12344, [])).toBe("12345.mp4");
  });
});
