import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import plannedRecords from "../../../native/tests/library/golden/planned_board.json";
import plannedFields from "../../../native/tests/library/golden/planned_board_fields.json";
import { board, clip, group, plannedBoard, section, settings, uniqueness, variants } from "../plan/fixtures";
import { createGeneration, mergeResults } from "./generation";
import { buildGenerateConfig, buildPreGenerationRecords } from "./job";
import type { CombinationRecord, CompletePayload, GenerateConfig } from "./records";
import { CSV_PART_RECORDS, errorReportBody, errorReportUrl, estimateText, exportPlannedCsv, recordFields, shortPath } from "./report";

const payload = (fields: Partial<CompletePayload> = {}): CompletePayload => ({
  total_generated: 0,
  total_combinations: 0,
  output_dir: "/out",
  cancelled: false,
  records: [],
  failed_count: 0,
  errors: [],
  remaining_count: 0,
  ...fields,
});

const record = (filename: string) => ({
  filename,
  filepath: `/out/${filename}`,
  sections: [],
  total_duration_sec: 1,
  generated_at: "2026-12-21T10:00:00Z",
  transitions: [],
  transition_secs: [],
  music: [],
});

let fake: FakePlatform;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
});
afterEach(() => setLocale("en"));

/** A native side that renders the slice of the plan it is sent, emitting like the real driver. */
function scriptRender(fail: (i: number) => string | null = () => null, onRun: () => void = () => {}) {
  fake.handle("generate_combinations", (args) => {
    onRun();
    const cfg = args.config as GenerateConfig;
    const total = cfg.plan.length;
    const from = cfg.render_from ?? 0;
    const until = cfg.render_until ?? total;
    fake.emit("generation-progress", { current: from, total, current_file: "" });
    const p = payload({ total_combinations: total, remaining_count: total - until });
    for (let i = from; i < until; i++) {
      const err = fail(i);
      if (err) {
        p.failed_count++;
        if (p.errors.length < 5) p.errors.push(err);
      } else {
        p.total_generated++;
        p.records.push(record(`video_${i + 1}.mp4`));
      }
      fake.emit("generation-progress", { current: i + 1, total, current_file: `video_${i + 1}.mp4` });
    }
    fake.emit("generation-complete", p);
    return p;
  });
}

