import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { createProjectModel, useProjectModel, type ProjectModelCore } from "../project/projectModel";
import { THUMBNAIL_DIR } from "../project/thumbnails";
import type { Section } from "../project/types";
import { TooltipProvider } from "../ui/Tooltip";
import { Board } from "./Board";
import { newAudioGroup } from "../project/defaults";

let fake: FakePlatform;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
  fake.handle("get_clip_info", ({ path }) => {
    if (String(path).includes("broken")) throw "ffprobe failed: Invalid data found when processing input";
    return { path, duration_secs: 65.4, width: 720, height: 1280, fps: 30, codec: "h264", has_audio: true };
  });
  fake.handle("generate_thumbnail", ({ outputPath }) => outputPath);
});

function Harness({ core, opened }: { core: ProjectModelCore; opened?: string[] }) {
  const m = useProjectModel(core);
  return (
    <TooltipProvider>
      <Board
        projectModel={m}
        audioLaneOpen
        toggleAudioLane={() => {}}
        openUniqueness={() => {}}
        bottomBar={null}
        onOpenOverlays={opened && ((sid, cid) => opened.push(`overlays ${sid} ${cid ?? "-"}`))}
        onPreviewClip={opened && ((sid, cid) => opened.push(`preview ${sid} ${cid}`))}
        onSplitRecording={opened && ((sid) => opened.push(`split ${sid}`))}
      />
    </TooltipProvider>
  );
}

function setup(sections: Section[] = []) {
  const core = createProjectModel();
  core.setSections(sections);
  render(<Harness core={core} />);
  return core;
}

const columns = () => screen.queryAllByTestId("section-column");

describe("board", () => {
  it("adds sections with default names from the tile", () => {
    const core = setup();
    fireEvent.click(screen.getByTestId("add-section"));
    fireEvent.click(screen.getByTestId("add-section"));
    expect(core.getState().sections.map((s) => s.name)).toEqual(["Section 1", "Section 2"]);
    expect(columns()).toHaveLength(2);
    expect(within(columns()[0]).getByText("Each clip here is one option for this part.")).toBeTruthy();
  });

  it("adds clips from the file dialog, probing and thumbnailing each in order", async () => {
    const core = setup([{ id: "section_1", name: "Hook", clips: [] }]);
    fake.openAnswers.push(["/v/one.mp4", "/v/broken.mov"]);
    fireEvent.click(within(columns()[0]).getByText("Add clips"));
    await waitFor(() => expect(core.getState().sections[0].clips).toHaveLength(2));
    const open = fake.log.find((c) => c.kind === "dialog.open") as { opts: { multiple?: boolean; filters?: unknown } };
    expect(open.opts).toMatchObject({ multiple: true, filters: [{ name: "Video", extensions: ["mp4", "mov", "avi", "mkv", "webm", "m4v"] }] });
    expect(fake.commandNames()).toEqual(["get_clip_info", "generate_thumbnail", "get_clip_info", "generate_thumbnail"]);
    const [one, broken] = core.getState().sections[0].clips;
    expect(fake.calls("generate_thumbnail")[0].args).toEqual({ videoPath: "/v/one.mp4", outputPath: `${THUMBNAIL_DIR}/${one.id}.jpg` });
    expect(broken.info).toBeUndefined();
    // The first clips of a project set its output size.
    expect(core.getState().settings).toMatchObject({ target_width: 720, target_height: 1280 });
    const cards = screen.getAllByTestId("clip-card");
    expect(within(cards[0]).getByTestId("clip-detail").textContent).toBe("720x1280 · h264");
    expect(within(cards[0]).getByTestId("clip-length").textContent).toBe("1:05");
    expect(within(cards[1]).queryByTestId("clip-detail")).toBeNull();
    expect(within(cards[1]).queryByTestId("clip-length")).toBeNull();
  });

  it("a cancelled dialog adds nothing", async () => {
    const core = setup([{ id: "section_1", name: "Hook", clips: [] }]);
    fireEvent.click(within(columns()[0]).getByTestId("add-clips"));
    await act(async () => {});
    expect(core.getState().sections[0].clips).toEqual([]);
    expect(fake.calls()).toEqual([]);
  });

  it("renames on Enter or blur with the trimmed name; blanks and Escape keep the old one", () => {
    const core = setup([{ id: "section_1", name: "Hook", clips: [] }]);
    const rename = (value: string, how: "enter" | "blur" | "escape") => {
      fireEvent.click(screen.getByTitle("Rename section"));
      const field = screen.getByRole("textbox", { name: "Rename section" });
      fireEvent.change(field, { target: { value } });
      if (how === "enter") fireEvent.keyDown(field, { key: "Enter" });
      else if (how === "escape") {
        fireEvent.keyDown(field, { key: "Escape" });
        fireEvent.blur(field);
      } else fireEvent.blur(field);
    };
    rename("  Intro ", "enter");
    expect(core.getState().sections[0].name).toBe("Intro");
    rename("   ", "blur");
    expect(core.getState().sections[0].name).toBe("Intro");
    rename("Outro", "escape");
    expect(core.getState().sections[0].name).toBe("Intro");
    rename("Outro", "blur");
    expect(core.getState().sections[0].name).toBe("Outro");
  });

  it("hands the overlay editor and the preview their section and clip once they exist", () => {
    const core = createProjectModel();
    core.setSections([
      { id: "section_1", name: "Hook", clips: [{ id: "clip_1", path: "/a.mp4", display_name: "a.mp4", text_variants: [] }] },
      { id: "section_2", name: "Body", clips: [] },
    ]);
    const opened: string[] = [];
    render(<Harness core={core} opened={opened} />);
    fireEvent.click(screen.getAllByRole("button", { name: "Section text overlays" })[0]);
    fireEvent.click(screen.getByRole("button", { name: "Text overlays" }));
    fireEvent.click(screen.getByTitle("Preview and trim"));
    fireEvent.click(screen.getByText("or Split a recording…"));
    expect(opened).toEqual(["overlays section_1 -", "overlays section_1 clip_1", "preview section_1 clip_1", "split section_2"]);
    expect(screen.getAllByRole("button", { name: "More ways to add clips" })).toHaveLength(2);
  });

  it("opens a section's overlay editor from its options menu too", async () => {
    const core = createProjectModel();
    core.setSections([{ id: "section_1", name: "Hook", clips: [] }]);
    const opened: string[] = [];
    render(<Harness core={core} opened={opened} />);
    fireEvent.pointerDown(screen.getByRole("button", { name: "Section options" }), { button: 0, ctrlKey: false });
    fireEvent.click(await screen.findByRole("menuitem", { name: "Section text overlays" }));
    await waitFor(() => expect(opened).toEqual(["overlays section_1 -"]));
  });

  it("names the text variants of a section and of its clips in the overlay buttons' tooltips", () => {
    const variant = (id: string) => ({ id, name: "", layers: [] });
    setup([
      {
        id: "section_1",
        name: "Hook",
        text_variants: [variant("s1"), variant("s2")],
        clips: [
          { id: "clip_1", path: "/a.mp4", display_name: "a.mp4", text_variants: [variant("v1")] },
          { id: "clip_2", path: "/b.mp4", display_name: "b.mp4", text_variants: [variant("v1"), variant("v2")], text_mode: "shuffle" },
        ],
      },
      { id: "section_2", name: "Body", text_variants: [variant("s1")], clips: [] },
    ]);
    for (const title of [
      "Section text overlays · 2 variants on every clip",
      "Section text overlays · 1 variant on every clip",
      "Text overlays · 1 variant",
      "Text overlays · 2 variants, shuffled",
    ])
      expect(screen.getByTitle(title)).toBeTruthy();
  });

  it("shows the lane's transitions row only with more than one section", () => {
    const core = setup([{ id: "section_1", name: "A", clips: [] }]);
    expect(screen.getByTestId("audio-lane")).toBeTruthy();
    expect(screen.queryByTestId("transitions-row")).toBeNull();
    act(() => void core.addSection("B"));
    expect(screen.getByTestId("transitions-row")).toBeTruthy();
    expect(screen.getByTestId("lane-summary").textContent).toBe("No music: every video plays its clips' own sound.");
  });
});

