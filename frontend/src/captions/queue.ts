// The transcription queue of the window: which clips and Audio-track takes need
// words, one `transcribe_clip` at a time in board order, the speech model's
// readiness and download, and the status every clip shows.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { errorText, invoke, listen } from "../platform";
import type { Unlisten } from "../platform";
import type { CaptionSettings, CaptionWord, Clip, Section, Sound, Take } from "../project/types";
import { captionSource, clipRange, currentTake, inRange, isBlank, isEdited } from "./chunks";

export const TIMING_VERSION = 2;

type ModelId = CaptionSettings["model"];

export type QueueEntry = { state: "queued" | "running" | "error"; force?: boolean; error?: string };

export type ClipStatus =
  | { kind: "hidden" | "queued" | "running" | "off" | "none" }
  | { kind: "error"; message: string }
  | { kind: "audio" | "edited" | "ready"; count: number };

/** What a clip's transcript must have been made from: "{path}|{duration, 2 decimals}". */
export function clipSource(clip: Clip): string | null {
  const d = clip.info?.duration_secs;
  return typeof d === "number" && Number.isFinite(d) ? `${clip.path}|${d.toFixed(2)}` : null;
}

export const takeSource = (take: Take) => `${take.path}|${(take.secs ?? 0).toFixed(2)}`;

export const takeKey = (path: string) => `take:${path}`;

/** Words made with older timing rules, that nobody edited, are made again. */
const stale = (c: { words: CaptionWord[]; timing?: number }) => (c.timing ?? 1) < TIMING_VERSION && !isEdited(c.words);

export function needsTranscription(clip: Clip): boolean {
  const source = clipSource(clip);
  if (source === null) return false;
  const c = clip.captions;
  return !c || c.source !== source || stale(c);
}

export function takeNeedsTranscription(take: Take): boolean {
  const c = take.captions;
  return !c || c.source !== takeSource(take) || stale(c);
}

/** The takes that caption: the current take of every sound not set to "never". */
export function captioningTakes(sections: Section[]): { sound: Sound; take: Take }[] {
  const out: { sound: Sound; take: Take }[] = [];
  for (const s of sections)
    for (const sound of s.sounds ?? []) {
      if (sound.captions_mode === "never") continue;
      const take = currentTake(sound);
      if (take) out.push({ sound, take });
    }
  return out;
}

export type QueueDeps = {
  transcribe: (path: string, model: ModelId) => Promise<CaptionWord[] | null>;
  modelStatus: (model: ModelId) => Promise<boolean>;
  download: (model: ModelId) => Promise<void>;
  onProgress: (handler: (p: { received: number; total: number }) => void) => Promise<Unlisten>;
  patchClip: (clipId: string, fields: Partial<Clip>) => void;
  patchSound: (soundId: string, fn: (old: Sound) => Sound) => void;
};

export const nativeQueueDeps = (
  patchClip: QueueDeps["patchClip"],
  patchSound: QueueDeps["patchSound"],
): QueueDeps => ({
  transcribe: (path, model) => invoke<CaptionWord[] | null>("transcribe_clip", { path, model }),
  modelStatus: (model) =>
    invoke<{ downloaded: boolean }>("caption_model_status", { model }).then(
      (s) => s?.downloaded === true,
      () => false,
    ),
  download: (model) => invoke<void>("download_caption_model", { model }),
  onProgress: (handler) => listen("caption-model-progress", handler),
  patchClip,
  patchSound,
});

export type QueueSnapshot = {
  entries: ReadonlyMap<string, QueueEntry>;
  modelReady: { standard: boolean | null; accurate: boolean | null };
  /** The running download: its model and bytes so far. */
  download: { model: ModelId; received: number; total: number } | null;
  downloadError: string | null;
};

export type QueueCounts = { pending: number; failed: number; done: number; total: number };

