import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { createProjectModel } from "../project/projectModel";
import type { Clip, ClipInfo, Section } from "../project/types";
import {
  eraseRange,
  frameAt,
  moveEdge,
  moveToSection,
  paintStroke,
  partNumber,
  rulerLabel,
  rulerStep,
  rulerTicks,
  splitAt,
  splitClipName,
  splitIntoSections,
  unmarkedSecs,
  videoCounts,
  withoutSplit,
  newSplitSection,
  type Part,
  type SplitSource,
} from "./split";

const info = (secs: number): ClipInfo => ({ path: "/r/take.mp4", duration_secs: secs, width: 1080, height: 1920, fps: 25, codec: "h264", has_audio: true });
const source: SplitSource = { id: "src", path: "/r/take.mp4", display_name: "take.mp4", info: info(20) };
const D = 20;
const part = (id: string, section_id: string, start: number, end: number): Part => ({ id, section_id, start, end });
const spans = (parts: Part[]) => parts.map((p) => [p.section_id, p.start, p.end]);
const clip = (id: string, path = `/v/${id}.mp4`): Clip => ({ id, path, display_name: `${id}.mp4` });

describe("painting", () => {
  it.each([
    ["a stroke shorter than 0.2 s changes nothing", [], "hook", 3, 3.15, []],
    ["a stroke is clamped to the recording", [], "hook", -2, 25, [["hook", 0, 20]]],
    ["drawn backwards", [], "hook", 5, 2, [["hook", 2, 5]]],
    ["next to a part of the same section extends it", [part("a", "hook", 0, 4)], "hook", 4, 6, [["hook", 0, 6]]],
    ["within 0.001 s counts as touching", [part("a", "hook", 0, 4)], "hook", 4.0005, 6, [["hook", 0, 6]]],
    ["a gap keeps two parts", [part("a", "hook", 0, 4)], "hook", 4.5, 6, [["hook", 0, 4], ["hook", 4.5, 6]]],
    ["bridging two parts merges all three", [part("a", "hook", 0, 2), part("b", "hook", 5, 7)], "hook", 1, 6, [["hook", 0, 7]]],
    [
      "another section across the middle leaves two pieces around it",
      [part("a", "hook", 0, 10)],
      "body",
      4,
      6,
      [["hook", 0, 4], ["body", 4, 6], ["hook", 6, 10]],
    ],
    ["pieces under 0.2 s disappear", [part("a", "hook", 0, 4)], "body", 0.1, 3.9, [["body", 0.1, 3.9]]],
    ["the eraser cuts out of every section", [part("a", "hook", 0, 4), part("b", "body", 4, 8)], null, 3, 5, [["hook", 0, 3], ["body", 5, 8]]],
  ])("%s", (_n, parts, brush, a, b, want) => {
    expect(spans(paintStroke(parts as Part[], brush as string | null, a as number, b as number, D))).toEqual(want);
  });

  it("the merged part keeps the first part's id; a later piece of a cut part gets a new one", () => {
    const merged = paintStroke([part("b", "hook", 5, 7), part("a", "hook", 0, 2)], "hook", 1, 6, D);
    expect(merged.map((p) => p.id)).toEqual(["a"]);
    const cut = paintStroke([part("a", "hook", 0, 10)], "body", 4, 6, D);
    expect(cut[0].id).toBe("a");
    expect(cut[2].id).toMatch(/^part_\d+_\d+$/);
    expect(cut[1].id).not.toBe("a");
  });

  it("erasing keeps untouched parts as they are", () => {
    const keep = part("k", "hook", 10, 12);
    expect(eraseRange([keep], 2, 5)[0]).toBe(keep);
  });
});