describe("generation hook", () => {
  it("takes status and result from the completion event, which comes before the reply", async () => {
    scriptRender();
    const g = createGeneration();
    await g.start();
    const seen: string[] = [];
    g.subscribe(() => seen.push(g.getState().status));
    await g.generate(board(2, 2), settings());
    expect(g.getState().status).toBe("complete");
    expect(g.getState().result?.total_generated).toBe(4);
    expect(g.getState().progress).toEqual({ current: 4, total: 4, current_file: "video_4.mp4" });
    expect(seen[0]).toBe("generating");
    expect(seen.filter((s) => s === "complete")).toHaveLength(1);
  });

  it("ends a run from the reply when no completion event came", async () => {
    fake.handle("generate_combinations", () => payload({ total_generated: 1, total_combinations: 1, records: [record("a.mp4")] }));
    const g = createGeneration();
    await g.generate(board(1), settings());
    expect(g.getState().status).toBe("complete");
    expect(g.getState().result?.records).toHaveLength(1);
  });

  it("refuses to start without an output folder and leaves the status alone", async () => {
    const g = createGeneration();
    await g.generate(board(1), settings({ output_dir: "" }));
    expect(g.getState()).toMatchObject({ status: "idle", error: "Please set an output directory in settings." });
    expect(fake.calls("generate_combinations")).toHaveLength(0);
  });

  it("shows the command's error verbatim", async () => {
    fake.handle("generate_combinations", () => {
      throw "Failed to create output directory: Permission denied";
    });
    const g = createGeneration();
    await g.generate(board(1), settings());
    expect(g.getState()).toMatchObject({ status: "error", error: "Failed to create output directory: Permission denied" });
  });

  it("reports all failures as an error with the first message", async () => {
    scriptRender((i) => `ffmpeg failed on ${i}`);
    const g = createGeneration();
    await g.start();
    await g.generate(board(1, 2), settings());
    expect(g.getState().status).toBe("error");
    expect(g.getState().error).toBe("All 2 combinations failed. ffmpeg failed on 0");
    await g.generate(board(1), settings());
    expect(g.getState().error).toBe("The combination failed. ffmpeg failed on 0");
  });

  it("stays complete when only some fail, and goes idle when cancelled", async () => {
    scriptRender((i) => (i === 1 ? "bad" : null));
    const g = createGeneration();
    await g.start();
    await g.generate(board(1, 3), settings());
    expect(g.getState().status).toBe("complete");
    expect(g.getState().result?.failed_count).toBe(1);
    fake.handle("generate_combinations", () => {
      const p = payload({ cancelled: true, total_combinations: 3 });
      fake.emit("generation-complete", p);
      return p;
    });
    await g.generate(board(1, 3), settings());
    expect(g.getState().status).toBe("idle");
  });

  it("renders a first batch of 4 and continues from 4 with the same plan", async () => {
    let clock = 0;
    scriptRender(undefined, () => (clock += 60_000));
    const g = createGeneration({ now: () => clock });
    await g.start();
    const s = board(3, 4);
    const sets = settings({ uniqueness: uniqueness() });
    await g.generate(s, sets, { firstBatch: 4 });
    const first = fake.calls("generate_combinations")[0].args.config as GenerateConfig;
    expect(first.render_until).toBe(4);
    expect(first.render_from).toBeUndefined();
    expect(first.plan.slice(0, 4).map((c) => c.slots.map((x) => x.clip_idx))).toEqual([[0, 0], [1, 1], [2, 2], [0, 3]]);
    expect(g.getState().result).toMatchObject({ total_generated: 4, remaining_count: 8 });
    expect(g.canContinue()).toBe(true);

    let progressAtSend: unknown = null;
    g.subscribe(() => {
      if (g.getState().status === "generating" && progressAtSend === null) progressAtSend = g.getState().progress;
    });
    await g.continueRun();
    expect(progressAtSend).toEqual({ current: 4, total: 12, current_file: "" });
    const second = fake.calls("generate_combinations")[1].args.config as GenerateConfig;
    expect(second).toMatchObject({ render_from: 4, render_until: null });
    expect(second.plan).toEqual(first.plan);
    expect(g.getState().result).toMatchObject({ total_generated: 12, remaining_count: 0 });
    expect(g.getState().result?.records).toHaveLength(12);
    expect(g.getState().lastRunSecs).toBe(60);
    expect(g.canContinue()).toBe(false);
  });

  it("renders 4 or fewer combinations in one run", async () => {
    scriptRender();
    const g = createGeneration();
    await g.start();
    await g.generate(board(2, 2), settings(), { firstBatch: 4 });
    const cfg = fake.calls("generate_combinations")[0].args.config as GenerateConfig;
    expect(cfg.render_until).toBeUndefined();
    expect(g.canContinue()).toBe(false);
  });

  it("ignores a completion event that arrives after its reply ended the run, or after a reset", async () => {
    scriptRender();
    const g = createGeneration();
    await g.start();
    await g.generate(board(3, 4), settings(), { firstBatch: 4 });
    // The continuation answers without its event; the event turns up later.
    const rest = payload({
      total_generated: 8,
      total_combinations: 12,
      records: Array.from({ length: 8 }, (_, i) => record(`video_${i + 5}.mp4`)),
    });
    fake.handle("generate_combinations", () => rest);
    await g.continueRun();
    expect(g.getState().result?.records).toHaveLength(12);
    fake.emit("generation-complete", rest);
    expect(g.getState()).toMatchObject({ status: "complete", result: { total_generated: 12 } });

    g.reset();
    fake.emit("generation-progress", { current: 12, total: 12, current_file: "video_12.mp4" });
    fake.emit("generation-complete", rest);
    expect(g.getState()).toMatchObject({ status: "idle", result: null, progress: null });
  });

  it("keeps no progress listener when the completion listener cannot be added", async () => {
    const listen = fake.listen.bind(fake);
    fake.listen = ((event: string, handler: (p: unknown) => void) =>
      event === "generation-complete" ? Promise.reject("No bridge") : listen(event, handler)) as typeof fake.listen;
    await expect(createGeneration().start()).rejects.toBe("No bridge");
    expect(fake.listenerCount("generation-progress")).toBe(0);
  });

  it("reset drops the saved job; cancel only logs a failure", async () => {
    scriptRender();
    const g = createGeneration();
    await g.start();
    await g.generate(board(3, 4), settings(), { firstBatch: 4 });
    g.reset();
    expect(g.getState()).toMatchObject({ status: "idle", result: null, progress: null, error: null });
    await g.continueRun();
    expect(fake.calls("generate_combinations")).toHaveLength(1);
    await g.cancel(); // no handler: the fake refuses, and nothing throws
    expect(fake.calls("cancel_generation")).toHaveLength(1);
  });
});

