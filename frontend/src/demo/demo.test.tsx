// The onboarding flags, the demo table and shelf, the marks after a run, and the
// demo's road through the shell on the fake native side.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { defaultSettings } from "../project/defaults";
import { createProjectModel } from "../project/projectModel";
import type { Section } from "../project/types";
import { createOnboardingFlags, ONBOARDING_DEFAULTS, reviewDue } from "../shell/onboarding";
import Shell from "../shell/Shell";
import { entry, installLibrary, uuid } from "../test/library";
import { buildDemoProject, demoSectionKey } from "./content";
import { runMarks } from "./marks";
import { applyShelfCard, shelfCards } from "./shelf";

const DEMO = "/opt/montavo/demo";
const TEMP = "/tmp/montavo_demo_output";
let fake: FakePlatform;

function demoCommands(f: FakePlatform, sizes: Record<string, [number, number] | null> = {}) {
  f.handle("get_demo_dir", () => DEMO);
  f.handle("get_temp_output_dir", () => TEMP);
  f.handle("get_demo_clip_path", ({ filename }) => `${DEMO}/${filename as string}`);
  f.handle("get_clip_info", ({ path }) => {
    const name = (path as string).split("/").pop()!;
    const size = name in sizes ? sizes[name] : [720, 1280];
    if (!size) throw "ffprobe failed";
    return { path, duration_secs: 2, width: size[0], height: size[1], fps: 25, codec: "h264", has_audio: true };
  });
  f.handle("generate_thumbnail", ({ outputPath }) => outputPath);
}

beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
  demoCommands(fake);
});

const saved = () => fake.calls("save_onboarding_state").map((c) => c.args.state as Record<string, unknown>);

describe("onboarding flags", () => {
  it("merges the stored record over the defaults; a failed read leaves the defaults and still loads", async () => {
    fake.handle("read_onboarding_state", () => ({ own_generated: true, path: "/x" }));
    const flags = createOnboardingFlags();
    expect(flags.getSnapshot().loaded).toBe(false);
    await flags.load();
    expect(flags.getSnapshot()).toEqual({ loaded: true, state: { ...ONBOARDING_DEFAULTS, own_generated: true, path: "/x" } });

    fake.handle("read_onboarding_state", () => Promise.reject("bad json"));
    const other = createOnboardingFlags();
    await other.load();
    expect(other.getSnapshot()).toEqual({ loaded: true, state: ONBOARDING_DEFAULTS });
  });

  it("makes each change in memory at once and sends the whole record in the order of the changes", async () => {
    fake.handle("read_onboarding_state", () => ({ add_section_tooltip_shown: true }));
    let fail = true;
    fake.handle("save_onboarding_state", () => (fail ? Promise.reject("disk full") : null));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const flags = createOnboardingFlags();
    await flags.load();
    const first = flags.setTourHidden(true);
    expect(flags.getSnapshot().state.tour_hidden).toBe(true);
    fail = false;
    const second = flags.markDemoGenerated();
    await Promise.all([first, second]);
    expect(saved()).toEqual([
      { ...ONBOARDING_DEFAULTS, add_section_tooltip_shown: true, tour_hidden: true },
      { ...ONBOARDING_DEFAULTS, add_section_tooltip_shown: true, tour_hidden: true, demo_generated: true },
    ]);
    // The failed save is logged; the record keeps the change.
    expect(warn).toHaveBeenCalledWith("Failed to persist onboarding state:", "disk full");
    expect(flags.getSnapshot().state.tour_hidden).toBe(true);
    warn.mockRestore();
  });

  it("saves the one-way marks and the tour flag only when they change", async () => {
    fake.handle("read_onboarding_state", () => ({ own_generated: true }));
    fake.handle("save_onboarding_state", () => null);
    const flags = createOnboardingFlags();
    await flags.load();
    await flags.markOwnGenerated();
    await flags.setTourHidden(false);
    expect(saved()).toHaveLength(0);
    await flags.markOwnProjectStarted();
    await flags.markOwnProjectStarted();
    await flags.setTourHidden(true);
    await flags.setTourHidden(true);
    expect(saved().map((s) => [s.own_project_started, s.tour_hidden])).toEqual([
      [true, false],
      [true, true],
    ]);
  });

  it("puts the review off for 60 days, and sending it ends it for good", async () => {
    fake.handle("read_onboarding_state", () => null);
    fake.handle("save_onboarding_state", () => null);
    const now = new Date("2026-12-26T10:00:00.000Z");
    const flags = createOnboardingFlags({ now: () => now });
    await flags.load();
    expect(flags.reviewDue()).toBe(true);
    await flags.snoozeReview();
    expect(saved()[0].rate_prompt_next_at).toBe("2027-02-24T10:00:00.000Z");
    expect(flags.reviewDue()).toBe(false);
    await flags.markReviewSent();
    expect(saved()[1]).toMatchObject({ rate_prompt_shown: true, rate_prompt_next_at: "2027-02-24T10:00:00.000Z" });
  });

  it.each([
    [{}, true],
    [{ rate_prompt_next_at: "" }, true],
    [{ rate_prompt_next_at: "2026-12-26T09:59:59.999Z" }, true],
    [{ rate_prompt_next_at: "2026-12-26T10:00:00.000Z" }, true],
    [{ rate_prompt_next_at: "2026-12-26T10:00:00.001Z" }, false],
    [{ rate_prompt_next_at: "next spring" }, false],
    [{ rate_prompt_shown: true }, false],
  ])("review due with %j: %s", (state, due) => {
    expect(reviewDue(state, new Date("2026-12-26T10:00:00.000Z"))).toBe(due);
  });
});

