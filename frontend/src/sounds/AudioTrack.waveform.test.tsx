import { fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform } from "../platform/fake";
import { soundDefaults } from "../project/defaults";
import { createProjectModel, useProjectModel, type ProjectModelCore } from "../project/projectModel";
import type { Sound } from "../project/types";
import { AudioTrack } from "./AudioTrack";

// Audio cannot be decoded here: only the first take has peaks, and they are loud throughout.
vi.mock("./player", async (original) => ({
  ...(await original<typeof import("./player")>()),
  peaksOf: (path: string) => (path === "/a/first.m4a" ? Array.from({ length: 500 }, () => 1) : null),
}));

beforeEach(() => {
  setLocale("en");
  setPlatform(createFakePlatform());
});

function Harness({ core }: { core: ProjectModelCore }) {
  return <AudioTrack model={useProjectModel(core)} sectionId="s1" projectId="p1" onClose={() => {}} />;
}

describe("the Audio track's waveform", () => {
  it("draws the first take of a sound whose take index is out of range", () => {
    const core = createProjectModel();
    const takes = [{ path: "/a/first.m4a", secs: 6 }, { path: "/a/second.m4a", secs: 6 }];
    const vo = { ...soundDefaults(), id: "vo", name: "vo", kind: "recording", takes, take: 7, duration_secs: 4 } as Sound;
    const info = { path: "/v/a.mp4", duration_secs: 8, width: 1080, height: 1920, fps: 30, codec: "h264", has_audio: true };
    core.setSections([{ id: "s1", name: "Hook", clips: [{ id: "a", path: "/v/a.mp4", display_name: "a.mp4", info }], sounds: [vo] }]);
    render(<Harness core={core} />);
    const bars = [...screen.getByTestId("sound-block").querySelectorAll("rect")].map((r) => Number(r.getAttribute("height")));
    expect(bars.length).toBeGreaterThan(10);
    // Full height everywhere: the decoded peaks, not the placeholder drawn while a take has none.
    expect(new Set(bars)).toEqual(new Set([22]));

    // The take list ticks the take that plays, not the index that points nowhere.
    fireEvent.pointerDown(screen.getByTestId("sound-block"), { button: 0, clientX: 10 });
    fireEvent.pointerUp(window);
    const ticked = screen.getAllByRole("button", { name: /Take \d/ }).filter((b) => b.textContent?.includes("✓"));
    expect(ticked.map((b) => b.textContent)).toEqual([expect.stringContaining("Take 1")]);
  });
});