describe("levels and music on the board", () => {
  const info = { path: "/c.mp4", duration_secs: 2, width: 720, height: 1280, fps: 30, codec: "h264", has_audio: true };
  const boardWith = (sectionLevel: number | undefined, clipLevel: number | null, pin: string | null) =>
    setup([
      {
        id: "section_1",
        name: "Hook",
        clip_volume: sectionLevel,
        clips: [{ id: "c1", path: "/c.mp4", display_name: "c.mp4", info, clip_volume: clipLevel, music_pin: pin }],
      },
    ]);

  it.each([
    [undefined, "", "Clip sound 100%", ""],
    [150, "↑150%", "Clip sound 150%", "text-primary"],
    [60, "60%", "Clip sound 60%", "text-warm"],
    [0, "", "Clip sound 0%", "text-warm"],
  ])("the chip of a section at %s %% reads %j", (level, text, title, colour) => {
    boardWith(level, null, null);
    const chip = screen.getByTestId("level-chip");
    expect(chip.textContent).toBe(text);
    expect(chip.title).toBe(title);
    if (colour) expect(chip.className).toContain(colour);
  });

  it("shows a valid music pin as '♪ pinned' and the clip's own level in the detail line", () => {
    const core = boardWith(80, 120, "/m/a.mp3");
    expect(screen.getByTestId("clip-detail").textContent).toBe("720x1280 · ↑120% · h264");
    act(() => core.setAudioGroups([{ ...newAudioGroup({ first_section_id: "section_1", last_section_id: "section_1" }), tracks: ["/m/a.mp3"] }]));
    expect(screen.getByTestId("clip-detail").textContent).toBe("720x1280 · ↑120% · ♪ pinned · h264");
  });

  it("opens the level panel from the chip", async () => {
    fake.handle("measure_loudness", () => [-20]);
    boardWith(undefined, null, null);
    fireEvent.click(screen.getByTestId("level-chip"));
    const panel = await screen.findByTestId("level-panel");
    expect(within(panel).getByText("Sound · Hook")).toBeTruthy();
    await waitFor(() => expect(within(panel).getByTestId("level-lufs").textContent).toBe("−20.0 LUFS"));
  });
});