describe("the demo table", () => {
  it.each([
    ["demo_section_hook_1766743200000_1", "hook"],
    ["demo_section_body_1_2", "body"],
    ["demo_section_cta_x", "cta"],
    ["demo_section_hookx_1", null],
    ["demo_section_hook", null],
    ["section_hook_1", null],
    ["xdemo_section_hook_1", null],
  ])("demoSectionKey(%s) is %s", (id, key) => {
    expect(demoSectionKey(id)).toBe(key);
  });

  it("builds three sections of start clips with their first headline, sized by the first clip that probes", async () => {
    demoCommands(fake, { "hook-1.mp4": null, "body-1.mp4": [1080, 1920] });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const current = { ...defaultSettings(), output_dir: "/home/ana/out", captions: { ...defaultSettings().captions, model: "accurate" as const } };
    const demo = await buildDemoProject(current);
    warn.mockRestore();
    expect(demo.name).toBe("Demo Project");
    expect(demo.sections.map((s) => [demoSectionKey(s.id), s.name, s.clips.map((c) => c.display_name)])).toEqual([
      ["hook", "Hook", ["hook-1.mp4"]],
      ["body", "Body", ["body-1.mp4"]],
      ["cta", "CTA", ["cta-1.mp4"]],
    ]);
    const [hook] = demo.sections[0].clips;
    expect(hook.info).toBeUndefined();
    expect(hook.path).toBe(`${DEMO}/hook-1.mp4`);
    expect(hook.thumbnail).toBe(`/tmp/montavo_thumbnails/${hook.id}.jpg`);
    expect(hook.text_variants!.map((v) => [v.name, v.layers.map((l) => l.text)])).toEqual([
      ["Every day", ["How do they post\nevery single day?"]],
    ]);
    expect(hook.text_variants![0].layers[0]).toMatchObject({ size: 84, y: 14, tracking: -2, shadow: true, stroke: true });
    const cta = demo.sections[2].clips[0].text_variants![0].layers;
    expect(cta[1]).toMatchObject({ size: 60, y: 80, weight: 700, tracking: 0, color: "#E87B35", shadow: false, box: true });
    expect(demo.settings).toMatchObject({ output_dir: TEMP, target_width: 1080, target_height: 1920 });
    expect(demo.settings.captions.model).toBe("accurate");
    expect(Object.keys(demo.sections[0]).sort()).toEqual(["clips", "id", "name"]);
  });

  it("speaks the language of the moment it is built", async () => {
    setLocale("pt-BR");
    const demo = await buildDemoProject(defaultSettings());
    expect(demo.sections.map((s) => s.name)).toEqual(["Gancho", "Corpo", "CTA"]);
    expect(demo.sections[0].clips[0].text_variants![0].layers[0].text).not.toBe("How do they post\nevery single day?");
  });

  it("fails as a whole when a demo file is missing", async () => {
    fake.handle("get_demo_clip_path", ({ filename }) => {
      throw `Demo clip not found: ${DEMO}/${filename as string}`;
    });
    await expect(buildDemoProject(defaultSettings())).rejects.toBe(`Demo clip not found: ${DEMO}/hook-1.mp4`);
  });
});

