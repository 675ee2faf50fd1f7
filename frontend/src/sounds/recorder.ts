// Voice recording for the Audio track: the microphone of the window and the
// recording flow (idle → count 3, 2, 1 → rec → saving → idle). The flow takes its
// microphone, clock and saving as arguments, so tests drive it with fakes.
import { t } from "../i18n";
import { audioContext } from "../audio/graph";
import type { Side } from "./sounds";

export const COUNT_MS = 650;
export const CHUNK_MS = 250;
export const FORMATS = ["audio/webm;codecs=opus", "audio/mp4", "audio/webm", "audio/ogg;codecs=opus"];

export type Recorded = { bytes: Uint8Array; extension: string };

export interface Microphone {
  devices(): { id: string; label: string }[];
  open(): Promise<void>;
  begin(): void;
  finish(): Promise<Recorded | null>;
  cancel(): void;
  level(): number;
}

export type RecState =
  | { kind: "idle" }
  | { kind: "count"; n: number; soundId: string | null }
  | { kind: "rec"; start: number; soundId: string | null }
  | { kind: "saving" };

export type FlowDeps = {
  mic: Microphone;
  wait(ms: number): Promise<void>;
  playhead(): number;
  length(): number;
  seek(t: number): void;
  play(): void;
  stop(): void;
  save(rec: Recorded): Promise<{ path: string; secs: number }>;
  /** The side that alone carries sound in the saved file, when one does. */
  analyse(path: string): Promise<Side | null>;
  /** The finished take, recorded from `start`, for `soundId` (or a new sound). */
  take(take: { path: string; secs: number }, start: number, soundId: string | null, side: Side | null): void;
  error(text: string | null): void;
  state(s: RecState): void;
};

const errorOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

function refused(e: unknown): boolean {
  const name = (e as { name?: string } | null)?.name;
  return name === "NotAllowedError" || name === "SecurityError";
}

export function createRecordingFlow(deps: FlowDeps) {
  let state: RecState = { kind: "idle" };
  const set = (s: RecState) => {
    state = s;
    deps.state(s);
  };

  let opening = false;
  // Read through a call: presses change the state while the flow awaits.
  const now = (): RecState => state;

  async function start(receiving: string | null) {
    if (state.kind !== "idle" || opening) return;
    deps.error(null);
    deps.stop();
    if (deps.playhead() > deps.length() - 0.3) deps.seek(0);
    opening = true;
    try {
      await deps.mic.open();
    } catch (e) {
      deps.mic.cancel();
      deps.error(refused(e) ? t("sound.micDenied") : t("sound.micError", { error: errorOf(e) }));
      return;
    } finally {
      opening = false;
    }
    for (const n of [3, 2, 1]) {
      if (n < 3 && now().kind !== "count") {
        deps.mic.cancel();
        return;
      }
      set({ kind: "count", n, soundId: receiving });
      await deps.wait(COUNT_MS);
    }
    if (now().kind !== "count") {
      deps.mic.cancel();
      return;
    }
    try {
      deps.mic.begin();
    } catch (e) {
      deps.mic.cancel();
      deps.error(t("sound.micError", { error: errorOf(e) }));
      set({ kind: "idle" });
      return;
    }
    set({ kind: "rec", start: deps.playhead(), soundId: receiving });
    deps.play();
  }

  async function stop() {
    if (state.kind !== "rec") return;
    const { start: from, soundId } = state;
    const measured = Math.max(0.3, deps.playhead() - from);
    set({ kind: "saving" });
    deps.stop();
    try {
      const got = await deps.mic.finish();
      if (!got) return;
      const saved = await deps.save(got);
      const secs = saved.secs > 0 ? saved.secs : measured;
      const side = await deps.analyse(saved.path).catch(() => null);
      deps.take({ path: saved.path, secs }, from, soundId, side);
    } catch (e) {
      deps.error(t("sound.saveError", { error: errorOf(e) }));
    } finally {
      set({ kind: "idle" });
    }
  }

  return {
    get state() {
      return state;
    },
    start,
    stop,
    /** R: starts when idle, cancels a countdown, stops a recording. */
    press(receiving: string | null) {
      if (state.kind === "idle") return start(receiving);
      if (state.kind === "count") set({ kind: "idle" });
      else if (state.kind === "rec") return stop();
    },
    /** Escape or closing: a countdown ends; closing also drops a running recording. */
    cancel(all = false) {
      // A countdown's own loop releases the input when it sees the state gone.
      if (state.kind === "count") set({ kind: "idle" });
      else if (all && state.kind === "rec") {
        set({ kind: "idle" });
        deps.stop();
        deps.mic.cancel();
      }
    },
  };
}

export type RecordingFlow = ReturnType<typeof createRecordingFlow>;

// ---- the window's microphone ----

function pickFormat(): string | undefined {
  const MR = globalThis.MediaRecorder;
  return FORMATS.find((f) => MR?.isTypeSupported?.(f));
}

export function extensionOf(mime: string): string {
  if (mime.includes("mp4")) return "mp4";
  if (mime.includes("ogg")) return "ogg";
  return "webm";
}

/** 16-bit PCM WAV of mono samples. */
export function wavBytes(samples: Float32Array, rate: number): Uint8Array {
  const out = new DataView(new ArrayBuffer(44 + samples.length * 2));
  const text = (at: number, s: string) => [...s].forEach((ch, i) => out.setUint8(at + i, ch.charCodeAt(0)));
  text(0, "RIFF");
  out.setUint32(4, 36 + samples.length * 2, true);
  text(8, "WAVE");
  text(12, "fmt ");
  out.setUint32(16, 16, true);
  out.setUint16(20, 1, true);
  out.setUint16(22, 1, true);
  out.setUint32(24, rate, true);
  out.setUint32(28, rate * 2, true);
  out.setUint16(32, 2, true);
  out.setUint16(34, 16, true);
  text(36, "data");
  out.setUint32(40, samples.length * 2, true);
  samples.forEach((v, i) => out.setInt16(44 + i * 2, Math.max(-1, Math.min(1, v)) * 0x7fff, true));
  return new Uint8Array(out.buffer);
}