/** The status a clip's badge and caption editor show. */
export function clipStatus(
  entries: ReadonlyMap<string, QueueEntry>,
  sections: Section[],
  style: Pick<CaptionSettings, "enabled"> | null,
  clip: Clip,
): ClipStatus {
  if (style?.enabled !== true) return { kind: "hidden" };
  const e = entries.get(clip.id);
  if (e?.state === "running") return { kind: "running" };
  if (e?.state === "error") return { kind: "error", message: e.error ?? "" };
  if (e?.state === "queued" || needsTranscription(clip) || !clip.captions) return { kind: "queued" };
  if (clip.captions.off) return { kind: "off" };
  const section = sections.find((s) => s.clips.some((c) => c.id === clip.id)) ?? { sounds: [] };
  const src = captionSource(clip, section);
  if (src.origin === "audio") return { kind: "audio", count: src.words.filter((w) => !isBlank(w)).length };
  if (src.origin === "none") return { kind: "none" };
  const range = clipRange(clip);
  const shown = clip.captions.words.filter((w) => !isBlank(w) && inRange(w, range)).length;
  if (shown === 0) return { kind: "none" };
  return { kind: isEdited(clip.captions.words) ? "edited" : "ready", count: shown };
}

/** Clips and takes still to be written, failed clips, and the clips done; all 0 while captions are off. */
export function queueCounts(
  entries: ReadonlyMap<string, QueueEntry>,
  sections: Section[],
  style: Pick<CaptionSettings, "enabled"> | null,
): QueueCounts {
  if (style?.enabled !== true) return { pending: 0, failed: 0, done: 0, total: 0 };
  const clips = sections.flatMap((s) => s.clips);
  let pendingClips = 0;
  let failed = 0;
  for (const c of clips) {
    const e = entries.get(c.id);
    if (e?.state === "error") failed++;
    else if (e || needsTranscription(c)) pendingClips++;
  }
  // Sounds sharing a take file wait for one transcription.
  const seen = new Set<string>();
  let pendingTakes = 0;
  for (const { take } of captioningTakes(sections)) {
    if (seen.has(take.path) || !takeNeedsTranscription(take)) continue;
    seen.add(take.path);
    if (entries.get(takeKey(take.path))?.state !== "error") pendingTakes++;
  }
  return { pending: pendingClips + pendingTakes, failed, done: clips.length - pendingClips - failed, total: clips.length };
}