describe("the demo shelf", () => {
  async function demoModel() {
    const m = createProjectModel();
    const demo = await buildDemoProject(m.getState().settings);
    m.setSections(demo.sections);
    m.setSettings(demo.settings);
    return m;
  }
  const cardsOf = (m: ReturnType<typeof createProjectModel>) => shelfCards(m.getState().sections, m.getState().settings);
  const files = (sections: Section[], i: number) => sections[i].clips.map((c) => [c.display_name, c.text_variants?.length]);

  it("offers the five kinds of card with their effects; the first open card is next", async () => {
    const m = await demoModel();
    expect(cardsOf(m).map((c) => [c.id, c.group, c.effect, c.title, c.done, c.next])).toEqual([
      ["more:hook", "multiply", "×3", "+ 2 more hooks", false, true],
      ["more:body", "multiply", "×2", "+ 1 more body", false, false],
      ["more:cta", "multiply", "×2", "+ 1 more CTA", false, false],
      ["headline", "multiply", "×2", "+ A 2nd headline on every hook", false, false],
      ["transition", "vary", "⇄", "+ Crossfade into Body", false, false],
      ["unique", "vary", "✦", "+ Unique", false, false],
      ["captions", "vary", "Aa", "+ Captions", false, false],
    ]);
  });

  it("each card adds its part and is done after it", async () => {
    const m = await demoModel();
    const enableCaptions = vi.fn();
    await applyShelfCard("more:hook", m, enableCaptions);
    expect(files(m.getState().sections, 0)).toEqual([
      ["hook-1.mp4", 1],
      ["hook-2.mp4", 1],
      ["hook-3.mp4", 1],
    ]);
    expect(m.countCombinations()).toBe(3);
    await applyShelfCard("headline", m, enableCaptions);
    expect(files(m.getState().sections, 0).map((f) => f[1])).toEqual([2, 2, 2]);
    expect(m.countCombinations()).toBe(6);
    await applyShelfCard("transition", m, enableCaptions);
    expect(m.getState().sections[0].exit_transition).toEqual({ kind: "crossfade", secs: 0.4 });
    m.setSettings((s) => ({ ...s, uniqueness: { ...s.uniqueness, mirror: { on: true, share_pct: 30 }, strength: "strong" } }));
    await applyShelfCard("unique", m, enableCaptions);
    expect(m.getState().settings.uniqueness).toMatchObject({ enabled: true, strength: "strong", mirror: { on: false, share_pct: 30 } });
    await applyShelfCard("captions", m, enableCaptions);
    expect(enableCaptions).toHaveBeenCalledTimes(1);
    expect(cardsOf(m).filter((c) => c.done).map((c) => c.id)).toEqual(["more:hook", "headline", "transition", "unique"]);
    expect(cardsOf(m).find((c) => c.next)?.id).toBe("more:body");
    // The body clips have one headline each, so the headline card stays done.
    await applyShelfCard("more:body", m, enableCaptions);
    expect(cardsOf(m).find((c) => c.id === "headline")?.done).toBe(true);
    m.setSettings((s) => ({ ...s, captions: { ...s.captions, enabled: true } }));
    expect(cardsOf(m).find((c) => c.id === "captions")?.done).toBe(true);
  });

  it("the hook card brings both headlines once the headline card is done, one before", async () => {
    const before = await demoModel();
    await applyShelfCard("more:hook", before, () => {});
    expect(files(before.getState().sections, 0).map((f) => f[1])).toEqual([1, 1, 1]);

    const after = await demoModel();
    await applyShelfCard("headline", after, () => {});
    expect(files(after.getState().sections, 0)).toEqual([["hook-1.mp4", 2]]);
    await applyShelfCard("more:hook", after, () => {});
    expect(files(after.getState().sections, 0).map((f) => f[1])).toEqual([2, 2, 2]);
    expect(after.getState().sections[0].clips[1].text_variants!.map((v) => v.name)).toEqual(["Dozens", "Filmed once"]);
  });

  it("a card whose section is gone does nothing; the transition goes on the first section without a hook", async () => {
    const m = await demoModel();
    m.setSections((s) => s.slice(1));
    await applyShelfCard("more:hook", m, () => {});
    expect(m.getState().sections.map((s) => s.clips.length)).toEqual([1, 1]);
    expect(cardsOf(m).find((c) => c.id === "more:hook")?.done).toBe(false);
    await applyShelfCard("transition", m, () => {});
    expect(m.getState().sections[0].exit_transition).toEqual({ kind: "crossfade", secs: 0.4 });
  });
});