describe("splitting, edges and moves", () => {
  const parts = [part("a", "hook", 0, 4), part("b", "body", 4, 9), part("c", "hook", 12, 15)];

  it.each([
    ["in the middle", 2, [["hook", 0, 2], ["hook", 2, 4]]],
    ["too near the start", 0.1, null],
    ["too near the end", 3.85, null],
    ["outside any part", 10, null],
  ])("split %s", (_n, t, want) => {
    const r = splitAt([parts[0]], t as number);
    if (want === null) expect(r).toBeNull();
    else {
      expect(spans(r!.parts)).toEqual(want);
      expect(r!.selected).toBe(r!.parts[1].id);
      expect(r!.parts[0].id).toBe("a");
    }
  });

  it.each([
    ["start stops at the previous part of any section", "b", "start", 1, [4, 9]],
    ["start stays 0.2 s before the end", "b", "start", 8.95, [8.8, 9]],
    ["end stops at the next part", "b", "end", 14, [4, 12]],
    ["end stays 0.2 s after the start", "b", "end", 2, [4, 4.2]],
    ["the first part's start stops at 0", "a", "start", -1, [0, 4]],
    ["the last part's end stops at D", "c", "end", 30, [12, 20]],
  ])("%s", (_n, id, edge, t, [s, e]) => {
    const p = moveEdge(parts, id as string, edge as "start", D, t as number, t as number).find((x) => x.id === id)!;
    expect(p.start).toBeCloseTo(s);
    expect(p.end).toBeCloseTo(e);
  });

  it("moving both edges stays between the neighbours", () => {
    const p = moveEdge(parts, "b", "both", D, 3, 13).find((x) => x.id === "b")!;
    expect([p.start, p.end]).toEqual([4, 12]);
  });

  it("moving a part to another section merges it there", () => {
    const out = moveToSection([part("a", "hook", 0, 4), part("b", "body", 4, 9)], "a", "body", D);
    expect(spans(out)).toEqual([["body", 0, 9]]);
  });

  it("numbers count the earlier parts of the same section", () => {
    expect(parts.map((p) => partNumber(parts, p))).toEqual([1, 1, 2]);
  });

  it("ruler steps and labels", () => {
    expect(rulerStep(20, 1)).toBe(2);
    expect(rulerStep(20, 8)).toBe(0.5);
    expect(rulerStep(100000, 1)).toBe(600);
    expect(rulerLabel(65.4)).toBe("1:05");
    expect(frameAt(20, D)).toBe(39);
    expect(frameAt(10, D)).toBe(20);
    expect(unmarkedSecs(parts, D)).toBeCloseTo(8);
  });

  it.each([
    ["half-second steps label only whole seconds", 3, 8, ["0:00@0", "0:01@1", "0:02@2", "0:03@3"]],
    ["two-second steps", 13, 1, ["0:00@0", "0:02@2", "0:04@4", "0:06@6", "0:08@8", "0:10@10", "0:12@12"]],
  ])("ruler ticks: %s, each label once and at its own second", (_n, d, zoom, want) => {
    expect(rulerTicks(d, zoom).map((k) => `${k.label}@${k.at}`)).toEqual(want);
  });
});

