// The whole road of a run inside the window: the shell, the board's bottom bar,
// the fake native side answering like the render driver.
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import Shell from "../shell/Shell";
import { entry, installLibrary, uuid } from "../test/library";
import { planFileNames } from "./names";
import type { CompletePayload, GenerateConfig } from "./records";

let fake: FakePlatform;
let lib: ReturnType<typeof installLibrary>;
const DEMO = "/opt/montavo/demo";
const TEMP = "/tmp/montavo_demo_output";
// The scratch folder by other spellings, which the native side resolves to it.
const TEMP_SPELLINGS = [`${TEMP}/`, "/tmp/./montavo_demo_output", "/home/ana/renders-link"];

const clipAt = (dir: string, id: string) => ({ id, path: `${dir}/${id}.mp4`, display_name: `${id}.mp4` });
const docOf = (dir: string, counts: number[], settings: Record<string, unknown> = {}) => ({
  name: "Reel",
  sections: counts.map((n, i) => ({
    id: `section_${i}`,
    name: `S${i}`,
    clips: Array.from({ length: n }, (_, j) => clipAt(dir, `c${i}${j}`)),
  })),
  settings: { clip_levels: "multiply", ...settings },
});

function open(doc: Record<string, unknown>) {
  lib = installLibrary(fake, [{ entry: entry(uuid(1), { name: "Reel" }), doc }]);
  lib.setReopen(uuid(1));
}

/** Renders the sent slice like the driver: progress, then completion, then the reply. */
function scriptRender(fail: (i: number) => string | null = () => null) {
  fake.handle("generate_combinations", (args) => {
    const cfg = args.config as GenerateConfig;
    const names = planFileNames(cfg.naming_pattern, cfg.plan, cfg.sections as never);
    const total = cfg.plan.length;
    const from = cfg.render_from ?? 0;
    const until = cfg.render_until ?? total;
    fake.emit("generation-progress", { current: from, total, current_file: "" });
    const p: CompletePayload = {
      total_generated: 0,
      total_combinations: total,
      output_dir: cfg.output_dir,
      cancelled: false,
      records: [],
      failed_count: 0,
      errors: [],
      remaining_count: total - until,
    };
    for (let i = from; i < until; i++) {
      const err = fail(i);
      if (err) {
        p.failed_count++;
        p.errors.push(err);
      } else {
        p.total_generated++;
        p.records.push({
          filename: names[i],
          filepath: `${cfg.output_dir}/${names[i]}`,
          sections: cfg.plan[i].slots.map((s, y) => {
            const c = cfg.sections[y].clips[s.clip_idx];
            return { section_name: cfg.sections[y].name, clip_display_name: c.display_name, clip_path: c.path, variant_name: null, section_variant_name: null, treatment: null };
          }),
          total_duration_sec: 2,
          generated_at: "2026-12-21T10:00:00Z",
          transitions: [],
          transition_secs: [],
          music: [],
        });
      }
    }
    fake.emit("generation-complete", p);
    return p;
  });
}

beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
  fake.handle("read_onboarding_state", () => ({ tour_hidden: true }));
  fake.handle("save_onboarding_state", () => null);
  fake.handle("get_ffmpeg_version", () => "7.1");
  fake.handle("get_demo_dir", () => DEMO);
  fake.handle("get_temp_output_dir", () => TEMP);
  fake.handle("is_temp_output_dir", ({ path }) => path === TEMP || TEMP_SPELLINGS.includes(path as string));
  fake.handle("finish_close", () => null);
  fake.handle("cancel_generation", () => null);
});

async function boardShown() {
  render(<Shell />);
  await screen.findByTestId("board");
  // The demo and scratch folders arrive at start.
  await waitFor(() => expect(fake.calls("get_temp_output_dir")).toHaveLength(1));
  await act(async () => {});
}

const generateCalls = () => fake.calls("generate_combinations").map((c) => c.args.config as GenerateConfig);

