import { act, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { board, clip, group, section, settings, variants } from "../plan/fixtures";
import { combinationCount } from "../project/derive";
import type { Section, Settings } from "../project/types";
import { laneSummary } from "../board/AudioLane";
import { BottomBar, CountBreakdown } from "./BottomBar";
import { createGeneration, useGeneration } from "./generation";
import { setPlatform } from "../platform";
import { createFakePlatform } from "../platform/fake";

beforeEach(() => setLocale("en"));

function Bar({ sections, s, core: given }: { sections: Section[]; s: Settings; core?: ReturnType<typeof createGeneration> }) {
  const [core] = useState(() => given ?? createGeneration());
  const g = useGeneration(core);
  return (
    <BottomBar
      sections={sections}
      settings={s}
      count={combinationCount(sections)}
      generation={g}
      onGenerate={() => {}}
      onViewVideos={() => {}}
      onOpenFolder={() => {}}
      onExportCsv={() => {}}
      onOpenSettings={() => {}}
    />
  );
}

const generate = () => screen.getByTestId("generate") as HTMLButtonElement;

describe("bottom bar", () => {
  it("enables Generate only with combinations and an {index} in the pattern", () => {
    const { unmount } = render(<Bar sections={board(2, 3)} s={settings()} />);
    expect(screen.getByTestId("combination-count").textContent).toBe("6");
    expect(screen.getByText("combinations ready")).toBeTruthy();
    expect(generate().disabled).toBe(false);
    unmount();
    const { unmount: u2 } = render(<Bar sections={board(2, 3)} s={settings({ naming_pattern: "video.mp4" })} />);
    expect(generate().disabled).toBe(true);
    u2();
    render(<Bar sections={[...board(2), section("e", [])]} s={settings({ output_dir: "" })} />);
    expect(screen.getByText("Add clips to every section to generate")).toBeTruthy();
    expect(screen.getByText("no output folder")).toBeTruthy();
    expect(generate().disabled).toBe(true);
  });

  it("breaks the count down per section and clip with its notes", () => {
    const s = [
      section("Hook", [clip("a", { text_variants: variants("x", "y", "z"), text_mode: "shuffle" }), clip("b", { text_variants: variants("p", "q") })], {
        exit_transition: { kind: "crossfade", secs: 0.4 },
      }),
      section("Body", [clip("c")]),
    ];
    render(<CountBreakdown sections={s} settings={settings()} count={combinationCount(s)} />);
    const box = screen.getByTestId("count-breakdown");
    expect(box.textContent).toContain("⤨ 3 → 1");
    expect(box.textContent).toContain("×2 → 2");
    expect(box.textContent).toContain("3 × 1");
    expect(box.textContent).toContain(
      "Shuffled captions are picked per video and don't add combinations. Each video is up to 0.40s shorter from transitions.",
    );
  });

  it("sums the lane: transitions, music and sounds", () => {
    const s = board(1, 1, 1).map((x, i) => (i === 0 ? { ...x, exit_transition: { kind: "wipe" as const, secs: 0.3 } } : x));
    expect(laneSummary(s, settings())).toBe("1 transition · No music: every video plays its clips' own sound.");
    const random = settings({ uniqueness: { ...settings().uniqueness, enabled: true }, transitions: { ...settings().transitions, mode: "random" } });
    expect(laneSummary(s, random).startsWith("random transitions · ")).toBe(true);
    const music = settings({ audio_groups: [group("g", "s1", "s1", [])] });
    expect(laneSummary(s, music, true)).toBe("1 transition · 1 music group · s0, s2: clip sound only");
    expect(laneSummary(s, music, false)).toBe("1 transition · 1 music group");
  });
});

describe("bottom bar result", () => {
  it("groups the numbers it puts into its texts", async () => {
    const fake = createFakePlatform();
    setPlatform(fake);
    fake.handle("generate_combinations", () => ({
      total_generated: 1197, total_combinations: 5000, output_dir: "/out", cancelled: false,
      records: [{ filename: "video_0004.mp4", filepath: "/out/video_0004.mp4", sections: [] }], failed_count: 3, errors: ["boom"], remaining_count: 3800,
    }));
    const core = createGeneration();
    const sections = board(1);
    render(<Bar sections={sections} s={settings()} core={core} />);
    await act(() => core.generate(sections, settings()));
    expect(screen.getByTestId("result-chip").textContent).toBe("Generated 1,197 of 5,000 videos (3 failed)");
  });
});