/** The queue without React: fed the document with `sync`, it keeps one transcription in flight. */
export function createCaptionQueue(deps: QueueDeps) {
  let sections: Section[] = [];
  let style: CaptionSettings | null = null;
  let snap: QueueSnapshot = {
    entries: new Map(),
    modelReady: { standard: null, accurate: null },
    download: null,
    downloadError: null,
  };
  const listeners = new Set<() => void>();
  let asked = false;
  let starts = 0;
  let stopped = false;
  let stopProgress: Unlisten | null = null;

  const publish = (next: Partial<QueueSnapshot>) => {
    snap = { ...snap, ...next };
    for (const l of listeners) l();
  };
  const setEntries = (fn: (m: Map<string, QueueEntry>) => void) => {
    const m = new Map(snap.entries);
    fn(m);
    publish({ entries: m });
  };

  const enabled = () => style?.enabled === true;
  const ready = () => !!style && snap.modelReady[style.model] === true;
  const allClips = () => sections.flatMap((s) => s.clips);

  // Patches go to the project and to our copy at once, so the next step already sees them.
  const patchClip = (id: string, fields: Partial<Clip>) => {
    sections = sections.map((s) =>
      s.clips.some((c) => c.id === id) ? { ...s, clips: s.clips.map((c) => (c.id === id ? { ...c, ...fields } : c)) } : s,
    );
    deps.patchClip(id, fields);
  };
  const patchSound = (id: string, fn: (old: Sound) => Sound) => {
    sections = sections.map((s) =>
      s.sounds?.some((x) => x.id === id) ? { ...s, sounds: s.sounds.map((x) => (x.id === id ? fn(x) : x)) } : s,
    );
    deps.patchSound(id, fn);
  };

  function enqueue() {
    if (!enabled() || !ready()) return;
    const add: string[] = [];
    for (const c of allClips()) if (!snap.entries.has(c.id) && !add.includes(c.id) && needsTranscription(c)) add.push(c.id);
    for (const { take } of captioningTakes(sections)) {
      const key = takeKey(take.path);
      if (!snap.entries.has(key) && !add.includes(key) && takeNeedsTranscription(take)) add.push(key);
    }
    if (add.length > 0) setEntries((m) => add.forEach((k) => m.set(k, { state: "queued" })));
  }

  function pump() {
    if (stopped || !enabled() || !ready()) return;
    const entries = [...snap.entries];
    if (entries.some(([, e]) => e.state === "running")) return;
    const next = entries.find(([, e]) => e.state === "queued");
    if (!next) return;
    const [key, entry] = next;
    if (key.startsWith("take:")) runTake(key, entry);
    else runClip(key, entry);
  }

  const remove = (...keys: string[]) => setEntries((m) => keys.forEach((k) => m.delete(k)));
  const fail = (key: string, err: unknown) => {
    // An error drops the force: "Retry" redoes the entry only while it is still needed.
    setEntries((m) => m.has(key) && m.set(key, { state: "error", error: errorText(err) }));
  };

  function runClip(id: string, entry: QueueEntry) {
    const clip = allClips().find((c) => c.id === id);
    const source = clip ? clipSource(clip) : null;
    if (!clip || source === null || (!entry.force && !needsTranscription(clip))) {
      remove(id);
      return pump();
    }
    setEntries((m) => m.set(id, { ...entry, state: "running" }));
    const model = style!.model;
    deps.transcribe(clip.path, model).then(
      (answer) => {
        if (stopped) return;
        const words = answer ?? [];
        const updated: string[] = [];
        // One transcription serves every use of the same file at the same length,
        // looked up again now: the project may have changed while it ran.
        for (const c of allClips()) {
          if (clipSource(c) !== source || (c.id !== id && !needsTranscription(c))) continue;
          const captions: Clip["captions"] = { words, source, timing: TIMING_VERSION };
          if (c.captions?.off) captions.off = true;
          patchClip(c.id, { captions });
          updated.push(c.id);
        }
        const forced = (k: string) => k !== id && snap.entries.get(k)?.force === true;
        remove(id, ...updated.filter((k) => !forced(k)));
        enqueue();
        pump();
      },
      (err) => {
        if (stopped) return;
        fail(id, err);
        pump();
      },
    );
  }

  function runTake(key: string, entry: QueueEntry) {
    const path = key.slice("take:".length);
    const holder = captioningTakes(sections).find(({ take }) => take.path === path) ??
      sections.flatMap((s) => (s.sounds ?? []).flatMap((sound) => sound.takes.map((take) => ({ sound, take })))).find(
        ({ take }) => take.path === path,
      );
    if (!holder || (!entry.force && !takeNeedsTranscription(holder.take))) {
      remove(key);
      return pump();
    }
    setEntries((m) => m.set(key, { ...entry, state: "running" }));
    const source = takeSource(holder.take);
    const forced = entry.force === true;
    deps.transcribe(path, style!.model).then(
      (answer) => {
        if (stopped) return;
        const words = answer ?? [];
        // A copied recording shares its take file: every sound holding it gets the words.
        for (const s of sections)
          for (const sound of s.sounds ?? []) {
            const hits = sound.takes.some(
              (tk) => tk.path === path && takeSource(tk) === source && (forced || takeNeedsTranscription(tk)),
            );
            if (!hits) continue;
            patchSound(sound.id, (old) => ({
              ...old,
              takes: old.takes.map((tk) =>
                tk.path === path && takeSource(tk) === source && (forced || takeNeedsTranscription(tk))
                  ? { ...tk, captions: { words, source, timing: TIMING_VERSION } }
                  : tk,
              ),
            }));
          }
        remove(key);
        enqueue();
        pump();
      },
      (err) => {
        if (stopped) return;
        fail(key, err);
        pump();
      },
    );
  }

  const queue = {
    subscribe(fn: () => void) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    getSnapshot: () => snap,

    /** Follows the download's progress and, the first time, asks for both models. */
    start() {
      stopped = false;
      const mine = ++starts;
      void deps
        .onProgress((p) => {
          if (snap.download) publish({ download: { ...snap.download, received: p.received, total: p.total } });
        })
        .then(
          (un) => (stopped || mine !== starts ? un() : (stopProgress = un)),
          (err) => console.warn("Couldn't listen to caption-model-progress:", err),
        );
      if (asked) return;
      asked = true;
      // Both asked at once, "standard" first.
      for (const model of ["standard", "accurate"] as const) {
        void deps
          .modelStatus(model)
          .catch(() => false)
          .then((ok) => {
            publish({ modelReady: { ...snap.modelReady, [model]: ok } });
            enqueue();
            pump();
          });
      }
    },
    stop() {
      stopped = true;
      stopProgress?.();
      stopProgress = null;
    },

    /** The document as it is now; new work is queued and started. */
    sync(nextSections: Section[], nextStyle: CaptionSettings) {
      sections = nextSections;
      style = nextStyle;
      enqueue();
      pump();
    },

    async downloadModel(model: ModelId): Promise<boolean> {
      publish({ downloadError: null, download: { model, received: 0, total: 0 } });
      try {
        await deps.download(model);
        publish({ modelReady: { ...snap.modelReady, [model]: true }, download: null });
        enqueue();
        pump();
        return true;
      } catch (err) {
        publish({ downloadError: errorText(err), download: null });
        return false;
      }
    },

    retranscribe(clipId: string) {
      setEntries((m) => m.set(clipId, { state: "queued", force: true }));
      pump();
    },
    retranscribeTake(path: string) {
      setEntries((m) => m.set(takeKey(path), { state: "queued", force: true }));
      pump();
    },
    retryFailed() {
      setEntries((m) => {
        for (const [k, e] of m) if (e.state === "error") m.set(k, { state: "queued" });
      });
      pump();
    },

    statusOf: (clip: Clip): ClipStatus => clipStatus(snap.entries, sections, style, clip),

    takeStatus(path: string): { kind: QueueEntry["state"]; message: string } | null {
      const e = snap.entries.get(takeKey(path));
      return e ? { kind: e.state, message: e.error ?? "" } : null;
    },

    counts: (): QueueCounts => queueCounts(snap.entries, sections, style),
  };
  return queue;
}

