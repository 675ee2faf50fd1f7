import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../../i18n";
import { setPlatform } from "../../platform";
import { createFakePlatform, type FakePlatform } from "../../platform/fake";
import { createProjectModel } from "../../project/projectModel";
import type { Section, Settings, Sound } from "../../project/types";
import { createAgentBridge } from "../bridge";
import { windowTools } from "../useAgentBridge";
import catalogue from "../../../../native/src/agent/tools/tools.json";
import type { AgentWindow } from "../window";
import { alignScript, captionTools } from "./captions";
import { checkTools } from "./checks";
import { soundTools } from "./sounds";
import { looksTools } from "./looks";
import { projectTools } from "./projects";
import { renderTools, sectionTimes } from "./render";

const SCRATCH = "/tmp/montavo_out";
// The scratch folder by other spellings, which the native side resolves to it.
const SCRATCH_SPELLINGS = [`${SCRATCH}/`, "/tmp/./montavo_out", "/home/ana/scratch-link"];

let fake: FakePlatform;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
  fake.handle("generate_thumbnail", ({ outputPath }) => outputPath);
  fake.handle("is_temp_output_dir", ({ path }) => path === SCRATCH || SCRATCH_SPELLINGS.includes(path as string));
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
    askCaptionModel: () => {},
    statusOf: () => ({ kind: "none" }),
    tempOutputDir: SCRATCH,
    isDemoContent: false,
    openProject: async () => {},
    newProject: async () => {},
    startRender: async () => {},
    ...over,
  } as AgentWindow;
  const replies: unknown[] = [];
  const bridge = createAgentBridge<AgentWindow>({
    state: () => w,
    tools: { ...projectTools, ...renderTools, ...looksTools, ...checkTools, ...soundTools, ...captionTools },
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
    ["the scratch folder", board(), { output_dir: SCRATCH, naming_pattern: "video.mp4" }, [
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

describe("the scratch folder by any spelling", () => {
  const starts = (over: Partial<AgentWindow> = {}) => {
    const started: Settings[] = [];
    return { started, ...windowWith(board(), { startRender: async (s) => void started.push(s), ...over }) };
  };

  it.each(SCRATCH_SPELLINGS)("is no output folder for own clips: %s", async (dir) => {
    const { call, model, started } = starts();
    model.setSettings((s) => ({ ...s, output_dir: dir }));
    const est = await call("estimate");
    expect(est.missing).toEqual(["No output folder: pass output_dir to generate."]);
    expect(await call("generate", { confirm_token: est.confirm_token })).toEqual({ error: "No output folder: pass output_dir." });
    model.setSettings((s) => ({ ...s, output_dir: "/out" }));
    const fresh = await call("estimate");
    expect(await call("generate", { confirm_token: fresh.confirm_token, output_dir: dir })).toEqual({
      error: "No output folder: pass output_dir.",
    });
    expect(started).toEqual([]);
    expect(model.getState().settings.output_dir).toBe("/out");
    expect(fake.calls("is_temp_output_dir").map((c) => c.args.path)).toContain(dir);
  });

  it.each(SCRATCH_SPELLINGS)("takes the renders of demo content: %s", async (dir) => {
    const { call, started } = starts({ isDemoContent: true });
    const est = await call("estimate");
    expect(await call("generate", { confirm_token: est.confirm_token, output_dir: dir })).toEqual({ started: true, videos: 2, output_dir: dir });
    expect(started.map((s) => s.output_dir)).toEqual([dir]);
  });

  it("leaves other folders to own clips", async () => {
    const { call, started } = starts();
    const est = await call("estimate");
    expect(est.missing).toEqual([]);
    expect(await call("generate", { confirm_token: est.confirm_token, output_dir: "/home/ana/renders" })).toEqual({
      started: true,
      videos: 2,
      output_dir: "/home/ana/renders",
    });
    expect(started.map((s) => s.output_dir)).toEqual(["/home/ana/renders"]);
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

const hookLine = (n: number) => "x".repeat(n);

describe("text variants and overlay presets", () => {
  it.each([
    ["both", { clip: "a", section: "Hook" }],
    ["neither", {}],
  ])("set_text_variants with %s of clip and section is refused", async (_, target) => {
    const { call } = windowWith(board());
    expect(await call("set_text_variants", { variants: [{ text: "Hi" }], ...target })).toEqual({
      error: "Give either `clip` or `section`.",
    });
  });

  it("sets the clip's variants and mode, refuses a colour word under its label, and an empty list removes them", async () => {
    const { call, model } = windowWith(board());
    const clipOf = () => model.getState().sections[0].clips[0];
    expect(await call("set_text_variants", { clip: "a", variants: [{ text: "Hi", color: "red" }] })).toEqual({
      error: 'variants[0].layers[0].color must be "#RRGGBB".',
    });
    expect(clipOf().text_variants ?? []).toEqual([]);
    const r = await call("set_text_variants", {
      clip: "a",
      mode: "shuffle",
      variants: [{ text: "One" }, { name: " Second ", layers: [{ text: "Two", preset: "price_badge" }] }],
    });
    expect(r).toEqual({ target: "a.mp4", variants: ["Variant 1", "Second"] });
    expect(clipOf().text_mode).toBe("shuffle");
    expect(clipOf().text_variants![1].layers[0]).toMatchObject({ text: "Two", color: "#FFD84D", rotation: -6, x: 76 });
    await call("set_text_variants", { clip: "a", variants: [] });
    expect(clipOf().text_variants).toEqual([]);
  });

  it("lists the five presets in order and the caption height while captions are on", async () => {
    const { call, model } = windowWith(board());
    const off = await call("overlay_presets");
    expect((off.presets as { id: string }[]).map((p) => p.id)).toEqual(["hook_top", "hook_box", "lower_third", "price_badge", "cta_bottom"]);
    expect(off.captions_y).toBeNull();
    expect(off.layer_fields).toContain("text (\\n for a second line;");
    model.setCaptionSettings((c) => ({ ...c, enabled: true }));
    expect((await call("overlay_presets")).captions_y).toBe(72);
  });
});

describe("music groups and levels", () => {
  it("refuses a half-given run and unknown groups, and names a new group after the existing ones", async () => {
    const { call, model } = windowWith(board());
    expect(await call("set_audio_group", { from: "Hook" })).toEqual({ error: "Missing `to`." });
    expect(await call("set_audio_group", { tracks: ["/m/a.mp3"] })).toEqual({ error: "A new music group needs `from` and `to` sections." });
    expect(await call("set_audio_group", { group: "Nope", music_volume: 10 })).toEqual({ error: 'No music group "Nope".' });
    expect(await call("set_audio_group", { from: "Hook", to: "Hook", mode: "loud" })).toEqual({
      error: "`group.mode` must be one of: spread, same.",
    });
    expect(await call("set_audio_group", { from: "Hook", to: "Body", tracks: "/m/a.mp3" })).toEqual({
      error: "group.tracks must be a list of paths.",
    });
    const first = await call("set_audio_group", { from: "Hook", to: "Hook", tracks: ["/m/a.mp3"] });
    expect(first).toEqual({ name: "Music 1", groups: [{ name: "Music 1", sections: ["Hook"], tracks: 1 }] });
    const second = await call("set_audio_group", { from: "Body", to: "Body", music_volume: 60, duck: false });
    expect(second.name).toBe("Music 2");
    expect(model.getState().settings.audio_groups[1]).toMatchObject({ music_volume: 60, duck: false, tracks: [] });
    expect(await call("remove_audio_group", { group: "Music 2" })).toEqual({ name: "Music 2" });
    expect(model.getState().settings.audio_groups.map((g) => g.name)).toEqual(["Music 1"]);
    const merged = await call("set_audio_group", { group: "Music 1", from: "Hook", to: "Body", name: "Bed" });
    expect(merged).toEqual({ name: "Bed", groups: [{ name: "Bed", sections: ["Hook", "Body"], tracks: 1 }] });
  });

  it("evens out one section from measured loudness and reports the capped clip", async () => {
    fake.handle("measure_loudness", ({ items }) => (items as unknown[]).map((_, i) => (i === 0 ? -22 : -60)));
    const { call, model } = windowWith(board());
    const r = await call("even_out", { section: "Hook" });
    expect(r).toMatchObject({ target: "Hook", changed: 2, capped: true, note: "A clip needed more than 200 % and stays at 200 %." });
    expect(r.clips).toEqual([
      { section: "Hook", clip: "a.mp4", level: 200, lufs: -22 },
      { section: "Hook", clip: "b.mp4", level: 200, lufs: -60 },
    ]);
    expect(model.getState().sections[1].clips[0].clip_volume ?? null).toBeNull();
  });
});

type Issue = { rule: string; severity: string; message: string; target?: string };
const rules = (r: Record<string, unknown>) => (r.issues as Issue[]).map((i) => i.rule);

describe("lint_project", () => {
  const present = () => {
    for (const p of ["/v/a.mp4", "/v/b.mp4", "/v/c.mp4"]) fake.files.add(p);
  };

  it("answers not ok with empty_section first on a project without clips", async () => {
    const { call } = windowWith([{ id: "s1", name: "Hook", clips: [] }]);
    const r = await call("lint_project");
    expect(r.ok).toBe(false);
    expect((r.issues as Issue[])[0]).toEqual({ rule: "empty_section", severity: "error", message: "Every section needs at least one clip." });
  });

  it("passes a project with every file present", async () => {
    present();
    const { call } = windowWith(board());
    expect(await call("lint_project")).toEqual({ ok: true, issues: [] });
  });

  it.each([
    [21, []],
    [22, ["overlay_too_wide"]],
  ])("a %d-character line at size 84 on a 1080 × 1920 frame", async (n, found) => {
    present();
    const { call } = windowWith(board());
    await call("set_text_variants", { clip: "a", variants: [{ text: hookLine(n), preset: "hook_top", wrap: false }] });
    const r = await call("lint_project");
    expect(rules(r)).toEqual(found);
    if (found.length)
      expect((r.issues as Issue[])[0]).toEqual({
        rule: "overlay_too_wide",
        severity: "error",
        message: `a.mp4 · Variant 1: "${hookLine(22)}" is wider than the frame; break it into lines or make it smaller.`,
        target: "a",
      });
  });

  it.each([
    [60, false, ["music_over_speech"]],
    [50, false, []],
    [80, true, []],
  ])("music at %d %% with ducking %s", async (volume, duck, found) => {
    present();
    fake.files.add("/m/a.mp3");
    const { call } = windowWith(board());
    await call("set_audio_group", { from: "Hook", to: "Body", tracks: ["/m/a.mp3"], music_volume: volume, duck });
    const r = await call("lint_project");
    expect(rules(r)).toEqual(found);
    if (found.length) expect((r.issues as Issue[])[0].message).toBe("Music 1: music at 60% without ducking may cover speech.");
  });

  it("reports the rest in order: pending captions, missing files, slow hook, dead air, overlays, captions zone, cut sounds, long videos, no folder", async () => {
    fake.files.add("/v/b.mp4");
    fake.files.add("/v/c.mp4");
    const words = [
      { text: "", start: 0.2, end: 0.5 },
      { text: "late", start: 1.6, end: 2 },
      { text: "pause", start: 3.8, end: 4 },
    ];
    const sections: Section[] = [
      {
        id: "s1",
        name: "Hook",
        clips: [clip("a", 70, { captions: { words, source: "auto" } }), clip("b", 4)],
        text_variants: [{ id: "v", name: "Low", layers: [{ ...layerAt(50, 78) }, { ...layerAt(90, 40) }] }],
        sounds: [sound("snd", 3, 2)],
      },
      { id: "s2", name: "Body", clips: [clip("c", 3, { trim_start_secs: 1 })] },
    ];
    const { call, model } = windowWith(sections, { captionsPending: 2 });
    model.setSettings((s) => ({ ...s, output_dir: "", captions: { ...s.captions, enabled: true, y: 84 } }));
    const issues = (await call("lint_project")).issues as Issue[];
    expect(issues.map((i) => [i.rule, i.severity, i.message, i.target])).toEqual([
      ["captions_pending", "error", "2 clips are still being transcribed for captions.", undefined],
      ["missing_file", "error", "File not found: /v/a.mp4", "/v/a.mp4"],
      ["missing_file", "error", "File not found: /s/snd.wav", "/s/snd.wav"],
      ["slow_hook", "warn", "a.mp4: 1.6 s before the first word in the first section.", "a"],
      ["dead_air", "warn", "a.mp4: 1.8 s pause at 2.0 s.", "a"],
      ["overlay_vs_captions", "error", "section Hook · Low: text at 78% sits on the captions (84%).", "s1"],
      ["platform_ui_zone", "warn", "section Hook · Low: text at 90% / 40% is under TikTok / Reels buttons.", "s1"],
      ["platform_ui_zone", "warn", "Captions at 84% are under TikTok / Reels buttons.", undefined],
      ["sound_cut", "info", "snd in Hook is cut short in 1 and doesn't play in 0 clip(s) shorter than it.", "snd"],
      ["long_video", "info", "The longest video runs about 72 s.", undefined],
      ["no_output_dir", "info", "No output folder yet: pass output_dir to generate.", undefined],
    ]);
  });
});

function layerAt(x: number, y: number) {
  return {
    id: `l${x}`, text: "Hi", font: "grotesk", system_font: null, weight: 700, align: "center", size: 60, x, y,
    rotation: 0, color: "#FFFFFF", opacity: 100, tracking: 0, shadow: true, stroke: false, box: false,
  } as const;
}

function sound(id: string, offset: number, secs: number): Sound {
  return {
    id, name: id, kind: "file", takes: [{ path: `/s/${id}.wav`, secs: 10 }], take: 0, offset_secs: offset, in_secs: 0,
    duration_secs: secs, volume: 100, music_volume: 100, clip_volume: 100, fade_in: 0.05, fade_out: 0.05,
    only_clip_id: null, captions_mode: "auto", mono: null,
  };
}

describe("recipes", () => {
  const probe = () => {
    fake.handle("get_clip_info", ({ path }) => ({ ...info(path === "/v/c.mp4" ? 3 : 6), path }));
    fake.handle("generate_thumbnail", ({ outputPath }) => outputPath);
  };

  it("export then apply in replace mode rebuilds the project", async () => {
    probe();
    const sections = board();
    sections[0].clips[1].trim_end_secs = 3;
    const { call, model } = windowWith(sections);
    await call("set_text_variants", { section: "Hook", variants: [{ text: "Sale", preset: "price_badge" }] });
    await call("set_transition", { section: "Hook", kind: "crossfade", secs: 0.5 });
    await call("set_audio_group", { from: "Hook", to: "Body", tracks: ["/m/a.mp3"], music_volume: 40 });
    await call("set_uniqueness", { strength: "strong" });
    model.setCaptionSettings((c) => ({ ...c, preset: "boxed", position: "top", y: 22, chunking: "one", uppercase: false }));
    const recipe = await call("export_recipe");
    const before = model.getState();
    // Untrimmed: no bounds; trimmed at one end: the file's own start or end at the other.
    const bounds = (recipe.sections as { clips: { start: unknown; end: unknown }[] }[]).map((s) => s.clips.map((c) => [c.start, c.end]));
    expect(bounds).toEqual([
      [
        [null, null],
        [0, 3],
      ],
      [[1, 3]],
    ]);

    await call("apply_recipe", { recipe: { name: "Other", sections: [{ name: "Only", clips: [{ path: "/v/z.mp4" }] }] } });
    expect(model.getState().sections.map((s) => s.name)).toEqual(["Only"]);

    const r = await call("apply_recipe", { recipe, mode: "replace" });
    expect(r).toMatchObject({ applied: true, mode: "replace", videos: 2 });
    expect(await call("export_recipe")).toEqual(recipe);
    const after = model.getState();
    expect(after.sections.map((s) => s.clips.map((c) => [c.display_name, c.trim_start_secs, c.trim_end_secs]))).toEqual(
      before.sections.map((s) => s.clips.map((c) => [c.display_name, c.trim_start_secs, c.trim_end_secs])),
    );
    expect(after.sections[0].clips[0].id).toMatch(/^clip_\d+_agent\d+$/);
    expect(after.settings.uniqueness).toMatchObject({ strength: "strong", custom: false });
    expect(after.settings.captions).toMatchObject({ preset: "boxed", position: "top", y: 22, chunking: "one" });
  });

  it("exports a sound whose take index is out of range with its first take", async () => {
    const sections = board();
    sections[0].sounds = [{ ...sound("vo", 0, 2), takes: [{ path: "/s/first.wav", secs: 3 }, { path: "/s/second.wav", secs: 5 }], take: 4 }];
    const { call } = windowWith(sections);
    const recipe = (await call("export_recipe")) as { sections: { sounds: { path: string }[] }[] };
    expect(recipe.sections[0].sounds.map((s) => s.path)).toEqual(["/s/first.wav"]);
  });

  it("merges a section into the existing one of the same name, ignoring case", async () => {
    probe();
    const { call, model } = windowWith(board());
    await call("apply_recipe", { mode: "merge", recipe: { sections: [{ name: "hook", clips: [{ path: "/v/n.mp4", start: 1 }] }] } });
    expect(model.getState().sections.map((s) => [s.name, s.clips.length])).toEqual([
      ["Hook", 3],
      ["Body", 1],
    ]);
  });

  it.each([
    [{ output: { size: "1080x1920px" } }, '`output.size` must look like "1080x1920".'],
    [{ output: { naming: "video.mp4" } }, "`output.naming` must include {index}."],
    [{ sections: "Hook" }, "`recipe.sections` must be a list."],
    [{ sections: [{ clips: [] }] }, "sections[0]: missing `name`."],
    [{ sections: [{ name: "A", clips: [{ name: "x" }] }] }, "sections[0].clips[0]: missing `path`."],
    [{ sections: [{ name: "A", exit: { kind: "spin" } }] }, "`sections[0].exit.kind` must be one of: cut, crossfade, dip_black, dip_white, slide, wipe, zoom_through, blur, push."],
    [{ sections: [{ name: "A" }], music: [{ from: "A", to: "Z" }] }, 'music[0].to: no section "Z".'],
    [{ sections: [{ name: "A" }], captions: { preset: "neon" } }, "`captions.preset` must be one of: pop, clean, boxed, karaoke, punch."],
  ])("refuses %j", async (recipe, error) => {
    const { call, model } = windowWith(board());
    await model.whenRepaired();
    const before = model.projectFile();
    expect(await call("apply_recipe", { recipe: { sections: [], ...recipe }, dry_run: true })).toEqual({ error });
    expect(model.projectFile()).toEqual(before);
  });

  it("dry run: a width-by-height size, music over a section only the recipe makes, overlays from the clips' texts", async () => {
    const { call, model } = windowWith(board());
    await model.whenRepaired();
    const before = model.projectFile();
    const r = await call("apply_recipe", {
      dry_run: true,
      recipe: {
        output: { size: "720x1280" },
        sections: [
          {
            name: "Intro",
            overlays: { per_clip: true, preset: "hook_box" },
            clips: [{ path: "/v/i.mp4", text: "Spoken line", end: 2 }, { path: "/v/j.mp4", overlay: "Shown", text: "Said" }],
            exit: { kind: "wipe", secs: 3 },
          },
        ],
        music: [{ from: "intro", to: "Intro", music_volume: 20 }],
      },
    });
    expect(r).toEqual({
      dry_run: true,
      videos: 2,
      sections: [
        {
          name: "Intro",
          clips: [
            { name: "i.mp4", start: 0, end: 2, overlays: ["Spoken line"] },
            { name: "j.mp4", start: 0, end: null, overlays: ["Shown"] },
          ],
          exit: { kind: "wipe", secs: 1 },
        },
      ],
      music: ["Music 1"],
      note: "Nothing changed. Sounds and voiceovers are made and placed only when the recipe is applied.",
    });
    expect(model.projectFile()).toEqual(before);
    expect(fake.calls("get_clip_info")).toHaveLength(0);
  });

  it("turning captions on needs the speech model", async () => {
    const { call } = windowWith(board(), { captionsReady: false });
    expect(await call("apply_recipe", { recipe: { sections: [], captions: { on: true } } })).toEqual({
      error: "Captions need the speech model: call captions_setup first, or leave captions off in the recipe.",
    });
  });
});

describe("sounds and split recordings", () => {
  it("adds a sound named after its file, fitted to the section, and refuses a blank name", async () => {
    fake.handle("get_audio_info", () => ({ duration_secs: 9 }));
    const { call, model } = windowWith(board());
    expect(await call("add_sound", { section: "Hook", path: "/s/vo.wav", name: "  " })).toEqual({ error: "Missing `name`." });
    const r = await call("add_sound", { section: "Hook", path: "/s/vo.wav", offset: 3 });
    // The section runs 4 s (its longest clip), so the 9 s file plays 4 s from the start.
    expect(r).toMatchObject({ name: "vo.wav", section: "Hook", offset: 0, secs: 4 });
    expect(model.getState().sections[0].sounds![0]).toMatchObject({ kind: "file", takes: [{ path: "/s/vo.wav", secs: 9 }] });
    expect(await call("add_sound", { section: "Hook", path: "/s/vo.wav", name: "  Voice over \n" })).toMatchObject({ name: "Voice over" });
    expect(model.getState().sections[0].sounds![1].name).toBe("Voice over");
  });

  it("finds sounds by id or name and keeps only_clip within the sound's section", async () => {
    const sections = board();
    sections[0].sounds = [sound("snd1", 0, 1), { ...sound("snd2", 0, 1), name: "snd1" }];
    const { call, model } = windowWith(sections);
    expect(await call("update_sound", { sound: "snd1", volume: 50 })).toEqual({ id: "snd1", name: "snd1" });
    expect(await call("update_sound", { sound: "x" })).toEqual({ error: 'No sound "x". get_state lists the sounds per section.' });
    await call("update_sound", { sound: "snd2", name: "dup" });
    await call("update_sound", { sound: "snd1", name: "dup" });
    expect(await call("remove_sound", { sound: "dup" })).toEqual({ error: 'Several sounds are called "dup"; use its id.' });
    expect(await call("update_sound", { sound: "snd1", only_clip: "c" })).toEqual({ error: "`only_clip` must be a clip of Hook." });
    expect(await call("update_sound", { sound: "snd1", volume: 200 })).toEqual({ error: "`volume` must be within 0–150." });
    await call("update_sound", { sound: "snd1", only_clip: "b.mp4" });
    expect(model.getState().sections[0].sounds![0]).toMatchObject({ volume: 50, only_clip_id: "b" });
    expect(await call("remove_sound", { sound: "snd2" })).toEqual({ name: "dup" });
  });

  it.each([
    ["overlapping parts are refused", [[0, 5], [4, 8]], { error: "Parts overlap at 4.00 s; parts of one recording can't share time." }],
    ["touching parts are accepted", [[5, 8], [0, 5]], null],
  ])("split_recording: %s", async (_, spans, error) => {
    fake.handle("get_clip_info", ({ path }) => ({ ...info(10), path }));
    fake.handle("generate_thumbnail", ({ outputPath }) => outputPath);
    const { call, model } = windowWith(board());
    const parts = spans.map(([start, end], i) => ({ section: i ? "Outro" : "hook ", start, end }));
    const r = await call("split_recording", { path: "/r/take.mp4", parts: [...parts, { section: "Outro", start: 8, end: 9 }] });
    if (error) return expect(r).toEqual(error);
    expect(r).toMatchObject({ file: "take.mp4", new_sections: ["Outro"] });
    expect((r.clips as { section: string; start: number; end: number }[]).map((c) => [c.section, c.start, c.end])).toEqual([
      ["Hook", 5, 8],
      ["Outro", 0, 5],
      ["Outro", 8, 9],
    ]);
    expect(model.getState().sections.map((s) => s.name)).toEqual(["Hook", "Body", "Outro"]);
  });
});

const spoken = (...texts: string[]) => texts.map((text, i) => ({ text, start: i, end: i + 0.8 }));
const texts = (ws: { text: string }[]) => ws.map((w) => w.text);

describe("captions", () => {
  it.each([
    ["one misheard word", ["helo", "world"], "hello world", ["hello", "world"], 1],
    ["equal words after normalising", ["Hello,", "world"], "hello world!", ["Hello,", "world"], 0],
    ["a word the script lacks stays", ["hello", "big", "world"], "hello world", ["hello", "big", "world"], 0],
    ["a script word the transcript lacks joins the word before", ["hello", "world"], "hello there world", ["hello there", "world"], 1],
    ["script words before the first word are dropped", ["world"], "hi world", ["world"], 0],
    ["deleted words keep their place", ["hello", "", "wrld"], "hello world", ["hello", "", "world"], 1],
  ])("alignScript: %s", (_, words, script, expected, changed) => {
    const r = alignScript(spoken(...words), script);
    expect(texts(r.words)).toEqual(expected);
    expect(r.changed).toBe(changed);
    expect(r.words.map((w) => w.start)).toEqual(words.map((_w, i) => i));
  });

  it("fix_captions edits by index, keeps the first text as original, and refuses clips without words", async () => {
    const sections = board();
    sections[0].clips[0].captions = { words: spoken("helo", "wrold", "um"), source: "auto" };
    const { call, model } = windowWith(sections);
    expect(await call("fix_captions", { clip: "b" })).toEqual({ error: "b.mp4 has no words yet (captions off, or still transcribing)." });
    expect(await call("fix_captions", { clip: "a", edits: [{ index: 3, text: "x" }] })).toEqual({ error: "No word at index 3 (0–2)." });
    expect(await call("fix_captions", { clip: "a", edits: [{ index: 2 }], script: "hello world" })).toEqual({ name: "a.mp4", changed: 3 });
    const ws = model.getState().sections[0].clips[0].captions!.words;
    expect(ws.map((w) => [w.text, w.original])).toEqual([
      ["hello", "helo"],
      ["world", "wrold"],
      ["", "um"],
    ]);
  });

  it("set_caption_style checks every value first, then applies the preset before the explicit values", async () => {
    const { call, model } = windowWith(board(), { captionsReady: false });
    expect(await call("set_caption_style", { enabled: true })).toEqual({
      error: "The speech model isn't downloaded yet: call captions_setup first.",
    });
    expect(await call("set_caption_style", { preset: "karaoke", color: "white" })).toEqual({ error: '`color` must be "#RRGGBB".' });
    expect(await call("set_caption_style", { outline: "huge" })).toEqual({ error: "`outline` must be one of: none, thin, medium, thick." });
    expect(model.getState().settings.captions.preset).toBe("pop");
    expect(await call("set_caption_style", { preset: "karaoke", highlight: "#00FF00", position: "top", outline: "thick" })).toEqual({});
    expect(model.getState().settings.captions).toMatchObject({
      preset: "karaoke", highlight: "#00FF00", outline: "thick", uppercase: false, position: "top", x: 50, y: 22, enabled: false,
    });
  });

  it("captions_setup asks the user for the speech model when it is missing", async () => {
    let asked = 0;
    const { call } = windowWith(board(), { captionsReady: false, askCaptionModel: () => void asked++ });
    expect(await call("captions_setup")).toMatchObject({ ready: false, asked: true });
    expect(asked).toBe(1);
    expect(await windowWith(board()).call("captions_setup")).toEqual({ ready: true });
  });

  it("caption_status lists each clip's status and the words inside its trim", async () => {
    const sections = board();
    sections[1].clips[0].captions = { words: [...spoken("before", "in", ""), { text: "edge", start: 0.96, end: 1.2 }], source: "auto" };
    const { call } = windowWith(sections, { statusOf: (c) => (c.id === "c" ? { kind: "ready", count: 2 } : { kind: "queued" }) });
    const r = await call("caption_status");
    expect(r).toMatchObject({ model_ready: true, enabled: false, pending: 0 });
    const clips = r.clips as { clip: string; status: string; words: unknown[] }[];
    expect(clips.map((c) => [c.clip, c.status])).toEqual([
      ["a", "queued"],
      ["b", "queued"],
      ["c", "ready"],
    ]);
    expect(clips[2].words).toEqual([
      { index: 1, text: "in", start: 1 },
      { index: 3, text: "edge", start: 0.96 },
    ]);
  });
});

describe("the catalogue", () => {
  it("the window answers every tool the service forwards, and only those", () => {
    const table: { name: string; runs: string }[] = catalogue;
    // Prepared by the service, then answered here.
    const prepared = ["split_recording", "set_text_variants", "lint_project", "apply_recipe"];
    const forwarded = table.filter((t) => t.runs === "window" || prepared.includes(t.name)).map((t) => t.name);
    expect(forwarded).toHaveLength(45);
    expect(Object.keys(windowTools).sort()).toEqual(forwarded.sort());
  });
});

describe("the assistant's undo chain", () => {
  it("walks a chain of mixed steps back to the start and forward again; only a hand edit refuses", async () => {
    fake.handle("get_clip_info", ({ path }) => ({ ...info(10), path }));
    const { call, model } = windowWith(board());
    const shot = () =>
      JSON.stringify(model.projectFile().sections.map((s) => [s.name, s.clips.map((c) => c.path), s.text_variants?.length]));
    const snapshots = [shot()];
    const steps: [string, object][] = [
      ["add_section", { name: "Outro" }],
      ["rename_section", { section: "Outro", name: "Ending" }],
      ["import_clips", { section: "Ending", paths: ["/v/e.mp4", "/v/f.mp4"] }],
      ["split_recording", { path: "/r/take.mp4", parts: [{ section: "Hook", start: 0, end: 4 }, { section: "Recap", start: 4, end: 9 }] }],
      ["set_text_variants", { section: "Recap", variants: [{ text: "Sale" }] }],
    ];
    for (const [tool, args] of steps) {
      expect(await call(tool, args)).not.toHaveProperty("error");
      snapshots.push(shot());
    }
    expect(model.getState().sections.map((s) => s.name)).toEqual(["Hook", "Body", "Ending", "Recap"]);
    for (let i = steps.length - 1; i >= 0; i--) {
      expect(await call("undo")).not.toHaveProperty("error");
      expect(shot()).toBe(snapshots[i]);
    }
    expect(await call("undo")).toEqual({ error: "Nothing to undo." });
    for (let i = 1; i <= steps.length; i++) {
      expect(await call("redo")).not.toHaveProperty("error");
      expect(shot()).toBe(snapshots[i]);
    }
    expect(await call("undo")).not.toHaveProperty("error");
    model.renameSection("s1", "Start");
    expect(await call("undo")).toEqual({
      error: "The user changed the project after the last agent change, so undo would throw their edits away. Make the change you want instead.",
    });
  });
});