describe("generate from the board", () => {
  it("asks for a folder first; choosing nothing starts nothing", async () => {
    open(docOf("/home/ana/clips", [2, 2]));
    scriptRender();
    await boardShown();
    fireEvent.click(screen.getByTestId("generate"));
    await waitFor(() => expect(fake.log.some((c) => c.kind === "dialog.open")).toBe(true));
    const ask = fake.log.find((c) => c.kind === "dialog.open") as { opts: { directory?: boolean; title?: string } };
    expect(ask.opts).toMatchObject({ directory: true, title: "Choose output folder" });
    await act(async () => {});
    expect(generateCalls()).toHaveLength(0);
    expect(screen.getByText("no output folder")).toBeTruthy();
  });

  it("a folder dialog that fails starts nothing and leaves the bar ready", async () => {
    open(docOf("/home/ana/clips", [2, 2]));
    scriptRender();
    await boardShown();
    fake.dialog.open = () => Promise.reject("The dialog could not be shown");
    fireEvent.click(screen.getByTestId("generate"));
    await act(async () => {});
    expect(generateCalls()).toHaveLength(0);
    expect(screen.getByText("no output folder")).toBeTruthy();
  });

  it("renders every combination into the chosen folder and shows them on the wall", async () => {
    open(docOf("/home/ana/clips", [2, 2]));
    scriptRender();
    fake.openAnswers.push("/home/ana/renders");
    await boardShown();
    fireEvent.click(screen.getByTestId("generate"));
    await screen.findByTestId("result-chip");
    expect(screen.getByTestId("result-chip").textContent).toBe("Generated 4 videos");
    const [cfg] = generateCalls();
    expect(cfg.output_dir).toBe("/home/ana/renders");
    expect(cfg.plan).toHaveLength(4);
    expect(cfg.render_until).toBeUndefined();
    // The folder is stored in the project.
    expect(screen.getByTitle("Output folder: /home/ana/renders")).toBeTruthy();
    fireEvent.click(screen.getByText("View videos"));
    const wall = await screen.findByTestId("videos-wall");
    expect(within(wall).getByRole("heading", { name: "Generated 4 videos" })).toBeTruthy();
    const tiles = within(wall).getAllByTestId("wall-tile");
    expect(tiles).toHaveLength(4);
    expect(within(tiles[0]).getByText("video_0001")).toBeTruthy();
    expect(within(wall).getByText("Uniqueness is off. Videos share identical frames for repeated clips.")).toBeTruthy();
    expect(within(tiles[0]).getByText("no treatments")).toBeTruthy();
  });

  it("starts the render without waiting for the save it starts", async () => {
    // The periodic save would add one of its own on a slow run; only the one Generate starts counts.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    onTestFinished(() => void vi.useRealTimers());
    open(docOf("/home/ana/clips", [2, 2], { output_dir: "/home/ana/renders" }));
    scriptRender();
    await boardShown();
    let saves = 0;
    fake.handle("write_project", () => {
      saves++;
      return new Promise(() => {});
    });
    fireEvent.click(screen.getByRole("switch", { name: "Make each video unique" }));
    fireEvent.click(screen.getByTestId("generate"));
    await screen.findByTestId("result-chip");
    expect(saves).toBe(1);
    expect(generateCalls()).toHaveLength(1);
  });

  it("a demo project renders a first batch of four into the scratch folder and offers the rest", async () => {
    open(docOf(DEMO, [3, 4], { output_dir: TEMP }));
    scriptRender();
    await boardShown();
    fireEvent.click(screen.getByTestId("generate"));
    await screen.findByText("Your first 4 clips are ready");
    expect(fake.log.some((c) => c.kind === "dialog.open")).toBe(false);
    expect(generateCalls()[0]).toMatchObject({ output_dir: TEMP, render_until: 4 });
    expect(screen.getByText("4 of 12 ready · paused")).toBeTruthy();
    expect(screen.getByTestId("first-batch").querySelectorAll("video")).toHaveLength(4);
    fireEvent.click(screen.getByText("Keep rendering · 8 more"));
    await waitFor(() => expect(generateCalls()).toHaveLength(2));
    expect(generateCalls()[1]).toMatchObject({ render_from: 4, render_until: null });
    await waitFor(() => expect(screen.getByTestId("result-chip").textContent).toBe("Generated 12 videos"));
    await waitFor(() => expect(fake.calls("save_onboarding_state").length).toBeGreaterThan(0));
    expect(fake.calls("save_onboarding_state").at(-1)!.args.state).toMatchObject({ demo_generated: true });
  });

  it("Show the result closes the first batch and opens the wall with the rest offered", async () => {
    open(docOf(DEMO, [3, 4], { output_dir: TEMP }));
    scriptRender();
    await boardShown();
    fireEvent.click(screen.getByTestId("generate"));
    fireEvent.click(await screen.findByText("Show the result"));
    const wall = await screen.findByTestId("videos-wall");
    expect(within(wall).getAllByTestId("wall-tile")).toHaveLength(4);
    expect(within(wall).getByText("8 more combinations not rendered")).toBeTruthy();
    expect(screen.queryByText("Your first 4 clips are ready")).toBeNull();
    expect(screen.getByTestId("result-chip").textContent).toBe("Generated 4 of 12 videos");
    fireEvent.click(within(wall).getByText("Render them"));
    await waitFor(() => expect(generateCalls()).toHaveLength(2));
    expect(generateCalls()[1].render_from).toBe(4);
  });

  it.each([TEMP, ...TEMP_SPELLINGS])("a demo project's own-clip twin asks for a folder instead of using the scratch folder %s", async (scratch) => {
    open(docOf("/home/ana/clips", [1, 1], { output_dir: scratch }));
    scriptRender();
    await boardShown();
    fireEvent.click(screen.getByTestId("generate"));
    await waitFor(() => expect(fake.log.some((c) => c.kind === "dialog.open")).toBe(true));
    expect(generateCalls()).toHaveLength(0);
  });

  it("opens the errors dialog when every video fails, with a mail report", async () => {
    open(docOf("/home/ana/clips", [2, 1], { output_dir: "/r" }));
    scriptRender((i) => `Clip not found: /home/ana/clips/c0${i}.mp4`);
    await boardShown();
    fireEvent.click(screen.getByTestId("generate"));
    await screen.findByText("Generation Errors");
    expect(screen.getByText("All 2 combinations failed to generate.")).toBeTruthy();
    expect(screen.getByTestId("generation-error").textContent).toBe(
      "All 2 combinations failed. Clip not found: /home/ana/clips/c00.mp4",
    );
    fireEvent.click(screen.getByText("Troubleshoot"));
    await waitFor(() => expect(fake.log.some((c) => c.kind === "opener.openUrl")).toBe(true));
    const url = (fake.log.find((c) => c.kind === "opener.openUrl") as { url: string }).url;
    expect(url.startsWith("mailto:")).toBe(true);
    expect(decodeURIComponent(url)).toContain("Failed: 2 of 2 combination(s)");
    expect(decodeURIComponent(url)).toContain("App version: FFmpeg 7.1");
  });
});