describe("mergeResults", () => {
  it("sums counts, joins records and keeps at most five errors", () => {
    const a = payload({ total_generated: 3, failed_count: 4, records: [record("1"), record("2")], errors: ["a", "b", "c", "d"], remaining_count: 8, total_combinations: 12 });
    const b = payload({ total_generated: 5, failed_count: 2, records: [record("3")], errors: ["e", "f"], remaining_count: 0, total_combinations: 12, output_dir: "/b" });
    expect(mergeResults(a, b)).toEqual({
      ...b,
      total_generated: 8,
      failed_count: 6,
      records: [record("1"), record("2"), record("3")],
      errors: ["a", "b", "c", "d", "e"],
    });
  });
});

describe("job assembly", () => {
  it("fills every field from the document", async () => {
    const s = [
      section("a", [clip("a1", { clip_volume: 50, trim_start_secs: 1, text_variants: variants("t") })], {
        clip_volume: 120,
        exit_transition: { kind: "wipe", secs: 0.4 },
      }),
      section("b", [clip("b1"), clip("b2")]),
    ];
    const cfg = await buildGenerateConfig(
      s,
      settings({
        naming_mode: "named",
        thumbnail_path: "/c.jpg",
        scale_mode: "cover",
        hardware_acceleration: false,
        transitions: { mode: "same", same: "cut", list: ["cut"], duration: "long" },
        audio_groups: [group("none", "a", "a", []), group("g", "b", "a", ["/m/x.mp3"], { fade_in: "long", loop: false })],
      }),
    );
    expect(cfg).toMatchObject({
      output_dir: "/out",
      naming_pattern: "{sections}.mp4",
      target_width: 1920,
      target_height: 1080,
      scale_mode: "cover",
      thumbnail_path: "/c.jpg",
      hardware_acceleration: false,
      transition_secs: 0.5,
      overlay_images: {},
      caption_tracks: {},
    });
    expect(cfg.sections[0]).toEqual({
      id: "a",
      name: "a",
      text_variants: [],
      sounds: [],
      clips: [{ path: "/clips/a1.mp4", display_name: "a1.mp4", trim_start_secs: 1, trim_end_secs: null, text_variants: variants("t"), volume: 60 }],
    });
    // The group without tracks still holds its section; it is only left out of the job.
    expect(cfg.audio_groups).toEqual([
      { name: "g", first_section: 1, last_section: 1, tracks: ["/m/x.mp3"], music_volume: 30, clip_volume: 70, duck: true, fade_in_secs: 1.5, fade_out: true, loop_music: false },
    ]);
    expect(cfg.plan).toHaveLength(2);
    expect(cfg.plan[0].music).toEqual([{ group_idx: 0, track: "/m/x.mp3", start: null }]);
    expect(cfg.plan[0].transitions).toEqual(["wipe"]);
    expect("render_from" in cfg || "render_until" in cfg || "caption_blank" in cfg).toBe(false);
  });

  it("builds records before a render with the names the render will write", () => {
    const s = [section("Hook", [clip("a", { text_variants: variants("Big", "Small") })]), section("Body", [clip("b")])];
    const recs = buildPreGenerationRecords(s, settings({ naming_pattern: "{variant}", uniqueness: uniqueness({ enabled: false }) }));
    expect(recs.map((r) => r.filename)).toEqual(["Big.mp4", "Small.mp4"]);
    expect(recs[0]).toMatchObject({
      filepath: "/out/Big.mp4",
      total_duration_sec: null,
      generated_at: null,
      transitions: [],
      transition_secs: [],
      music: [],
    });
    expect(recs[0].sections[0]).toEqual({
      section_name: "Hook",
      clip_display_name: "a.mp4",
      clip_path: "/clips/a.mp4",
      variant_name: "Big",
      section_variant_name: null,
      treatment: null,
    });
    const same = buildPreGenerationRecords(s, settings({ naming_pattern: "out.mp4" }));
    expect(same.map((r) => r.filename)).toEqual(["out.mp4", "out_2.mp4"]);
  });

  it("gives the golden board's records, the ones the native CSV tests write", () => {
    const { sections, settings } = plannedBoard();
    expect(buildPreGenerationRecords(sections, settings)).toEqual(plannedRecords);
  });

  it("records transitions only when some cut is not hard, and music by group name and file name", () => {
    const s = board(2, 1).map((x, i) => (i === 0 ? { ...x, exit_transition: { kind: "blur" as const, secs: 0.3 } } : x));
    const recs = buildPreGenerationRecords(s, settings({ audio_groups: [group("Beds", "s0", "s1", ["/m/Song.mp3"])] }));
    expect(recs[0].transitions).toEqual(["blur"]);
    expect(recs[0].transition_secs).toEqual([0.3]);
    expect(recs[0].music).toEqual([{ group: "Beds", track: "Song.mp3", in_sec: null, start_sec: null }]);
  });
});

