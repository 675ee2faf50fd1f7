// Keeping the application up to date from the window: the update path the
// native side names, a check at start and every 6 hours, the download and
// install with progress, and the restart after a 5-second countdown.
import { useEffect, useState, useSyncExternalStore } from "react";
import { app, errorText, invoke, opener, process as proc, updater, type Update } from "../platform";
import { PRODUCT_SITE } from "../shell/dialogs";

export const UPDATED_TO_KEY = "montavo.updatedTo";
export const CHECK_EVERY_MS = 21_600_000;
export const COUNTDOWN_FROM = 5;

export type UpdatePhase = "idle" | "available" | "downloading" | "installing" | "ready" | "error" | "done";

export type UpdaterState = {
  mode: string;
  phase: UpdatePhase;
  version: string | null;
  currentVersion: string | null;
  downloaded: number;
  total: number | null;
  hidden: boolean;
  countdown: number | null;
  /** Why the automatic restart did not happen (the save before it failed). */
  restartError: string | null;
};

type StoreUpdate = { version: string; current_version: string; url: string };

export type UpdaterDeps = {
  /** Saves the open project and marks it for reopening. */
  beforeRestart(): Promise<void>;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> | null;
};

const initial = (mode = "off"): UpdaterState => ({
  mode,
  phase: "idle",
  version: null,
  currentVersion: null,
  downloaded: 0,
  total: null,
  hidden: false,
  countdown: null,
  restartError: null,
});

export const whatsNewUrl = (version: string) =>
  `${PRODUCT_SITE}/whats-new?from=app#v${encodeURIComponent(version)}`;
export const downloadUrl = () => `${PRODUCT_SITE}/download`;

