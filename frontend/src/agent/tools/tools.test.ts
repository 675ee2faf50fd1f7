import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../../i18n";
import { setPlatform } from "../../platform";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { createProjectModel } from "../../project/projectModel";
import type { Section } from "../../project/types";
import { createAgentBridge } from "../bridge";
import type { AgentWindow } from "../window";
import { projectTools } from "./projects";
import { renderTools, sectionTimes } from "./render";

let fake: FakePlatform;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
});

const info = (secs: number) => ({ path: "", duration_secs: secs, width: 1080, height: 1920, fps: 30, codec: "h264", has_audio: true });
const clip = (id: string, secs: number, extra: object = {}) => ({ id, path: `/v/${id}.mp4`, display_name: `${id}.mp4`, info: info(secs), ...extra });

function windowWith(sections: Section[], over: Partial<AgentWindow> = {}) {
  const model = createProjectModel();
  model.applyProjectFile({ name: "P", sections, settings: { output_dir: "/out", target_width: 1080, target_height: 1920 } });
  const w = {
    ready: true,
    screen: "board" as const,
    demoOpen: false,
    projectId: "p1",
    generating: false,
    projectFile: model.projectFile,
    applyProjectFile: (d: unknown) => void model.applyProjectFile(d),
    model,
    library: { current: { id: "p1", written: true }, status: "saved" } as AgentWindow["library"],
    generation: { status: "idle", progress: null, result: null, error: null, lastRunSecs: 0, cancel: async () => {} },
    captionsPending: 0,
    captionsReady: true,
    tempOutputDir: "/tmp/montavo_out",
    isDemoContent: false,
    openProject: async () => {},
    newProject: async () => {},
    startRender: async () => {},
    ...over,
  } as AgentWindow;
  const replies: unknown[] = [];
  const bridge = createAgentBridge<AgentWindow>({
    state: () => w,
    tools: { ...projectTools, ...renderTools },
    settle: () => Promise.resolve(),
    reply: async (_id, ok, result) => void replies.push(ok ? result : { error: result }),
  });
  const call = async (tool: string, args: object = {}) => {
    await bridge.handle({ id: 1, tool, args });
    return replies.at(-1) as Record<string, unknown>;
  };
  return { w, model, call };
}

const board = (): Section[] => [
  { id: "s1", name: "Hook", clips: [clip("a", 2), clip("b", 4)] },
  { id: "s2", name: "Body", clips: [clip("c", 3, { trim_start_secs: 1 })] },
];

describe("estimate and generate", () => {
  it("gives the lengths, what is missing and a token that generate checks", async () => {
    const { call, model } = windowWith(board());
    const est = await call("estimate");
    expect(est).toMatchObject({ videos: 2, secs_per_video: { min: 4, avg: 5, max: 6 }, total_secs: 10, output_dir: "/out", missing: [] });
    model.renameSection("s2", "Middle");
    expect(await call("generate", { confirm_token: est.confirm_token })).toEqual({
      error: "The project changed since that estimate (or the token is wrong). Call estimate again and confirm with the user.",
    });
  });

  it.each([
    ["no clips", [{ id: "s1", name: "Hook", clips: [] }], {}, ["Every section needs at least one clip."]],
    ["the scratch folder", board(), { output_dir: "/tmp/montavo_out", naming_pattern: "video.mp4" }, [
      "The naming pattern needs {index}.",
      "No output folder: pass output_dir to generate.",
    ]],
  ])("lists what is missing: %s", async (_, sections, settings, missing) => {
    const { call, model } = windowWith(sections as Section[]);
    model.setSettings((s) => ({ ...s, ...settings }));
    expect((await call("estimate")).missing).toEqual(missing);
  });

  it("waits for captions being transcribed", async () => {
    const { call, model } = windowWith(board(), { captionsPending: 3 });
    model.setCaptionSettings((c) => ({ ...c, enabled: true }));
    expect((await call("estimate")).missing).toEqual(["Captions are still being transcribed (3 left); estimate again shortly."]);
  });
});

