import { render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { combinationCount } from "../project/derive";
import type { Section } from "../project/types";
import { FfmpegBadge, formula } from "./TopBar";

const section = (id: string, clips: number, variants = 0): Section => ({
  id,
  name: id,
  clips: Array.from({ length: clips }, (_, i) => ({ id: `${id}${i}`, path: `/${i}`, display_name: `${i}` })),
  text_variants: Array.from({ length: variants }, (_, i) => ({ id: `v${i}`, name: "", layers: [] })),
});

const f = (sections: Section[]) => formula({ sections, combinationCount: combinationCount(sections) });

beforeEach(() => setLocale("en"));

describe("formula", () => {
  it.each<[string, Section[], string]>([
    ["no sections", [], ""],
    ["one empty section", [section("a", 2), section("b", 0)], "2 × 0"],
    ["the product", [section("a", 2), section("b", 3, 2)], "2 × 6 = 12"],
    ["grouped digits", [section("a", 40), section("b", 40)], "40 × 40 = 1,600"],
  ])("%s", (_, sections, text) => expect(f(sections)).toBe(text));
});

describe("ffmpeg badge", () => {
  it.each([
    ["", null],
    ["not found", "FFmpeg not available"],
    ["unknown", "FFmpeg not available"],
    ["7.1", "FFmpeg 7.1 ready"],
  ])("%j", (version, title) => {
    const { container } = render(<FfmpegBadge version={version} />);
    if (title === null) expect(container.innerHTML).toBe("");
    else expect(screen.getByRole("img").getAttribute("title")).toBe(title);
  });
});
