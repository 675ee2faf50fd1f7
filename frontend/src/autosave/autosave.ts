// `autosave`: the project library as the window sees it. It writes the open
// document as the user works (every 10 s, on blur, before close, on Ctrl+S),
// never two writes at once, and never stores a new project nobody touched.
import { useSyncExternalStore } from "react";
import { t } from "../i18n";
import { dialog, errorText, invoke } from "../platform";
import { clipCount, combinationCount, fingerprint } from "../project/derive";
import { PROJECT_EXTENSION, projectFileFilter, type ProjectModelCore } from "../project/projectModel";
import type { CaptionSettings, ProjectDocument } from "../project/types";
import { coverCandidate, freeName } from "./names";
import type { MetaUpdate, OpenedProject, ProjectEntry } from "./types";

export const SAVE_INTERVAL_MS = 10_000;
export const INDICATOR_SETTLE_MS = 250;
export const ALERT_AFTER_FAILURES = 3;

export type SaveStatus = "saved" | "saving" | "failed" | "new";

export type AutosaveState = {
  entries: ProjectEntry[];
  loaded: boolean;
  current: { id: string; written: boolean } | null;
  status: SaveStatus;
  savedAt: Date | null;
  failures: number;
  lastError: string | null;
  restored: boolean;
  /** The save alert was dismissed since `failures` was last 0. */
  alertDismissed: boolean;
};

export type ImportResult = { added: ProjectEntry[]; failed: { path: string; error: string }[] };

type Model = Pick<ProjectModelCore, "projectFile" | "applyProjectFile" | "subscribe">;

export type AutosaveOptions = { newUuid?: () => string; now?: () => Date };

