import { describe, expect, it } from "vitest";
import { clip, section } from "../plan/fixtures";
import { defaultCaptionSettings, soundDefaults } from "../project/defaults";
import type { CaptionSettings, CaptionWord, Clip, ClipInfo, Section, Sound } from "../project/types";
import { createCaptionQueue, needsTranscription, queueCounts, type QueueDeps } from "./queue";

const w = (text: string, start: number, end: number, extra: Partial<CaptionWord> = {}): CaptionWord => ({ text, start, end, ...extra });
const info = (path: string, duration_secs: number): ClipInfo => ({ path, duration_secs, width: 1080, height: 1920, fps: 30, codec: "h264", has_audio: true });
const probed = (id: string, path = `/clips/${id}.mp4`, secs = 4, fields: Partial<Clip> = {}) => clip(id, { path, info: info(path, secs), ...fields });

type Call = { path: string; model: string; resolve: (words: CaptionWord[] | null) => void; reject: (e: string) => void };

/** A project held like the editor holds it, a fake `transcribe_clip` answered by hand, and the queue over both. */
function harness(initial: Section[], captions: Partial<CaptionSettings> = {}, ready = { standard: true, accurate: false }) {
  let sections = initial;
  let style: CaptionSettings = { ...defaultCaptionSettings(), enabled: true, ...captions };
  const calls: Call[] = [];
  const deps: QueueDeps = {
    transcribe: (path, model) => new Promise((resolve, reject) => calls.push({ path, model, resolve, reject })),
    modelStatus: async (model) => ready[model],
    download: async () => {},
    onProgress: async () => () => {},
    patchClip: (id, fields) => {
      sections = sections.map((s) => ({ ...s, clips: s.clips.map((c) => (c.id === id ? { ...c, ...fields } : c)) }));
    },
    patchSound: (id, fn) => {
      sections = sections.map((s) => ({ ...s, sounds: (s.sounds ?? []).map((x) => (x.id === id ? fn(x) : x)) }));
    },
  };
  const q = createCaptionQueue(deps);
  const sync = () => q.sync(sections, style);
  return {
    q,
    calls,
    get sections() {
      return sections;
    },
    clip: (id: string) => sections.flatMap((s) => s.clips).find((c) => c.id === id)!,
    edit(fn: (s: Section[]) => Section[]) {
      sections = fn(sections);
      sync();
    },
    setStyle(fields: Partial<CaptionSettings>) {
      style = { ...style, ...fields };
      sync();
    },
    async start() {
      sync();
      q.start();
      await flush();
    },
    status: (id: string) => q.statusOf(sections.flatMap((s) => s.clips).find((c) => c.id === id)!),
    /** Answers the oldest outstanding call and lets the queue move on. */
    async answer(words: CaptionWord[] | null | Error) {
      const call = calls.shift()!;
      if (words instanceof Error) call.reject(words.message);
      else call.resolve(words);
      await flush();
      sync();
      await flush();
    },
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe("the transcription queue", () => {
  it("transcribes one clip at a time in board order with the style's model", async () => {
    const h = harness([section("A", [probed("a"), probed("b")]), section("B", [probed("c")])]);
    await h.start();
    expect(h.calls.map((c) => [c.path, c.model])).toEqual([["/clips/a.mp4", "standard"]]);
    expect([h.status("a").kind, h.status("b").kind]).toEqual(["running", "queued"]);
    await h.answer([w("hi", 0.1, 0.4)]);
    expect(h.clip("a").captions).toEqual({ words: [w("hi", 0.1, 0.4)], source: "/clips/a.mp4|4.00", timing: 2 });
    expect(h.status("a")).toEqual({ kind: "ready", count: 1 });
    expect(h.calls.map((c) => c.path)).toEqual(["/clips/b.mp4"]);
    await h.answer(null);
    expect(h.clip("b").captions?.words).toEqual([]);
    expect(h.status("b").kind).toBe("none");
    await h.answer([w("x", 0, 1)]);
    expect(h.calls).toEqual([]);
    expect(h.q.counts()).toEqual({ pending: 0, failed: 0, done: 3, total: 3 });
  });

  it("transcribes the same file at the same length once for every clip that uses it", async () => {
    const h = harness([section("A", [probed("a", "/same.mp4")]), section("B", [probed("b", "/same.mp4"), probed("c", "/same.mp4", 9)])]);
    await h.start();
    await h.answer([w("once", 0, 1)]);
    expect(h.clip("b").captions?.words).toEqual([w("once", 0, 1)]);
    // Another length is another source: transcribed on its own.
    expect(h.calls.map((c) => c.path)).toEqual(["/same.mp4"]);
    expect(h.clip("c").captions).toBeUndefined();
  });

  it("captions two sounds that hold the same take file with one transcription", async () => {
    const take = { path: "/rec/vo.m4a", secs: 3 };
    const snd = (id: string) => ({ ...soundDefaults(), id, takes: [{ ...take }], duration_secs: 3 }) as Sound;
    const h = harness([section("A", [], { sounds: [snd("s1"), snd("s2"), { ...snd("s3"), captions_mode: "never", takes: [{ path: "/rec/never.m4a", secs: 1 }] }] })]);
    await h.start();
    expect(h.calls.map((c) => c.path)).toEqual(["/rec/vo.m4a"]);
    expect(h.q.counts().pending).toBe(1);
    expect(h.q.takeStatus("/rec/vo.m4a")).toEqual({ kind: "running", message: "" });
    await h.answer([w("voice", 0, 1)]);
    const takes = h.sections[0].sounds!.map((s) => s.takes[0].captions);
    expect(takes).toEqual([
      { words: [w("voice", 0, 1)], source: "/rec/vo.m4a|3.00", timing: 2 },
      { words: [w("voice", 0, 1)], source: "/rec/vo.m4a|3.00", timing: 2 },
      undefined,
    ]);
    expect(h.calls).toEqual([]);
    expect(h.q.takeStatus("/rec/vo.m4a")).toBeNull();
  });

  it.each([
    ["no transcript", {}, true],
    ["another file length", { captions: { words: [], source: "/clips/a.mp4|5.00", timing: 2 } }, true],
    ["timing 1, unedited", { captions: { words: [w("a", 0, 1)], source: "/clips/a.mp4|4.00", timing: 1 } }, true],
    ["timing missing, unedited", { captions: { words: [w("a", 0, 1)], source: "/clips/a.mp4|4.00" } }, true],
    ["timing 1 with an edited word", { captions: { words: [w("a", 0, 1, { original: "b" })], source: "/clips/a.mp4|4.00", timing: 1 } }, false],
    ["timing 1 with a caption break", { captions: { words: [w("a", 0, 1, { br: true })], source: "/clips/a.mp4|4.00", timing: 1 } }, false],
    ["a current transcript", { captions: { words: [], source: "/clips/a.mp4|4.00", timing: 2 } }, false],
  ])("needs transcription with %s: %s", (_what, fields, expected) => {
    expect(needsTranscription(probed("a", "/clips/a.mp4", 4, fields as Partial<Clip>))).toBe(expected);
  });

  it("never transcribes a clip without probe facts", async () => {
    const h = harness([section("A", [clip("raw")])]);
    await h.start();
    expect(h.calls).toEqual([]);
    expect(needsTranscription(clip("raw"))).toBe(false);
  });

  it("replaces an edited transcript only when forced; an error drops the force", async () => {
    const edited = { words: [w("fixed", 0, 1, { original: "fix" })], source: "/clips/a.mp4|4.00", timing: 1 };
    const h = harness([section("A", [probed("a", "/clips/a.mp4", 4, { captions: edited })])]);
    await h.start();
    expect(h.calls).toEqual([]);
    expect(h.status("a")).toEqual({ kind: "edited", count: 1 });
    h.q.retranscribe("a");
    expect(h.calls.length).toBe(1);
    await h.answer(new Error("Transcription failed: boom"));
    expect(h.status("a")).toEqual({ kind: "error", message: "Transcription failed: boom" });
    expect(h.q.counts()).toEqual({ pending: 0, failed: 1, done: 0, total: 1 });
    // Retry without the force: the edited words no longer need a transcription.
    h.q.retryFailed();
    await flush();
    expect(h.calls).toEqual([]);
    expect(h.status("a").kind).toBe("edited");
    h.q.retranscribe("a");
    await h.answer([w("new", 0, 1)]);
    expect(h.clip("a").captions).toEqual({ words: [w("new", 0, 1)], source: "/clips/a.mp4|4.00", timing: 2 });
  });

  it("applies a late answer to the project as it is when it arrives", async () => {
    const h = harness([section("A", [probed("a"), probed("b", "/clips/a.mp4")])]);
    await h.start();
    // While "a" runs, it is switched off, "b" gets another file, and a new clip arrives.
    h.edit((s) => [
      {
        ...s[0],
        clips: [
          { ...s[0].clips[0], captions: { words: [], source: "old", off: true } },
          probed("b", "/clips/other.mp4"),
          probed("n", "/clips/a.mp4"),
        ],
      },
    ]);
    await h.answer([w("late", 0, 1)]);
    expect(h.clip("a").captions).toEqual({ words: [w("late", 0, 1)], source: "/clips/a.mp4|4.00", off: true, timing: 2 });
    expect(h.clip("n").captions?.words).toEqual([w("late", 0, 1)]);
    expect(h.clip("b").captions).toBeUndefined();
    expect(h.calls.map((c) => c.path)).toEqual(["/clips/other.mp4"]);
  });

  it("drops an answer for a clip that is gone and moves on", async () => {
    const h = harness([section("A", [probed("a"), probed("b")])]);
    await h.start();
    h.edit((s) => [{ ...s[0], clips: [s[0].clips[1]] }]);
    await h.answer([w("orphan", 0, 1)]);
    expect(h.sections[0].clips.map((c) => c.id)).toEqual(["b"]);
    expect(h.calls.map((c) => c.path)).toEqual(["/clips/b.mp4"]);
  });

  it("waits for the model and does nothing while captions are off", async () => {
    const h = harness([section("A", [probed("a")])], { enabled: false }, { standard: false, accurate: false });
    await h.start();
    expect([h.status("a").kind, h.q.counts().pending, h.calls.length]).toEqual(["hidden", 0, 0]);
    h.setStyle({ enabled: true });
    // On, but no model: pending holds Generate back.
    expect([h.status("a").kind, h.q.counts().pending, h.calls.length]).toEqual(["queued", 1, 0]);
    expect(await h.q.downloadModel("standard")).toBe(true);
    expect(h.q.getSnapshot().modelReady.standard).toBe(true);
    expect(h.calls.length).toBe(1);
    // Switching off stops new work, but the running one finishes and is stored.
    h.edit((s) => [{ ...s[0], clips: [...s[0].clips, probed("b")] }]);
    h.setStyle({ enabled: false });
    await h.answer([w("kept", 0, 1)]);
    expect(h.clip("a").captions?.words).toEqual([w("kept", 0, 1)]);
    expect(h.calls).toEqual([]);
  });

  it("keeps a failed download's text and leaves the model not ready", async () => {
    const q = createCaptionQueue({
      transcribe: async () => [],
      modelStatus: async () => {
        throw new Error("no");
      },
      download: () => Promise.reject("Could not download the speech model: refused"),
      onProgress: async () => () => {},
      patchClip: () => {},
      patchSound: () => {},
    });
    q.start();
    await flush();
    expect(q.getSnapshot().modelReady).toEqual({ standard: false, accurate: false });
    expect(await q.downloadModel("accurate")).toBe(false);
    expect(q.getSnapshot()).toMatchObject({ download: null, downloadError: "Could not download the speech model: refused" });
  });

  it("reports download progress from the event while a download runs", async () => {
    let progress: (p: { received: number; total: number }) => void = () => {};
    let finish: () => void = () => {};
    const q = createCaptionQueue({
      transcribe: async () => [],
      modelStatus: async () => false,
      download: () => new Promise<void>((r) => (finish = r)),
      onProgress: async (h) => {
        progress = h;
        return () => {};
      },
      patchClip: () => {},
      patchSound: () => {},
    });
    q.start();
    await flush();
    progress({ received: 5, total: 10 });
    expect(q.getSnapshot().download).toBeNull();
    const done = q.downloadModel("standard");
    expect(q.getSnapshot().download).toEqual({ model: "standard", received: 0, total: 0 });
    progress({ received: 5_000_000, total: 57_000_000 });
    expect(q.getSnapshot().download).toEqual({ model: "standard", received: 5_000_000, total: 57_000_000 });
    finish();
    expect(await done).toBe(true);
    expect(q.getSnapshot().download).toBeNull();
  });
});

describe("statusOf and the counts", () => {
  const style = { ...defaultCaptionSettings(), enabled: true };
  const src = "/clips/a.mp4|4.00";
  it.each([
    ["words inside the trim", { captions: { words: [w("a", 0.1, 0.3), w("b", 3.5, 3.9)], source: src, timing: 2 }, trim_end_secs: 2 }, { kind: "ready", count: 1 }],
    ["only blank words", { captions: { words: [w(" ", 0, 1)], source: src, timing: 2 } }, { kind: "none" }],
    ["switched off", { captions: { words: [w("a", 0, 1)], source: src, off: true, timing: 2 } }, { kind: "off" }],
    ["edited", { captions: { words: [w("a", 0, 1, { original: "b" }), w("c", 1, 2)], source: src, timing: 2 } }, { kind: "edited", count: 2 }],
    ["needing a new transcription", { captions: { words: [], source: "/clips/a.mp4|9.00", timing: 2 } }, { kind: "queued" }],
  ])("a clip with %s", (_what, fields, expected) => {
    const c = probed("a", "/clips/a.mp4", 4, fields as Partial<Clip>);
    const h = harness([section("A", [c])]);
    h.q.sync(h.sections, style);
    expect(h.q.statusOf(c)).toEqual(expected);
  });

  it("shows the Audio track's word count for a clip captioned from it", () => {
    const vo = { ...soundDefaults(), id: "vo", captions_mode: "always", duration_secs: 3, takes: [{ path: "/vo.m4a", secs: 3, captions: { words: [w("one", 0, 1), w("two", 1, 2)], source: "/vo.m4a|3.00", timing: 2 } }] } as Sound;
    const c = probed("a", "/clips/a.mp4", 4, { captions: { words: [w("mine", 0, 1)], source: src, timing: 2 } });
    const h = harness([section("A", [c], { sounds: [vo] })]);
    h.q.sync(h.sections, style);
    expect(h.q.statusOf(c)).toEqual({ kind: "audio", count: 2 });
  });

  it("counts pending clips and takes, failed clips and the rest as done", () => {
    const done = probed("d", "/clips/d.mp4", 4, { captions: { words: [], source: "/clips/d.mp4|4.00", timing: 2 } });
    const sections = [
      section("A", [probed("a"), probed("e"), done], {
        sounds: [{ ...soundDefaults(), id: "vo", takes: [{ path: "/vo.m4a", secs: 2 }] } as Sound],
      }),
    ];
    const entries = new Map([
      ["a", { state: "running" as const }],
      ["e", { state: "error" as const, error: "x" }],
    ]);
    expect(queueCounts(entries, sections, style)).toEqual({ pending: 2, failed: 1, done: 1, total: 3 });
    expect(queueCounts(entries, sections, { enabled: false })).toEqual({ pending: 0, failed: 0, done: 0, total: 0 });
  });
});