describe("Export CSV… of the plan", () => {
  // 10 × 10 × 21 = 2,100 planned videos: two parts.
  const large = () => {
    const { settings: s } = plannedBoard();
    return { sections: board(10, 10, 21), settings: { ...s, audio_groups: [group("g", "s0", "s2", ["/m/a.mp3", "/m/b.mp3"], { random_start: true })] } };
  };
  type Part = { records: unknown[]; outputPath: string; part?: number; parts?: number };
  const parts = () => fake.calls("export_csv").map((c) => c.args as Part);

  it("sends a large plan's records in parts that together are the records of the plan", async () => {
    const { sections, settings: s } = large();
    fake.handle("export_csv", () => null);
    fake.saveAnswers.push("/r/big.csv");
    await exportPlannedCsv(sections, s, "Big");
    const sent = parts();
    expect(sent.map((p) => [p.outputPath, p.part, p.parts, p.records.length])).toEqual([
      ["/r/big.csv", 0, 2, CSV_PART_RECORDS],
      ["/r/big.csv", 1, 2, 2100 - CSV_PART_RECORDS],
    ]);
    expect(sent.flatMap((p) => p.records)).toEqual(buildPreGenerationRecords(sections, s).map(recordFields));
  });

  it("sends records in the array form the native CSV tests read back as the golden records", () => {
    expect((plannedRecords as unknown as CombinationRecord[]).map(recordFields)).toEqual(plannedFields);
  });

  it("sends a small plan in one call, and nothing without a choice or without videos", async () => {
    const { sections, settings: s } = plannedBoard();
    fake.handle("export_csv", () => null);
    fake.saveAnswers.push("/r/small.csv", null);
    await exportPlannedCsv(sections, s, "Small");
    await exportPlannedCsv(sections, s, "Small");
    await exportPlannedCsv([...sections, section("empty", [])], s, "Small");
    expect(parts()).toEqual([{ records: plannedRecords, outputPath: "/r/small.csv" }]);
    expect(fake.log.filter((c) => c.kind === "dialog.save")).toHaveLength(2);
  });

  it("logs a part that fails", async () => {
    const { sections, settings: s } = large();
    fake.handle("export_csv", (args) => {
      if (args.part === 1) throw "Failed to write CSV row: No space left on device";
      return null;
    });
    fake.saveAnswers.push("/r/big.csv");
    const warned: unknown[][] = [];
    const warn = console.warn;
    console.warn = (...a: unknown[]) => void warned.push(a);
    try {
      await exportPlannedCsv(sections, s, "Big");
    } finally {
      console.warn = warn;
    }
    expect(warned).toEqual([["Failed to export CSV:", "Failed to write CSV row: No space left on device"]]);
  });
});

describe("texts around a run", () => {
  const result = payload({ failed_count: 2, records: [record("a")], errors: ["No such file: /x.mov", "ffmpeg exited 1"] });

  it("writes the error report line by line", () => {
    expect(errorReportBody(result, "Linux x86_64", "6.1.1")).toBe(
      [
        "Hi Montavo team,",
        "",
        "I encountered errors during video generation.",
        "",
        "Failed: 2 of 3 combination(s)",
        "",
        "Error details:",
        "No such file: /x.mov",
        "ffmpeg exited 1",
        "",
        "Platform: Linux x86_64",
        "App version: FFmpeg 6.1.1",
        "",
        "Steps to reproduce:",
        "(please describe what you did)",
        "",
      ].join("\n"),
    );
    expect(errorReportBody(result, "p", null)).toContain("\nApp version: unknown\n");
  });

  it("encodes subject and body into the mailto link", () => {
    const url = errorReportUrl("help@example.com", result, "p", null);
    expect(url.startsWith("mailto:help@example.com?subject=Montavo%20%E2%80%94%20Generation%20Error%20Report&body=")).toBe(true);
    expect(decodeURIComponent(url.split("&body=")[1])).toBe(errorReportBody(result, "p", null));
  });

  it.each([
    [30, 8, "about 1 min"],
    [30, 3, "under a minute"],
    [0, 8, null],
    [50, 20, "about 4 min"],
  ])("estimates %ds × ceil(%d / 4) as %j", (secs, remaining, want) => expect(estimateText(secs, remaining)).toBe(want));

  it.each([
    ["/Users/ana/Movies/out", "~/Movies/out"],
    ["/home/bo/Videos/renders/2026/december/final/batch", "~/…/2026/december/final/batch"],
    ["/srv/a-very-long-folder-name-that-goes-on-and-on", "…" + "/srv/a-very-long-folder-name-that-goes-on-and-on".slice(-35)],
  ])("shortPath(%j) = %j", (p, want) => expect(shortPath(p)).toBe(want));
});