describe("turning parts into clips", () => {
  it.each([
    ["/r/take.mp4", "Hook", 3, "take Hook 3.mp4"],
    ["/r/.hidden", "Hook", 1, ".hidden Hook 1"],
    ["/r/noext", "", 2, "noext 2"],
  ])("%s in %s numbered %s is %s", (path, sec, n, name) => {
    expect(splitClipName({ ...source, path }, sec, n)).toBe(name);
  });

  it("names continue after clips of the same file, trims leave out the file's ends, new sections follow", () => {
    const hook: Section = { id: "hook", name: "Hook", clips: [clip("x", "/r/take.mp4"), clip("y", "/r/take.mp4"), clip("z")] };
    const body: Section = { id: "body", name: "Body", clips: [] };
    const outro = newSplitSection("Outro");
    const unused = newSplitSection("Spare");
    const parts = [
      part("p1", "hook", 0.04, 5),
      part("p2", "hook", 6, 10),
      part("p3", outro.id, 10, 12),
      part("p4", "body", 12, 19.96),
    ];
    const r = splitIntoSections([hook, body], source, parts, [outro, unused]);
    expect(r.sections.map((s) => [s.name, s.clips.map((c) => c.display_name)])).toEqual([
      ["Hook", ["x.mp4", "y.mp4", "z.mp4", "take Hook 3.mp4", "take Hook 4.mp4"]],
      ["Body", ["take Body 1.mp4"]],
      ["Outro", ["take Outro 1.mp4"]],
    ]);
    expect(r.clips.map((c) => [c.trim_start_secs, c.trim_end_secs])).toEqual([
      [undefined, 5],
      [6, 10],
      [10, 12],
      [12, undefined],
    ]);
    expect(r.clips.every((c) => c.path === source.path && c.info === source.info)).toBe(true);
    expect(r.outcome).toEqual({ clipIds: r.clips.map((c) => c.id), sectionIds: [outro.id], sectionNames: ["Hook", "Body", "Outro"] });
  });

  it("undo removes exactly the new clips and the new sections left empty", () => {
    const hook: Section = { id: "hook", name: "Hook", clips: [clip("x")] };
    const a = newSplitSection("A");
    const b = newSplitSection("B");
    const r = splitIntoSections([hook], source, [part("1", "hook", 1, 3), part("2", a.id, 3, 5), part("3", b.id, 5, 7)], [a, b]);
    // Meanwhile the user adds a clip to B.
    const edited = r.sections.map((s) => (s.id === b.id ? { ...s, clips: [...s.clips, clip("mine")] } : s));
    const back = withoutSplit(edited, r.outcome);
    expect(back.map((s) => [s.name, s.clips.map((c) => c.id)])).toEqual([
      ["Hook", ["x"]],
      ["B", ["mine"]],
    ]);
  });

  it("counts the planned videos before and after", () => {
    const sections: Section[] = [
      { id: "hook", name: "Hook", clips: [clip("x")] },
      { id: "body", name: "Body", clips: [clip("y")] },
    ];
    expect(videoCounts(sections, source, [part("1", "hook", 1, 3), part("2", "hook", 4, 6), part("3", "body", 7, 9)], [])).toEqual({ before: 1, after: 6 });
  });
});

describe("the project operations", () => {
  let fake: FakePlatform;
  beforeEach(() => {
    setLocale("en");
    fake = createFakePlatform();
    setPlatform(fake);
  });

  it("picks and probes a recording; a cancelled dialog gives nothing, a probe error propagates", async () => {
    const model = createProjectModel();
    expect(await model.pickRecording()).toBeNull();
    fake.handle("get_clip_info", ({ path }) => {
      if (path === "/bad.mp4") throw "no video stream";
      return info(20);
    });
    fake.openAnswers.push("/r/take.mp4", "/bad.mp4");
    expect(await model.pickRecording()).toMatchObject({ path: "/r/take.mp4", display_name: "take.mp4", info: info(20) });
    await expect(model.pickRecording()).rejects.toBe("no video stream");
    const opened = fake.log.filter((c) => c.kind === "dialog.open");
    expect(opened[0]).toMatchObject({ opts: { title: "Choose a recording to split", filters: [{ extensions: ["mp4", "mov", "avi", "mkv", "webm", "m4v"] }] } });
  });

  it("applies a split onto an empty board: output size, thumbnails at the trim start, undo", async () => {
    const model = createProjectModel();
    const hook = model.addSection("Hook");
    fake.handle("generate_thumbnail", ({ outputPath, atSecs }) => {
      if (atSecs === 6) throw "no frame";
      return outputPath;
    });
    const src = { ...source, info: { ...info(20), width: 720, height: 1280 } };
    const outcome = await model.applySplitRecording(src, [part("1", hook, 0, 5), part("2", hook, 6, 9)], []);
    const st = model.getState();
    expect([st.settings.target_width, st.settings.target_height]).toEqual([720, 1280]);
    expect(fake.calls("generate_thumbnail").map((c) => c.args.atSecs)).toEqual([null, 6]);
    const clips = st.sections[0].clips;
    expect(clips[0].thumbnail).toMatch(/\.jpg$/);
    expect(clips[1].thumbnail).toBeUndefined();
    model.undoSplitRecording(outcome);
    expect(model.getState().sections[0].clips).toEqual([]);
  });
});