describe("csv before a render", () => {
  it("exports the planned records with the file names the render will write", async () => {
    open(docOf("/home/ana/clips", [2, 1], { output_dir: "/r", naming_pattern: "out.mp4" }));
    fake.handle("export_csv", () => null);
    fake.saveAnswers.push("/r/Reel_manifest.csv");
    await boardShown();
    act(() => fake.emit("menu-command", "export_csv"));
    await waitFor(() => expect(fake.calls("export_csv")).toHaveLength(1));
    const save = fake.log.find((c) => c.kind === "dialog.save") as { opts: { defaultPath?: string } };
    expect(save.opts.defaultPath).toBe("Reel_manifest.csv");
    const { records, outputPath } = fake.calls("export_csv")[0].args as { records: { filename: string; total_duration_sec: null }[]; outputPath: string };
    expect(outputPath).toBe("/r/Reel_manifest.csv");
    expect(records.map((r) => r.filename)).toEqual(["out.mp4", "out_2.mp4"]);
    expect(records[0].total_duration_sec).toBeNull();
  });
});

describe("the review prompt after a run", () => {
  const lastSaved = () => fake.calls("save_onboarding_state").at(-1)?.args.state as Record<string, unknown> | undefined;

  it("opens after an own run of five without failures; Escape puts it off", async () => {
    open(docOf("/home/ana/clips", [5, 1], { output_dir: "/r" }));
    scriptRender();
    await boardShown();
    fireEvent.click(screen.getByTestId("generate"));
    const prompt = await screen.findByRole("dialog", { name: /Enjoying Montavo\?/ });
    expect(within(prompt).getByText("First batch done")).toBeTruthy();
    expect(lastSaved()).toMatchObject({ own_generated: true });
    fireEvent.keyDown(prompt, { key: "Escape" });
    await waitFor(() => expect(screen.queryByText("Enjoying Montavo?")).toBeNull());
    await waitFor(() => expect(typeof lastSaved()?.rate_prompt_next_at).toBe("string"));
    expect(Date.parse(lastSaved()!.rate_prompt_next_at as string) - Date.now()).toBeGreaterThan(59 * 86_400_000);
    expect(lastSaved()?.rate_prompt_shown).toBe(false);
  });

  it("Send your review opens the review page and ends the asking, even when the page does not open", async () => {
    open(docOf("/home/ana/clips", [6, 1], { output_dir: "/r" }));
    scriptRender();
    await boardShown();
    fake.opener.openUrl = (url: string) => {
      fake.log.push({ kind: "opener.openUrl", url });
      return Promise.reject("no browser");
    };
    fireEvent.click(screen.getByTestId("generate"));
    fireEvent.click(await screen.findByText("Send your review"));
    await waitFor(() => expect(lastSaved()).toMatchObject({ rate_prompt_shown: true }));
    expect(fake.log.filter((c) => c.kind === "opener.openUrl").map((c) => (c as { url: string }).url)).toEqual([
      "https://montavo.app/review",
    ]);
    expect(screen.queryByText("Enjoying Montavo?")).toBeNull();
  });

  it.each([
    ["four own videos", "/home/ana/clips", [4, 1], () => null, {}],
    ["a failed video among many", "/home/ana/clips", [6, 1], (i: number) => (i === 2 ? "Clip not found" : null), {}],
    ["a demo run", DEMO, [2, 2], () => null, { output_dir: TEMP }],
    ["a review already sent", "/home/ana/clips", [6, 1], () => null, { sent: true }],
  ])("stays closed after %s", async (_name, dir, counts, fail, extra) => {
    const { sent, ...settings } = extra as { sent?: boolean; output_dir?: string };
    if (sent) fake.handle("read_onboarding_state", () => ({ rate_prompt_shown: true }));
    open(docOf(dir, counts, { output_dir: "/r", ...settings }));
    scriptRender(fail);
    await boardShown();
    fireEvent.click(screen.getByTestId("generate"));
    await screen.findByTestId("result-chip");
    await waitFor(() => expect(lastSaved()).toMatchObject(dir === DEMO ? { demo_generated: true } : { own_generated: true }));
    await act(async () => {});
    expect(screen.queryByText("Enjoying Montavo?")).toBeNull();
  });
});
