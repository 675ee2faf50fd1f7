import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import type { Section } from "../project/types";
import { SplitEditor, splitNotice } from "./SplitEditor";
import type { SplitSource } from "./split";

const source: SplitSource = {
  id: "src",
  path: "/r/take.mp4",
  display_name: "take.mp4",
  info: { path: "/r/take.mp4", duration_secs: 20, width: 1080, height: 1920, fps: 25, codec: "h264", has_audio: true },
};
const sections: Section[] = [
  { id: "hook", name: "Hook", clips: [{ id: "c1", path: "/v/a.mp4", display_name: "a.mp4" }] },
  { id: "body", name: "Body", clips: [{ id: "c2", path: "/v/b.mp4", display_name: "b.mp4" }] },
];

let fake: FakePlatform;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  fake.handle("generate_thumbnail", ({ outputPath }) => outputPath);
  setPlatform(fake);
});

function open(onMake = vi.fn(), onCancel = vi.fn()) {
  render(<SplitEditor source={source} sections={sections} startSectionId="body" onCancel={onCancel} onMake={onMake} />);
  const strip = screen.getByTestId("split-strip");
  // 1000 px for 20 s: 50 px a second.
  strip.getBoundingClientRect = () => ({ left: 0, width: 1000, top: 0, height: 80, right: 1000, bottom: 80, x: 0, y: 0, toJSON: () => ({}) });
  const paint = (from: number, to: number) => {
    fireEvent.pointerDown(strip, { button: 0, clientX: from * 50 });
    fireEvent.pointerMove(window, { clientX: to * 50 });
    fireEvent.pointerUp(window, { clientX: to * 50 });
  };
  return { strip, paint, onMake, onCancel };
}

describe("the split editor", () => {
  it("paints with the chosen section's brush and makes the marked parts", async () => {
    const { paint, onMake } = open();
    expect((screen.getByRole("button", { name: "Mark a part first" }) as HTMLButtonElement).disabled).toBe(true);
    paint(2, 6); // Body brush, the section the user started from
    fireEvent.keyDown(window, { key: "1" }); // Hook brush
    paint(8, 12);
    paint(13, 15);
    expect(screen.getByTestId("split-summary").textContent).toBe("3 parts → 3 clips · videos 1 → 6");
    expect(screen.getAllByTestId("split-group").map((g) => g.textContent)).toEqual([
      expect.stringContaining("take Hook 1.mp40:08.0–0:12.0 · 4.0s"),
      expect.stringContaining("take Body 1.mp40:02.0–0:06.0 · 4.0s"),
    ]);
    expect(screen.getByText("Not marked · 10.0s left out")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Make 3 clips" }));
    expect(onMake.mock.calls[0][0].map((p: { section_id: string; start: number; end: number }) => [p.section_id, p.start, p.end])).toEqual([
      ["body", 2, 6],
      ["hook", 8, 12],
      ["hook", 13, 15],
    ]);
    await act(async () => {});
  });

  it("a click only selects; S splits the selected part at the playhead; Backspace deletes", async () => {
    const { paint, strip } = open();
    paint(2, 10);
    fireEvent.pointerDown(strip, { button: 0, clientX: 300 });
    fireEvent.pointerMove(window, { clientX: 302 });
    fireEvent.pointerUp(window, { clientX: 302 });
    expect(screen.getAllByTestId("split-part")).toHaveLength(1);
    expect(screen.getByRole("button", { name: "Done editing" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "s" });
    expect(screen.getAllByTestId("split-part")).toHaveLength(2);
    expect(screen.getByTestId("split-panel").textContent).toContain("Body 2");
    fireEvent.keyDown(window, { key: "Backspace" });
    expect(screen.getAllByTestId("split-part")).toHaveLength(1);
    await act(async () => {});
  });

  it("a new section takes the brush and is marked NEW; leaving with parts asks first", async () => {
    const { paint, onCancel } = open();
    fireEvent.click(screen.getByRole("button", { name: "New section" }));
    const field = screen.getByPlaceholderText("Section 3");
    fireEvent.submit(field.closest("form")!);
    paint(0, 4);
    expect(screen.getByTestId("split-panel").textContent).toContain("Section 3NEW1 clip");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.getByRole("alertdialog", { name: "Discard the marked parts?" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Keep marking" }));
    expect(onCancel).not.toHaveBeenCalled();
    // Escape in the question answers it and leaves the editor open.
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    fireEvent.click(screen.getByRole("button", { name: "Discard" }));
    expect(onCancel).toHaveBeenCalledTimes(1);
    await act(async () => {});
  });

  it("asks for the 40 filmstrip frames one after the other", async () => {
    open();
    await act(async () => {
      for (let i = 0; i < 100; i++) await Promise.resolve();
    });
    const calls = fake.calls("generate_thumbnail");
    expect(calls).toHaveLength(40);
    expect(calls[0].args).toMatchObject({ videoPath: "/r/take.mp4", outputPath: "/tmp/montavo_thumbnails/split_src_0.jpg", atSecs: 0.25 });
  });

  it("the notice lists the sections as the language joins them", () => {
    expect(splitNotice({ clipIds: ["a", "b", "c"], sectionNames: ["Hook", "Body", "CTA"] })).toBe("3 clips added to Hook, Body, and CTA");
    setLocale("pt-BR");
    expect(splitNotice({ clipIds: ["a"], sectionNames: ["Hook"] })).toBe("1 clipe adicionado a Hook");
  });
});
