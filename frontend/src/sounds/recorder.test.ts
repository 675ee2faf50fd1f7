import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { base64Of, createRecordingFlow, extensionOf, wavBytes, type FlowDeps, type Microphone, type RecState } from "./recorder";

type Rig = ReturnType<typeof rig>;

function rig(opts: { openError?: unknown; beginError?: unknown; nothing?: boolean; saveSecs?: number; saveError?: string } = {}) {
  const log: string[] = [];
  const states: string[] = [];
  const takes: unknown[] = [];
  let errorText: string | null = null;
  let playhead = 0;
  let L = 5;
  const waits: (() => void)[] = [];
  const mic: Microphone = {
    devices: () => [],
    async open() {
      log.push("open");
      if (opts.openError) throw opts.openError;
    },
    begin() {
      log.push("begin");
      if (opts.beginError) throw opts.beginError;
    },
    async finish() {
      log.push("finish");
      return opts.nothing ? null : { bytes: new Uint8Array([1, 2, 3]), extension: "webm" };
    },
    cancel: () => log.push("cancel"),
    level: () => 0.5,
  };
  const deps: FlowDeps = {
    mic,
    wait: () => new Promise<void>((res) => waits.push(res)),
    playhead: () => playhead,
    length: () => L,
    seek: (x) => {
      playhead = x;
      log.push(`seek ${x}`);
    },
    play: () => log.push("play"),
    stop: () => log.push("stop"),
    async save(rec) {
      log.push(`save ${rec.extension}`);
      if (opts.saveError) throw opts.saveError;
      return { path: "/rec/vo.m4a", secs: opts.saveSecs ?? 2.5 };
    },
    analyse: async () => "left",
    take: (...args) => takes.push(args),
    error: (t) => {
      errorText = t;
    },
    state: (s: RecState) => states.push(s.kind === "count" ? `count ${s.n}` : s.kind),
  };
  const flow = createRecordingFlow(deps);
  const tick = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  return {
    flow,
    log,
    states,
    takes,
    error: () => errorText,
    at: (x: number, len = L) => {
      playhead = x;
      L = len;
    },
    /** Lets the countdown's next step pass. */
    async step() {
      await tick();
      waits.shift()?.();
      await tick();
    },
    tick,
  };
}

async function countDown(r: Rig) {
  await r.step();
  await r.step();
  await r.step();
}

beforeEach(() => setLocale("en"));

describe("the recording flow", () => {
  it("counts 3, 2, 1, records from the playhead and saves a take for the receiving sound", async () => {
    const r = rig();
    r.at(1.2);
    const started = r.flow.press("snd_1");
    await countDown(r);
    await started;
    expect(r.flow.state).toEqual({ kind: "rec", start: 1.2, soundId: "snd_1" });
    r.at(3.9);
    await r.flow.press(null);
    expect(r.states).toEqual(["count 3", "count 2", "count 1", "rec", "saving", "idle"]);
    expect(r.log).toEqual(["stop", "open", "begin", "play", "stop", "finish", "save webm"]);
    expect(r.takes).toEqual([[{ path: "/rec/vo.m4a", secs: 2.5 }, 1.2, "snd_1", "left"]]);
  });

  it("a stored length of 0 falls back to the measured time, at least 0.3 s", async () => {
    for (const [stopAt, secs] of [[3.5, 2], [1.6, 0.3]]) {
      const r = rig({ saveSecs: 0 });
      r.at(1.5);
      const p = r.flow.start(null);
      await countDown(r);
      await p;
      r.at(stopAt);
      await r.flow.stop();
      expect((r.takes[0] as [{ secs: number }])[0].secs).toBeCloseTo(secs);
    }
  });

  it("a playhead within 0.3 s of the end starts at 0", async () => {
    const r = rig();
    r.at(4.8, 5);
    const p = r.flow.start(null);
    await countDown(r);
    await p;
    expect(r.flow.state).toMatchObject({ kind: "rec", start: 0 });
  });

  it.each([
    ["R", (r: Rig) => r.flow.press(null)],
    ["Escape", (r: Rig) => r.flow.cancel()],
  ])("%s during the countdown returns to idle and releases the input", async (_n, act) => {
    const r = rig();
    const p = r.flow.start(null);
    await r.step();
    await act(r);
    await r.step();
    await r.step();
    await p;
    expect(r.flow.state.kind).toBe("idle");
    expect(r.log).not.toContain("begin");
    expect(r.log.filter((x) => x === "cancel")).toHaveLength(1);
  });

  it.each([
    ["a refusal", { openError: Object.assign(new Error("denied"), { name: "NotAllowedError" }) }, "Montavo can't use the microphone. Allow it for Montavo in your system's privacy settings (Microphone), then try again."],
    ["another open failure", { openError: new Error("no device") }, "Recording failed: no device"],
    ["a recorder failure", { beginError: new Error("no format") }, "Recording failed: no format"],
  ])("%s shows its message and stays idle", async (_n, opts, text) => {
    const r = rig(opts);
    const p = r.flow.start(null);
    await countDown(r);
    await p;
    expect(r.error()).toBe(text);
    expect(r.flow.state.kind).toBe("idle");
    expect(r.log).toContain("cancel");
    expect(r.takes).toEqual([]);
  });

  it.each([
    ["nothing recorded", { nothing: true }, null],
    ["a failed save", { saveError: "disk full" }, "Couldn't save the recording: disk full"],
  ])("%s adds nothing", async (_n, opts, text) => {
    const r = rig(opts);
    const p = r.flow.start(null);
    await countDown(r);
    await p;
    await r.flow.stop();
    expect(r.takes).toEqual([]);
    expect(r.error()).toBe(text);
    expect(r.flow.state.kind).toBe("idle");
  });

  it("the next attempt clears the last error", async () => {
    const r = rig({ openError: new Error("x") });
    await r.flow.start(null);
    expect(r.error()).not.toBeNull();
    const p = r.flow.start(null);
    await r.tick();
    expect(r.error()).toBe("Recording failed: x");
    await p;
  });
});

describe("recorded bytes", () => {
  it.each([
    ["audio/webm;codecs=opus", "webm"],
    ["audio/mp4", "mp4"],
    ["audio/ogg;codecs=opus", "ogg"],
    ["", "webm"],
  ])("%s is stored as %s", (mime, ext) => {
    expect(extensionOf(mime)).toBe(ext);
  });

  it("PCM becomes a 16-bit mono WAV", () => {
    const wav = wavBytes(Float32Array.from([0, 1, -1, 0.5]), 48000);
    const v = new DataView(wav.buffer);
    expect(String.fromCharCode(...wav.subarray(0, 4))).toBe("RIFF");
    expect(v.getUint32(24, true)).toBe(48000);
    expect(v.getUint32(40, true)).toBe(8);
    expect([1, 2, 3].map((i) => v.getInt16(44 + i * 2, true))).toEqual([32767, -32767, 16383]);
  });

  it("Base64 of large recordings", () => {
    const bytes = Uint8Array.from({ length: 100000 }, (_, i) => i % 251);
    expect(Uint8Array.from(atob(base64Of(bytes)), (c) => c.charCodeAt(0))).toEqual(bytes);
  });
});