/** The microphone through the page's media facilities; `onDevices` follows device changes. */
export function createMicrophone(onDevices: () => void = () => {}) {
  let deviceId = "";
  let list: { id: string; label: string }[] = [];
  let stream: MediaStream | null = null;
  let analyser: AnalyserNode | null = null;
  let source: MediaStreamAudioSourceNode | null = null;
  let recorder: MediaRecorder | null = null;
  let chunks: Blob[] = [];
  // Without a working MediaRecorder the samples are taken in the page and stored as WAV.
  let pcm: { node: ScriptProcessorNode; parts: Float32Array[]; rate: number } | null = null;
  const frame = new Float32Array(1024);

  const media = () => globalThis.navigator?.mediaDevices;

  async function refresh() {
    const all = (await media()?.enumerateDevices?.().catch(() => [])) ?? [];
    list = all
      .filter((d) => d.kind === "audioinput" && d.deviceId !== "" && d.deviceId !== "default")
      .map((d) => ({ id: d.deviceId, label: d.label }));
    onDevices();
  }

  function release() {
    recorder = null;
    pcm?.node.disconnect();
    pcm = null;
    source?.disconnect();
    source = null;
    analyser = null;
    stream?.getTracks().forEach((tr) => tr.stop());
    stream = null;
  }

  const mic = {
    devices: () => list,
    get deviceId() {
      return deviceId;
    },
    setDeviceId(id: string) {
      deviceId = id;
    },
    /** Lists the inputs; opens the default once when labels are still hidden. */
    async listInputs() {
      await refresh();
      if (list.length === 0 || list.some((d) => d.label === "")) {
        const s = await media()
          ?.getUserMedia({ audio: true })
          .catch(() => null);
        s?.getTracks().forEach((tr) => tr.stop());
        await refresh();
      }
    },
    watchDevices(): () => void {
      const m = media();
      const h = () => void refresh();
      m?.addEventListener?.("devicechange", h);
      return () => m?.removeEventListener?.("devicechange", h);
    },
    async open() {
      mic.cancel();
      const m = media();
      if (!m?.getUserMedia) throw new Error("No microphone access in this window");
      const audio: MediaTrackConstraints = { echoCancellation: false, noiseSuppression: false, autoGainControl: false };
      if (deviceId) audio.deviceId = { exact: deviceId };
      stream = await m.getUserMedia({ audio });
      const ctx = audioContext();
      if (ctx) {
        source = ctx.createMediaStreamSource(stream);
        analyser = ctx.createAnalyser();
        analyser.fftSize = 1024;
        source.connect(analyser);
      }
      void refresh();
    },
    begin() {
      if (!stream) throw new Error("Microphone is not open");
      chunks = [];
      const MR = globalThis.MediaRecorder;
      if (MR) {
        try {
          const mimeType = pickFormat();
          const r = new MR(stream, mimeType ? { mimeType } : undefined);
          r.ondataavailable = (e) => {
            if (e.data.size > 0) chunks.push(e.data);
          };
          r.start(CHUNK_MS);
          recorder = r;
          return;
        } catch (err) {
          console.warn("MediaRecorder failed; recording PCM:", err);
        }
      }
      const ctx = audioContext();
      if (!ctx || !source) throw new Error("No way to record audio in this window");
      const node = ctx.createScriptProcessor(4096, 1, 1);
      const parts: Float32Array[] = [];
      node.onaudioprocess = (e) => parts.push(new Float32Array(e.inputBuffer.getChannelData(0)));
      source.connect(node);
      node.connect(ctx.destination);
      pcm = { node, parts, rate: ctx.sampleRate };
    },
    async finish(): Promise<Recorded | null> {
      let out: Recorded | null = null;
      if (recorder) {
        const r = recorder;
        if (r.state !== "inactive") {
          const stopped = new Promise<void>((res) => r.addEventListener("stop", () => res(), { once: true }));
          r.stop();
          await stopped;
        }
        const blob = new Blob(chunks, { type: r.mimeType });
        if (blob.size > 0) out = { bytes: new Uint8Array(await blob.arrayBuffer()), extension: extensionOf(r.mimeType) };
      } else if (pcm) {
        const n = pcm.parts.reduce((k, p) => k + p.length, 0);
        if (n > 0) {
          const all = new Float32Array(n);
          let at = 0;
          for (const p of pcm.parts) {
            all.set(p, at);
            at += p.length;
          }
          out = { bytes: wavBytes(all, pcm.rate), extension: "wav" };
        }
      }
      chunks = [];
      release();
      return out;
    },
    cancel() {
      if (recorder && recorder.state !== "inactive") {
        recorder.ondataavailable = null;
        recorder.stop();
      }
      chunks = [];
      release();
    },
    level(): number {
      if (!analyser) return 0;
      analyser.getFloatTimeDomainData(frame);
      let sum = 0;
      for (const v of frame) sum += v * v;
      return Math.min(1, Math.sqrt(sum / frame.length) * 4);
    },
  };
  return mic;
}

export type WindowMicrophone = ReturnType<typeof createMicrophone>;

/** Base64 of bytes, in slices small enough for the argument list. */
export function base64Of(bytes: Uint8Array): string {
  let text = "";
  for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(text);
}