describe("marks after a run", () => {
  const rec = (...paths: string[]) => ({ sections: paths.map((clip_path) => ({ clip_path })) }) as never;
  it.each([
    ["a demo run", [rec(`${DEMO}/hook-1.mp4`, `${DEMO}/cta-1.mp4`)], 0, false, { demoGenerated: true, ownGenerated: false, askReview: false }],
    ["a large demo run", Array(6).fill(rec(`${DEMO}/a.mp4`)), 0, false, { demoGenerated: true, ownGenerated: false, askReview: false }],
    ["an own run of 5", Array(5).fill(rec("/home/a.mp4")), 0, false, { demoGenerated: false, ownGenerated: true, askReview: true }],
    ["a mixed run of 5", Array(5).fill(rec(`${DEMO}/a.mp4`, "/home/a.mp4")), 0, false, { demoGenerated: false, ownGenerated: true, askReview: true }],
    ["an own run of 4", Array(4).fill(rec("/home/a.mp4")), 0, false, { demoGenerated: false, ownGenerated: true, askReview: false }],
    ["an own run with a failure", Array(9).fill(rec("/home/a.mp4")), 1, false, { demoGenerated: false, ownGenerated: true, askReview: false }],
    ["nothing made on the demo", [], 3, true, { demoGenerated: false, ownGenerated: false, askReview: false }],
    ["nothing made on an own project", [], 3, false, { demoGenerated: false, ownGenerated: false, askReview: false }],
  ])("%s", (_name, records, failed, projectIsDemo, marks) => {
    expect(runMarks({ records, failed_count: failed }, DEMO, projectIsDemo, true)).toEqual(marks);
  });

  it("asks for no review when none is due", () => {
    expect(runMarks({ records: Array(5).fill(rec("/home/a.mp4")), failed_count: 0 }, DEMO, false, false).askReview).toBe(false);
  });
});

