import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { musicSpans } from "../plan/plan";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { newAudioGroup } from "../project/defaults";
import { createProjectModel, useProjectModel, type ProjectModelCore } from "../project/projectModel";
import type { AudioGroup, Section } from "../project/types";
import { columnAt, dragSpan, durationText, overlapsOthers, shareTexts, spanText, trackSummary, withoutTrack, withTracks } from "./groups";
import { MusicRow } from "./MusicRow";

let fake: FakePlatform;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
});

const sections = (n: number): Section[] => Array.from({ length: n }, (_, i) => ({ id: `s${i}`, name: `S${i}`, clips: [] }));
const group = (id: string, first: number, last: number, fields: Partial<AudioGroup> = {}) =>
  newAudioGroup({ id, name: id, first_section_id: `s${first}`, last_section_id: `s${last}`, ...fields });

describe("dragging a group", () => {
  it.each([
    [-50, 0],
    [0, 0],
    [313, 0],
    [314, 1],
    [700, 2],
    [5000, 3],
  ])("pointer %s px into the row is column %s", (x, col) => {
    expect(columnAt(100 + x, 100, 4)).toBe(col);
  });

  const began = { first: 1, last: 2, column: 1 };
  it.each([
    ["start handle left", "start", 0, { first: 0, last: 2 }],
    ["start handle past the end stops there", "start", 3, { first: 2, last: 2 }],
    ["end handle right", "end", 4, { first: 1, last: 4 }],
    ["end handle before the start stops there", "end", 0, { first: 1, last: 1 }],
    ["bar keeps its length", "bar", 2, { first: 2, last: 3 }],
    ["bar stops at the last section", "bar", 4, { first: 3, last: 4 }],
    ["bar stops at the first section", "bar", 0, { first: 0, last: 1 }],
  ] as const)("%s", (_n, kind, column, span) => {
    expect(dragSpan(kind, column, began, { first: 1, last: 2 }, 5)).toEqual(span);
  });

  it("refuses a span that shares a section with another group", () => {
    const ss = sections(5);
    const spans = musicSpans([group("a", 0, 1), group("b", 3, 4)], ss);
    expect(overlapsOthers(spans, "a", { first: 0, last: 2 })).toBe(false);
    expect(overlapsOthers(spans, "a", { first: 0, last: 3 })).toBe(true);
    expect(overlapsOthers(spans, "b", { first: 1, last: 4 })).toBe(true);
  });
});

describe("group texts", () => {
  it.each([
    [10, 3, "spread", 0, ["~3 videos", "~3 videos", "~3 videos"]],
    [10, 2, "spread", 0, ["5 videos", "5 videos"]],
    [1, 1, "spread", 0, ["1 video"]],
    [10, 3, "same", 1, ["unused", "all 10", "unused"]],
    [1000, 2, "same", 5, ["unused", "all 1,000"]],
  ] as const)("%s videos over %s tracks in %s mode", (videos, n, mode, same, texts) => {
    const g = group("g", 0, 0, { tracks: Array.from({ length: n }, (_, i) => `/m/t${i}.mp3`), mode, same_track: same });
    expect(shareTexts(g, videos)).toEqual(texts);
  });

  it.each([
    [[], "spread", 0, null],
    [["/m/a.mp3"], "spread", 0, "a.mp3"],
    [["/m/a.mp3", "/m/b.mp3"], "spread", 0, "2 tracks · spread"],
    [["/m/a.mp3", "/m/b.mp3"], "same", 1, "b.mp3"],
  ] as const)("tracks %j in %s mode read %s", (tracks, mode, same, text) => {
    expect(trackSummary(group("g", 0, 0, { tracks: [...tracks], mode, same_track: same }))).toBe(text);
  });

  it("names the span and the track lengths", () => {
    const ss = sections(3);
    expect(spanText(ss, { first: 1, last: 1 })).toBe("S1 only");
    expect(spanText(ss, { first: 0, last: 2 })).toBe("S0 → S2");
    expect([durationText(65.9), durationText(5), durationText(null), durationText(undefined)]).toEqual(["1:05", "0:05", "", ""]);
  });
});

describe("group tracks", () => {
  const g = (same: number) => group("g", 0, 0, { tracks: ["/a", "/b", "/c"], mode: "same", same_track: same });
  it.each([
    ["a track before the chosen one", 2, 0, 1],
    ["the chosen last track", 2, 2, 1],
    ["a track after the chosen one", 0, 2, 0],
    ["the chosen middle track", 1, 1, 1],
  ])("removing %s", (_n, same, index, after) => {
    const out = withoutTrack(g(same), index);
    expect(out.tracks).toHaveLength(2);
    expect(out.same_track).toBe(after);
  });

  it("keeps one track left at index 0 and skips paths already in the group", () => {
    expect(withoutTrack(group("g", 0, 0, { tracks: ["/a"] }), 0)).toEqual({ tracks: [], same_track: 0 });
    expect(withTracks(g(0), ["/b", "/d", "/a", "/e"])).toEqual(["/a", "/b", "/c", "/d", "/e"]);
  });
});

function Harness({ core }: { core: ProjectModelCore }) {
  const m = useProjectModel(core);
  return <MusicRow sections={m.sections} groups={m.settings.audio_groups} videos={m.combinationCount} ops={m} />;
}