describe("section times and single renders", () => {
  it("overlaps the cuts by their transition, at most 45 % of either clip", () => {
    const sections = board();
    const combo = { slots: [{ clip_idx: 1 }, { clip_idx: 0 }], transitions: ["crossfade"], transition_secs: [0.5], music: [] };
    expect(sectionTimes(sections, combo as never)).toEqual({
      section_starts: [
        { section: "Hook", start: 0 },
        { section: "Body", start: 3.5 },
      ],
      secs: 5.5,
    });
    const short = { ...combo, slots: [{ clip_idx: 0 }, { clip_idx: 0 }], transition_secs: [5] };
    // min(5, 0.45 × 2, 0.45 × 2) = 0.9
    expect(sectionTimes(sections, short as never).secs).toBe(3.1);
  });

  it("renders one combination at an even size and refuses indices outside the plan", async () => {
    fake.handle("render_preview", () => "/tmp/preview.mp4");
    const { call } = windowWith(board());
    const r = await call("render_one", { combination: 1, scale: 0.33 });
    expect(r).toMatchObject({ path: "/tmp/preview.mp4", combination: 1, width: 356, height: 634 });
    const job = fake.calls("render_preview")[0].args.config as { plan: unknown[]; target_width: number; thumbnail_path: unknown };
    expect(job.plan).toHaveLength(1);
    expect(job.target_width).toBe(356);
    expect(job.thumbnail_path).toBeNull();
    expect(await call("render_one", { combination: 2 })).toEqual({ error: "combination must be 0–1." });
    expect(await call("render_one", { combination: 0.5 })).toEqual({ error: "combination must be 0–1." });
  });
});

describe("sections and clips", () => {
  it.each([
    [0, ["New", "Hook", "Body"]],
    [-1, ["Hook", "Body", "New"]],
    [-2, ["Hook", "New", "Body"]],
    [-9, ["New", "Hook", "Body"]],
    [9, ["Hook", "Body", "New"]],
  ])("add_section at %d", async (index, names) => {
    const { call, model } = windowWith(board());
    await call("add_section", { name: "New", index });
    expect(model.getState().sections.map((s) => s.name)).toEqual(names);
  });

  it("checks every argument of update_clip before changing anything", async () => {
    const { call, model } = windowWith(board());
    expect(await call("update_clip", { clip: "a", name: "Renamed", clip_volume: 250 })).toEqual({
      error: "clip_volume must be a number from 0 to 200.",
    });
    expect(model.getState().sections[0].clips[0].display_name).toBe("a.mp4");
    expect(await call("update_clip", { clip: "a", trim_end: 9 })).toEqual({
      error: "trim_end must be after trim_start and within the file (2 s).",
    });
    await call("update_clip", { clip: "c", trim_end: 2.5 });
    await call("update_clip", { clip: "c", trim_end: null });
    const c = model.getState().sections[1].clips[0];
    expect([c.trim_start_secs, c.trim_end_secs]).toEqual([1, undefined]);
  });

  it("refuses to export anything but a project file", async () => {
    const { call } = windowWith(board());
    expect(await call("export_project", { path: "/home/u/.bashrc" })).toEqual({ error: "Use a file name ending in .vcproj." });
  });

  it("moves a clip within its section to the index counted without it", async () => {
    const sections = board();
    sections[0].clips.push(clip("x", 1));
    const { call, model } = windowWith(sections);
    await call("move_clip", { clip: "a", section: "Hook", index: 2 });
    expect(model.getState().sections[0].clips.map((c) => c.id)).toEqual(["b", "x", "a"]);
    await call("move_clip", { clip: "b", section: "Hook", index: 9 });
    expect(model.getState().sections[0].clips.map((c) => c.id)).toEqual(["x", "a", "b"]);
  });
});