describe("the demo in the window", () => {
  let lib: ReturnType<typeof installLibrary>;
  const ownDoc = {
    name: "Reel",
    sections: [{ id: "s1", name: "Hook", clips: [{ id: "c1", path: "/home/ana/a.mp4", display_name: "a.mp4" }] }],
    settings: { clip_levels: "multiply" },
  };
  beforeEach(() => {
    lib = installLibrary(fake, [{ entry: entry(uuid(1), { name: "Reel" }), doc: ownDoc }]);
    fake.handle("save_onboarding_state", () => null);
    fake.handle("get_ffmpeg_version", () => "7.1");
    fake.handle("finish_close", () => null);
  });

  async function gettingStarted() {
    fireEvent.click(screen.getAllByTitle("Help")[0] ?? screen.getByRole("button", { name: "Help" }));
    fireEvent.click(await screen.findByText("Getting started"));
  }

  it("Getting started builds the demo with its shelf; an own clip adopts it as a new library project", async () => {
    fake.handle("read_onboarding_state", () => ({ tour_hidden: true }));
    render(<Shell />);
    await screen.findByRole("heading", { name: "Projects" });
    await gettingStarted();
    const shelf = await screen.findByTestId("demo-shelf");
    expect(screen.getByTitle("Rename project").textContent).toBe("Demo Project");
    expect(within(shelf).getByTestId("shelf-formula").textContent).toBe("1 × 1 × 1 = 1");
    expect(within(shelf).getByText("Generate 1 demo clip")).toBeTruthy();
    await waitFor(() => expect(saved().at(-1)).toMatchObject({ tour_hidden: false, demo_loaded: true, own_project_started: false }));
    expect(fake.calls("write_project")).toHaveLength(0);

    fireEvent.click(within(shelf).getByText("+ 2 more hooks"));
    await waitFor(() => expect(within(shelf).getByTestId("shelf-formula").textContent).toBe("3 × 1 × 1 = 3"));
    // One card at a time: the next one takes clicks once the first has finished.
    const unique = within(shelf).getByText("+ Unique").closest("button")!;
    await waitFor(() => expect(unique.disabled).toBe(false));
    fireEvent.click(unique);
    await waitFor(() => expect(within(shelf).getByText("unique clips")).toBeTruthy());

    // An own clip dropped into the demo makes it a project of the library.
    fake.openAnswers.push(["/home/ana/mine.mp4"]);
    fireEvent.click(screen.getAllByTestId("add-clips")[0]);
    await waitFor(() => expect(screen.queryByTestId("demo-shelf")).toBeNull());
    expect(screen.getByTitle("Rename project").textContent).toBe("Untitled Project");
    await waitFor(() => expect(saved().at(-1)).toMatchObject({ own_project_started: true }));
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    await waitFor(() => expect(lib.writes).toHaveLength(1));
    expect(lib.writes[0].meta).toMatchObject({ name: "Untitled Project", clip_count: 6 });
  });

  it("does not open the demo over an own library project before an own run has rendered", async () => {
    fake.handle("read_onboarding_state", () => ({ tour_hidden: true }));
    lib.setReopen(uuid(1));
    render(<Shell />);
    await screen.findByTestId("board");
    await gettingStarted();
    await waitFor(() => expect(saved().at(-1)).toMatchObject({ tour_hidden: false }));
    await act(async () => {});
    expect(fake.calls("get_demo_clip_path")).toHaveLength(0);
    expect(screen.getByTitle("Rename project").textContent).toBe("Reel");
  });

  it("a demo that cannot be built shows why and brings the project set aside back", async () => {
    fake.handle("read_onboarding_state", () => ({ own_generated: true }));
    fake.handle("get_demo_clip_path", ({ filename }) => {
      throw `Demo clip not found: ${DEMO}/${filename as string}`;
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    lib.setReopen(uuid(1));
    render(<Shell />);
    await screen.findByTestId("board");
    await gettingStarted();
    await waitFor(() => expect(fake.log.some((c) => c.kind === "dialog.message")).toBe(true));
    const box = fake.log.find((c) => c.kind === "dialog.message") as { text: string };
    expect(box.text).toBe(`Couldn't open the demo project.\n\nDemo clip not found: ${DEMO}/hook-1.mp4`);
    expect(warn).toHaveBeenCalledWith("Failed to load demo project:", `Demo clip not found: ${DEMO}/hook-1.mp4`);
    expect(screen.queryByTestId("demo-shelf")).toBeNull();
    expect(screen.getByTitle("Rename project").textContent).toBe("Reel");
    expect(saved().some((s) => s.demo_loaded)).toBe(false);
    // The project is the library's current one again: its edits are saved.
    fireEvent.click(screen.getByTitle("Rename project"));
    const field = screen.getByRole("textbox");
    fireEvent.change(field, { target: { value: "Reel 2" } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    await waitFor(() => expect(lib.writes.map((w) => [w.id, w.meta.name]).at(-1)).toEqual([uuid(1), "Reel 2"]));
    warn.mockRestore();
  });

  it("a demo that cannot be built from the projects screen stays there", async () => {
    fake.handle("read_onboarding_state", () => ({}));
    fake.handle("get_temp_output_dir", () => Promise.reject("Failed to create temp dir: read-only"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    render(<Shell />);
    await screen.findByRole("heading", { name: "Projects" });
    await gettingStarted();
    await waitFor(() => expect(fake.log.some((c) => c.kind === "dialog.message")).toBe(true));
    expect((fake.log.find((c) => c.kind === "dialog.message") as { text: string }).text).toContain("Failed to create temp dir: read-only");
    await act(async () => {});
    expect(screen.getByRole("heading", { name: "Projects" })).toBeTruthy();
    expect(screen.queryByTestId("board")).toBeNull();
    warn.mockRestore();
  });
});