export type CaptionQueueCore = ReturnType<typeof createCaptionQueue>;

export type CaptionQueue = QueueCounts & {
  modelReady: QueueSnapshot["modelReady"];
  ready: boolean;
  download: QueueSnapshot["download"];
  downloadError: string | null;
  downloadModel: (model: ModelId) => Promise<boolean>;
  statusOf: (clip: Clip) => ClipStatus;
  retranscribe: (clipId: string) => void;
  retryFailed: () => void;
  takeStatus: (path: string) => { kind: QueueEntry["state"]; message: string } | null;
  retranscribeTake: (path: string) => void;
  /** Asks for the models and follows downloads; called by the window's start-up. */
  start: () => void;
};

/** `captionQueue`: lives as long as the main window. */
export function useCaptionQueue(
  sections: Section[],
  style: CaptionSettings,
  patchClip: QueueDeps["patchClip"],
  patchSound: QueueDeps["patchSound"],
  core?: CaptionQueueCore,
): CaptionQueue {
  const patches = useRef({ patchClip, patchSound });
  patches.current = { patchClip, patchSound };
  const [queue] = useState(
    () =>
      core ??
      createCaptionQueue(
        nativeQueueDeps(
          (id, f) => patches.current.patchClip(id, f),
          (id, fn) => patches.current.patchSound(id, fn),
        ),
      ),
  );
  // Started by the window's start-up sequence, after the onboarding state is asked for.
  const wanted = useRef(false);
  const mounted = useRef(false);
  useEffect(() => {
    mounted.current = true;
    if (wanted.current) queue.start();
    return () => {
      mounted.current = false;
      queue.stop();
    };
  }, [queue]);
  const [start] = useState(() => () => {
    wanted.current = true;
    if (mounted.current) queue.start();
  });
  useEffect(() => queue.sync(sections, style), [queue, sections, style]);
  const snap = useSyncExternalStore(queue.subscribe, queue.getSnapshot, queue.getSnapshot);
  return useMemo(
    () => ({
      // From this render's document: the queue's own copy catches up in the effect above.
      ...queueCounts(snap.entries, sections, style),
      modelReady: snap.modelReady,
      ready: snap.modelReady[style.model] === true,
      download: snap.download,
      downloadError: snap.downloadError,
      downloadModel: queue.downloadModel,
      statusOf: (clip: Clip) => clipStatus(snap.entries, sections, style, clip),
      retranscribe: queue.retranscribe,
      retryFailed: queue.retryFailed,
      takeStatus: queue.takeStatus,
      retranscribeTake: queue.retranscribeTake,
      start,
    }),
    [queue, snap, sections, style, start],
  );
}