describe("music row", () => {
  const setup = (groups: AudioGroup[] = []) => {
    const core = createProjectModel();
    core.setSections(sections(4));
    core.setAudioGroups(groups);
    render(<Harness core={core} />);
    return core;
  };
  const ends = (core: ProjectModelCore) => core.getState().settings.audio_groups.map((g) => [g.first_section_id, g.last_section_id]);
  // The row sits at x 0 in jsdom, so a column's middle is at 314 × column + 150.
  const drag = (el: Element, from: number, to: number) => {
    fireEvent.pointerDown(el, { button: 0, clientX: from * 314 + 150 });
    fireEvent.pointerMove(window, { clientX: to * 314 + 150 });
    fireEvent.pointerUp(window, { clientX: to * 314 + 150 });
  };

  it("adds a group from an uncovered section and opens its editor", async () => {
    const core = setup([group("Music 2", 0, 0)]);
    const cells = screen.getAllByTestId("add-music");
    expect(cells.map((c) => c.title)).toEqual(["Add music from S1", "Add music from S2", "Add music from S3"]);
    fireEvent.click(cells[1]);
    const added = core.getState().settings.audio_groups[1];
    expect(added).toMatchObject({ name: "Music 3", first_section_id: "s2", last_section_id: "s2", tracks: [], music_volume: 30 });
    expect(added.id).toMatch(/^audio_\d+_\d+$/);
    const editor = await screen.findByTestId("group-editor");
    expect(within(editor).getByText("Add one or more tracks. The group stays silent until it has one.")).toBeTruthy();
    expect(screen.getAllByTestId("music-bar")[1].textContent).toContain("no tracks yet");
  });

  it("stretches and moves a group, refusing steps onto another group", () => {
    const core = setup([group("a", 0, 0), group("b", 3, 3)]);
    const [barA] = screen.getAllByTestId("music-bar");
    drag(within(barA).getByTestId("music-end"), 0, 2);
    expect(ends(core)).toEqual([["s0", "s2"], ["s3", "s3"]]);
    drag(within(screen.getAllByTestId("music-bar")[0]).getByTestId("music-end"), 2, 3);
    expect(ends(core)).toEqual([["s0", "s2"], ["s3", "s3"]]);
    drag(screen.getAllByTestId("music-bar")[1].firstElementChild!, 3, 1);
    expect(ends(core)).toEqual([["s0", "s2"], ["s3", "s3"]]);
    drag(within(screen.getAllByTestId("music-bar")[0]).getByTestId("music-start"), 0, 1);
    drag(screen.getAllByTestId("music-bar")[0].firstElementChild!, 1, 0);
    expect(ends(core)).toEqual([["s0", "s1"], ["s3", "s3"]]);
    expect(screen.queryByTestId("group-editor")).toBeNull();
  });

  it("edits a group: tracks, choice of the same track, levels and removal", async () => {
    fake.handle("get_audio_info", ({ path }) => {
      if (String(path).includes("bad")) throw "ffprobe failed";
      return { path, duration_secs: 125.4, codec: "mp3", sample_rate: 44100, channels: 2 };
    });
    const core = setup([group("a", 0, 1)]);
    const bar = screen.getAllByTestId("music-bar")[0];
    drag(bar.firstElementChild!, 0, 0);
    const editor = await screen.findByTestId("group-editor");
    fake.openAnswers.push(["/m/one.mp3", "/m/bad.mp3"]);
    fireEvent.click(within(editor).getByText("+ Add tracks"));
    await waitFor(() => expect(core.getState().settings.audio_groups[0].tracks).toEqual(["/m/one.mp3", "/m/bad.mp3"]));
    expect(fake.log.find((c) => c.kind === "dialog.open")).toMatchObject({
      opts: { multiple: true, filters: [{ name: "Audio", extensions: ["mp3", "wav", "aac", "m4a"] }] },
    });
    await waitFor(() => expect(within(editor).getByText("2:05")).toBeTruthy());
    fireEvent.click(within(editor).getByText("Same track in all"));
    fireEvent.click(within(editor).getByText("bad.mp3"));
    expect(within(editor).getAllByTestId("track-share").map((e) => e.textContent)).toEqual(["unused", "all 0"]);
    expect(within(screen.getAllByTestId("music-bar")[0]).getByText("bad.mp3")).toBeTruthy();
    fireEvent.change(within(editor).getByLabelText("Music volume"), { target: { value: "55" } });
    fireEvent.click(within(editor).getByText("1.5s"));
    fireEvent.click(within(editor).getByText("Play once"));
    fireEvent.click(within(editor).getByText("Lower music while someone talks"));
    expect(core.getState().settings.audio_groups[0]).toMatchObject({
      mode: "same", same_track: 1, music_volume: 55, fade_in: "long", loop: false, duck: false,
    });
    fireEvent.click(within(editor).getAllByLabelText("Remove track")[1]);
    expect(core.getState().settings.audio_groups[0]).toMatchObject({ tracks: ["/m/one.mp3"], same_track: 0 });
    // Durations are asked once per path for the window's life.
    expect(fake.calls("get_audio_info").map((c) => c.args.path)).toEqual(["/m/one.mp3", "/m/bad.mp3"]);
    act(() => fireEvent.click(within(editor).getByText("Remove")));
    expect(core.getState().settings.audio_groups).toEqual([]);
    await waitFor(() => expect(screen.queryByTestId("group-editor")).toBeNull());
  });
});