export function createSelfUpdater(deps: UpdaterDeps) {
  let state = initial();
  let busy = false;
  let handle: Update | null = null;
  let store: StoreUpdate | null = null;
  let tick: unknown = null;
  let checkTimer: unknown = null;
  let disposed = false;
  let run = 0; // each start() is one run; a disposed run's late answers change nothing
  const subscribers = new Set<() => void>();

  const set = (patch: Partial<UpdaterState>) => {
    state = { ...state, ...patch };
    reconcileCountdown();
    subscribers.forEach((fn) => fn());
  };

  // The countdown runs while an installed update waits, is shown, and no render
  // runs; it starts again from 5 whenever those hold again.
  const counting = () =>
    state.phase === "ready" && !state.hidden && !busy && state.restartError === null && !disposed;
  function reconcileCountdown() {
    if (counting()) {
      if (state.countdown === null) {
        state = { ...state, countdown: COUNTDOWN_FROM };
        schedule();
      }
    } else if (state.countdown !== null || tick !== null) {
      if (tick !== null) deps.clearTimeout(tick);
      tick = null;
      state = { ...state, countdown: null };
    }
  }
  function schedule() {
    tick = deps.setTimeout(() => {
      tick = null;
      if (!counting() || state.countdown === null) return;
      const next = state.countdown - 1;
      if (next <= 0) {
        state = { ...state, countdown: null };
        subscribers.forEach((fn) => fn());
        void restart(true);
        return;
      }
      state = { ...state, countdown: next };
      subscribers.forEach((fn) => fn());
      schedule();
    }, 1000);
  }

  function offer(version: string, current: string | null, found: { handle?: Update; store?: StoreUpdate }) {
    const takes =
      state.phase === "idle" || state.phase === "done" || (state.phase === "available" && state.version !== version);
    if (!takes) return;
    handle = found.handle ?? null;
    store = found.store ?? null;
    set({ ...initial(state.mode), phase: "available", version, currentVersion: current });
  }

  async function check() {
    try {
      if (state.mode === "store") {
        const answer = await invoke<StoreUpdate | null>("check_store_update");
        if (answer) offer(answer.version, answer.current_version, { store: answer });
      } else {
        const update = await updater.check();
        if (update) offer(update.version, update.currentVersion ?? null, { handle: update });
      }
    } catch (err) {
      console.warn("Update check failed:", err);
    }
  }

  async function startUpdate() {
    if (state.phase !== "available") return;
    if (state.mode === "store" && store) {
      const offered = store;
      try {
        await invoke("open_store_page");
      } catch {
        await opener.openUrl(offered.url).catch((err) => console.warn("Couldn't open the Store page:", err));
      }
      deps.storage?.setItem(UPDATED_TO_KEY, offered.version);
      set({ hidden: true });
      return;
    }
    const update = handle;
    if (!update) return;
    set({ phase: "downloading", downloaded: 0, total: null, hidden: false });
    try {
      await update.downloadAndInstall((e) => {
        if (e.event === "Started") set({ total: e.contentLength ?? null });
        else if (e.event === "Progress") set({ downloaded: state.downloaded + e.chunkLength });
        else if (e.event === "Finished") set({ phase: "installing" });
      });
      deps.storage?.setItem(UPDATED_TO_KEY, update.version);
      set({ phase: "ready", version: update.version });
    } catch (err) {
      console.warn("Update failed:", err);
      set({ phase: "error", hidden: false });
    }
  }

  // A restart the countdown asked for never goes ahead without the save: the
  // update stays ready for a restart by hand.
  async function restart(automatic = false) {
    try {
      await deps.beforeRestart();
    } catch (err) {
      console.warn("Couldn't save the project before restarting:", err);
      if (automatic) {
        set({ restartError: errorText(err) });
        return;
      }
    }
    await proc.relaunch();
  }

  async function start() {
    const mine = ++run;
    disposed = false;
    const live = () => !disposed && run === mine;
    let mode = "off";
    try {
      mode = await invoke<string>("updater_mode");
    } catch {
      mode = "off";
    }
    if (!live() || mode === "off") return;
    set({ mode });
    const updatedTo = deps.storage?.getItem(UPDATED_TO_KEY) ?? null;
    if (updatedTo !== null) {
      deps.storage?.removeItem(UPDATED_TO_KEY);
      const running = await app.getVersion().catch(() => null);
      if (!live()) return;
      if (running !== null && running === updatedTo) set({ phase: "done", version: updatedTo });
    }
    await check();
    const again = () => {
      if (!live()) return;
      checkTimer = deps.setTimeout(() => void check().then(again), CHECK_EVERY_MS);
    };
    again();
  }

  return {
    getState: () => state,
    subscribe(fn: () => void) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    start,
    check,
    startUpdate,
    restart: () => restart(false),
    hide: () => set({ hidden: true }),
    setBusy(value: boolean) {
      if (busy === value) return;
      busy = value;
      set({});
    },
    dispose() {
      disposed = true;
      if (tick !== null) deps.clearTimeout(tick);
      if (checkTimer !== null) deps.clearTimeout(checkTimer);
      tick = checkTimer = null;
    },
  };
}

export type SelfUpdater = ReturnType<typeof createSelfUpdater>;

export type SelfUpdaterView = UpdaterState & {
  visible: boolean;
  busy: boolean;
  start?(): void;
  startUpdate(): void;
  restart(): void;
  hide(): void;
};

function browserStorage(): UpdaterDeps["storage"] {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The window's updater, created once for the life of the window. */
export function useSelfUpdater({ busy, beforeRestart }: { busy: boolean; beforeRestart: () => Promise<void> }) {
  const [core] = useState(() => {
    const ref = { beforeRestart };
    const c = createSelfUpdater({
      beforeRestart: () => ref.beforeRestart(),
      setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
      clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
      storage: browserStorage(),
    });
    return Object.assign(c, { ref });
  });
  core.ref.beforeRestart = beforeRestart;
  // The shell starts it in its place of the start-up sequence.
  useEffect(() => () => core.dispose(), [core]);
  useEffect(() => core.setBusy(busy), [core, busy]);
  const s = useSyncExternalStore(core.subscribe, core.getState);
  return {
    ...s,
    visible: s.phase !== "idle" && !s.hidden,
    busy,
    start: () => void core.start(),
    startUpdate: () => void core.startUpdate(),
    restart: () => void core.restart(),
    hide: core.hide,
  } satisfies SelfUpdaterView;
}