export function createAutosave(model: Model, opts: AutosaveOptions = {}) {
  const newUuid = opts.newUuid ?? (() => crypto.randomUUID());
  const now = opts.now ?? (() => new Date());

  let state: AutosaveState = {
    entries: [],
    loaded: false,
    current: null,
    status: "saved",
    savedAt: null,
    failures: 0,
    lastError: null,
    restored: false,
    alertDismissed: false,
  };
  const listeners = new Set<() => void>();
  let lastJson: string | null = null;
  let lastFingerprint = "";
  let failing = false;
  let inFlight: Promise<unknown> | null = null;
  let timer: ReturnType<typeof setInterval> | null = null;
  let settle: ReturnType<typeof setTimeout> | null = null;

  const set = (next: Partial<AutosaveState>) => {
    const hadCurrent = state.current;
    state = { ...state, ...next };
    if (state.failures === 0 && state.alertDismissed) state = { ...state, alertDismissed: false };
    if ("current" in next && next.current?.id !== hadCurrent?.id) {
      syncTimer();
      scheduleIndicator();
    }
    for (const l of listeners) l();
  };

  function syncTimer() {
    if (state.current && !timer) {
      timer = setInterval(() => void saveNow(), SAVE_INTERVAL_MS);
    } else if (!state.current && timer) {
      clearInterval(timer);
      timer = null;
    }
  }

  function scheduleIndicator() {
    if (settle) clearTimeout(settle);
    settle = setTimeout(() => {
      settle = null;
      if (!state.current || failing) return;
      const fp = fingerprint(model.projectFile());
      const status: SaveStatus = fp !== lastFingerprint ? "saving" : state.current.written ? "saved" : "new";
      if (status !== state.status) set({ status });
    }, INDICATOR_SETTLE_MS);
  }

  let unsubscribeModel: (() => void) | null = model.subscribe(scheduleIndicator);

  function reset(fp: string, written: boolean) {
    lastJson = null;
    lastFingerprint = fp;
    failing = false;
    set({
      failures: 0,
      lastError: null,
      restored: false,
      status: written ? "saved" : "new",
      savedAt: null,
    });
  }

  const frontWith = (entry: ProjectEntry) => [entry, ...state.entries.filter((e) => e.id !== entry.id)];

  function makeCover(id: string, entry: ProjectEntry, doc: ProjectDocument) {
    const cand = coverCandidate(doc);
    if (!cand || cand.key === entry.cover_source) return;
    void (async () => {
      try {
        await invoke("generate_thumbnail", {
          videoPath: cand.path,
          outputPath: `${entry.dir}/cover.jpg`,
          atSecs: cand.at === 0 ? null : cand.at,
        });
        const updated = await invoke<ProjectEntry>("set_project_cover", { id, source: cand.key });
        set({ entries: frontWith(updated) });
      } catch (err) {
        console.warn("Couldn't make the project's cover:", err);
      }
    })();
  }

  async function write(id: string, doc: ProjectDocument, json: string, fp: string, edited: boolean) {
    const meta: MetaUpdate = {
      name: doc.name,
      section_count: doc.sections.length,
      clip_count: clipCount(doc.sections),
      combination_count: combinationCount(doc.sections),
      edited,
      cover_source: null,
    };
    try {
      const entry = await invoke<ProjectEntry>("write_project", { id, project: doc, meta });
      lastJson = json;
      lastFingerprint = fp;
      failing = false;
      const current = state.current?.id === id ? { id, written: true } : state.current;
      set({
        current,
        failures: 0,
        lastError: null,
        status: "saved",
        savedAt: now(),
        entries: frontWith(entry),
      });
      makeCover(id, entry, doc);
      return true;
    } catch (err) {
      console.error("Autosave failed:", err);
      failing = true;
      set({ failures: state.failures + 1, lastError: errorText(err), status: "failed" });
      return false;
    }
  }

  async function saveNow(forced = false): Promise<boolean> {
    while (inFlight) await inFlight.catch(() => undefined);
    const current = state.current;
    if (!current) return true;
    const doc = model.projectFile();
    const json = JSON.stringify(doc);
    if (json === lastJson && current.written) {
      if (!failing && state.status !== "saved") set({ status: "saved" });
      return true;
    }
    const fp = fingerprint(doc);
    const edited = fp !== lastFingerprint;
    if (!current.written && !edited && !forced) return true;
    const p = write(current.id, doc, json, fp, edited || !current.written);
    inFlight = p;
    try {
      return await p;
    } finally {
      if (inFlight === p) inFlight = null;
    }
  }

  async function listProjects(): Promise<ProjectEntry[]> {
    try {
      return await invoke<ProjectEntry[]>("list_projects");
    } catch (err) {
      console.error("Couldn't list projects:", err);
      return [];
    }
  }

  const names = () => state.entries.map((e) => e.name);

  const autosave = {
    subscribe(fn: () => void) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    getState: () => state,

    async init(): Promise<{ reopen: string | null; entries: ProjectEntry[] }> {
      let reopen: string | null = null;
      try {
        reopen = await invoke<string | null>("migrate_legacy_projects");
      } catch (err) {
        console.error("Couldn't bring in older projects:", err);
      }
      if (!reopen) {
        try {
          reopen = await invoke<string | null>("take_reopen_project");
        } catch {
          // Never fails on the native side; nothing to reopen otherwise.
        }
      }
      const entries = await listProjects();
      set({ entries, loaded: true });
      return { reopen: reopen ?? null, entries };
    },

    async refresh() {
      set({ entries: await listProjects() });
    },

    saveNow,

    async close(): Promise<boolean> {
      const ok = await saveNow();
      if (ok) set({ current: null });
      return ok;
    },
    discard() {
      set({ current: null });
    },
    async detach() {
      await saveNow();
      set({ current: null });
    },

    /** Makes a project set aside by `detach` current again; its document is still the one loaded. */
    reattach(current: { id: string; written: boolean }) {
      if (!state.current) set({ current });
    },

    async open(id: string) {
      await saveNow();
      const opened = await invoke<OpenedProject>("read_project", { id });
      const doc = model.applyProjectFile(opened.project);
      set({ current: { id, written: true } });
      reset(fingerprint(doc), true);
      const stamp = now().toISOString();
      set({
        restored: !!opened.restored,
        entries: state.entries.map((e) => (e.id === id ? { ...e, opened_at: stamp } : e)),
      });
    },

    async create(captionModel?: CaptionSettings["model"]) {
      await saveNow();
      const name = freeName(t("project.untitled"), names());
      // Section ids come from the normaliser, which also draws the new seed.
      const doc = model.applyProjectFile({
        name,
        sections: [t("project.demoHook"), t("project.demoBody"), "CTA"].map((n) => ({ name: n, clips: [] })),
        settings: captionModel ? { captions: { model: captionModel } } : {},
      });
      set({ current: { id: newUuid(), written: false } });
      reset(fingerprint(doc), false);
    },

    adopt(name?: string): string | null {
      if (state.current) return null;
      const chosen = name ?? freeName(t("project.untitled"), names());
      set({ current: { id: newUuid(), written: false } });
      reset("", false);
      return chosen;
    },

    async importFiles(paths: string[]): Promise<ImportResult> {
      const added: ProjectEntry[] = [];
      const failed: { path: string; error: string }[] = [];
      for (const path of paths) {
        try {
          added.push(await invoke<ProjectEntry>("import_project", { path }));
        } catch (err) {
          failed.push({ path, error: errorText(err) });
        }
      }
      if (added.length) {
        const ids = new Set(added.map((e) => e.id));
        set({ entries: [...[...added].reverse(), ...state.entries.filter((e) => !ids.has(e.id))] });
      }
      return { added, failed };
    },

    async rename(id: string, name: string) {
      const trimmed = name.trim();
      if (!trimmed) return;
      await invoke("rename_project", { id, name: trimmed });
      const stamp = now().toISOString();
      set({ entries: state.entries.map((e) => (e.id === id ? { ...e, name: trimmed, updated_at: stamp } : e)) });
    },

    async duplicate(id: string) {
      const entry = state.entries.find((e) => e.id === id);
      if (!entry) return;
      const name = freeName(t("projects.copyName", { name: entry.name }), names());
      const copy = await invoke<ProjectEntry>("duplicate_project", { id, name });
      set({ entries: frontWith(copy) });
    },

    async remove(id: string, permanent = false) {
      await invoke("delete_project", { id, permanent });
      set({ entries: state.entries.filter((e) => e.id !== id) });
    },

    async exportEntry(id: string): Promise<boolean> {
      const opened = await invoke<OpenedProject>("read_project", { id, touch: false });
      const entry = state.entries.find((e) => e.id === id);
      const base = entry?.name || opened.project?.name || t("project.untitled");
      const path = await dialog.save({ filters: projectFileFilter(), defaultPath: `${base}.${PROJECT_EXTENSION}` });
      if (!path) return false;
      await invoke("save_project", { path, project: opened.project });
      return true;
    },

    async rememberForRestart() {
      await saveNow();
      const cur = state.current;
      await invoke("set_reopen_project", { id: cur?.written ? cur.id : null });
    },

    dismissRestored() {
      set({ restored: false });
    },
    dismissAlert() {
      set({ alertDismissed: true });
    },

    /** Takes the document subscription and the periodic save up again after `dispose` (a shell mounted again). */
    start() {
      unsubscribeModel ??= model.subscribe(scheduleIndicator);
      syncTimer();
    },

    /** Stops the timers and the document subscription (the shell unmounting; tests). */
    dispose() {
      if (timer) clearInterval(timer);
      if (settle) clearTimeout(settle);
      timer = settle = null;
      unsubscribeModel?.();
      unsubscribeModel = null;
    },
  };
  return autosave;
}

export type AutosaveCore = ReturnType<typeof createAutosave>;
export type Autosave = AutosaveCore & AutosaveState & { saveAlertOpen: boolean };

export function saveAlertOpen(s: AutosaveState): boolean {
  return s.failures >= ALERT_AFTER_FAILURES && !s.alertDismissed;
}

/** The `autosave` hook over one library core (made once per shell). */
export function useAutosave(core: AutosaveCore): Autosave {
  const state = useSyncExternalStore(core.subscribe, core.getState, core.getState);
  return { ...core, ...state, saveAlertOpen: saveAlertOpen(state) };
}
