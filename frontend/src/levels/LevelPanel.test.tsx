import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { createProjectModel, useProjectModel, type ProjectModelCore } from "../project/projectModel";
import type { Section } from "../project/types";
import { LevelPanel } from "./LevelPanel";

let fake: FakePlatform;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
});

function Harness({ core }: { core: ProjectModelCore }) {
  const m = useProjectModel(core);
  return <LevelPanel section={m.sections[0]} model={m} />;
}

const info = { path: "", duration_secs: 2, width: 1, height: 1, fps: 25, codec: "h264", has_audio: true };
function setup(answers: (number | null)[][] | "fail") {
  fake.handle("measure_loudness", (a) => {
    if (answers === "fail") throw "Loudness measurement failed: no ffmpeg";
    const next = answers.shift()!;
    expect(next).toHaveLength((a.items as unknown[]).length);
    return next;
  });
  const core = createProjectModel();
  const section: Section = {
    id: "s",
    name: "Hook",
    clips: [
      { id: "a", path: "/a.mp4", display_name: "a.mp4", info, clip_volume: 150 },
      { id: "b", path: "/b.mp4", display_name: "b.mp4", info },
      { id: "c", path: "/c.mp4", display_name: "c.mp4", info: { ...info, has_audio: false } },
    ],
  };
  core.setSections([section]);
  render(<Harness core={core} />);
  return core;
}
const lufsTexts = () => screen.getAllByTestId("level-lufs").map((e) => e.textContent);
const ownTexts = () => screen.getAllByTestId("level-own").map((e) => e.textContent);

describe("level panel", () => {
  it("measures on opening, evens out, and Undo restores the levels", async () => {
    const core = setup([[-22, -16]]);
    await waitFor(() => expect(lufsTexts()).toEqual(["−18.5 LUFS", "−16.0 LUFS", "no sound"]));
    await waitFor(() => expect(screen.getByTestId("level-status").textContent).toBe("white mark = even level"));
    fireEvent.click(screen.getByText("Even out"));
    await waitFor(() => expect(screen.getByTestId("level-message").textContent).toBe("1 clip level setUndo"));
    expect(ownTexts()).toEqual(["200%", "100%", "100%"]);
    expect(fake.calls("measure_loudness")).toHaveLength(1);
    fireEvent.click(screen.getByText("Undo"));
    expect(core.getState().sections[0].clips.map((c) => c.clip_volume ?? null)).toEqual([150, null, null]);
    expect(screen.queryByTestId("level-message")).toBeNull();
  });

  it("says when all is even already, and when a clip hit the maximum", async () => {
    setup([[-16, -16]]);
    await waitFor(() => expect(lufsTexts()[1]).toBe("−16.0 LUFS"));
    // −16 at 150 % is −12.5 as it plays; evening out brings it to 100 %.
    fireEvent.click(screen.getByText("Even out"));
    await waitFor(() => expect(screen.getByTestId("level-message").textContent).toBe("1 clip level setUndo"));
    fireEvent.click(screen.getByText("Even out"));
    await waitFor(() => expect(screen.getByTestId("level-message").textContent).toBe("already even"));
    fireEvent.change(screen.getByLabelText("Section"), { target: { value: "0" } });
    expect(screen.queryByTestId("level-message")).toBeNull();
    fireEvent.click(screen.getByText("Even out"));
    await waitFor(() => expect(screen.getByTestId("level-message").textContent).toBe("set · one clip hit the 200% maxUndo"));
  });

  it("shows the failure and does not retry the same clips", async () => {
    const core = setup("fail");
    await waitFor(() => expect(screen.getByTestId("level-status").textContent).toBe("white mark = even level"));
    expect(lufsTexts()).toEqual(["…", "…", "no sound"]);
    fireEvent.click(screen.getByText("Even out"));
    await waitFor(() => expect(screen.getByTestId("level-message").textContent).toBe("couldn't measure the clips"));
    expect(fake.calls("measure_loudness")).toHaveLength(2);
    // A new clip makes a new set, which is tried.
    act(() => core.setSections((ss) => [{ ...ss[0], clips: [...ss[0].clips, { id: "d", path: "/d.mp4", display_name: "d.mp4" }] }]));
    await waitFor(() => expect(fake.calls("measure_loudness")).toHaveLength(3));
  });

  it("Reset all puts the section and every clip back to 100 %", async () => {
    const core = setup([[-16, -16]]);
    await waitFor(() => expect(lufsTexts()[0]).not.toBe("…"));
    fireEvent.change(screen.getByLabelText("Level of b.mp4"), { target: { value: "35" } });
    fireEvent.change(screen.getByLabelText("Section"), { target: { value: "60" } });
    fireEvent.click(screen.getByText("Reset all"));
    const s = core.getState().sections[0];
    expect([s.clip_volume, ...s.clips.map((c) => c.clip_volume ?? null)]).toEqual([100, null, null, null]);
  });
});
