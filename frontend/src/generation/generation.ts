// The generation hook: one per window, shared by the bottom bar, the videos wall
// and the assistant bridge. Status and result come from "generation-complete",
// which the native side sends before it answers `generate_combinations`.
import { useSyncExternalStore } from "react";
import { t, tn } from "../i18n";
import { errorText, invoke, listen } from "../platform";
import { firstBatchOrder } from "../plan/plan";
import type { Section, Settings } from "../project/types";
import { buildGenerateConfig, buildPreGenerationRecords, noPictures, type JobPictures } from "./job";
import type { CompletePayload, GenerateConfig, ProgressPayload } from "./records";

export type GenerationStatus = "idle" | "generating" | "complete" | "error";

export type GenerationState = {
  status: GenerationStatus;
  progress: ProgressPayload | null;
  result: CompletePayload | null;
  error: string | null;
  lastRunSecs: number;
};

export type GenerateOptions = { firstBatch?: number };

export const MAX_ERRORS = 5;

/** A first batch and its continuation seen as one run. */
export function mergeResults(a: CompletePayload, b: CompletePayload): CompletePayload {
  return {
    ...b,
    total_generated: a.total_generated + b.total_generated,
    failed_count: a.failed_count + b.failed_count,
    records: [...a.records, ...b.records],
    errors: [...a.errors, ...b.errors].slice(0, MAX_ERRORS),
  };
}

export type GenerationDeps = { now?: () => number; pictures?: JobPictures };

export function createGeneration(deps: GenerationDeps = {}) {
  const now = deps.now ?? (() => Date.now());
  const pictures = deps.pictures ?? noPictures;
  let state: GenerationState = { status: "idle", progress: null, result: null, error: null, lastRunSecs: 0 };
  const listeners = new Set<() => void>();
  let savedJob: GenerateConfig | null = null;
  let earlier: CompletePayload | null = null;
  let startedAt = 0;
  // Counts runs, so a reply can tell whether its run's completion event was seen.
  let run = 0;
  let completedRun = -1;

  const set = (next: Partial<GenerationState>) => {
    state = { ...state, ...next };
    for (const l of listeners) l();
  };

  function onComplete(p: CompletePayload) {
    // One end per run: a late event after the reply ended it, or one after a reset, is stale.
    if (state.status !== "generating" || completedRun === run) return;
    completedRun = run;
    const result = earlier ? mergeResults(earlier, p) : p;
    earlier = null;
    const lastRunSecs = (now() - startedAt) / 1000;
    if (p.cancelled) {
      set({ status: "idle", result, lastRunSecs });
    } else if (result.records.length === 0 && result.failed_count > 0) {
      const error = tn("generation.allFailed", result.failed_count, { error: result.errors[0] ?? "" }).trim();
      set({ status: "error", result, error, lastRunSecs });
    } else {
      set({ status: "complete", result, lastRunSecs });
    }
  }

  async function send(config: GenerateConfig, thisRun: number) {
    const reply = await invoke<CompletePayload>("generate_combinations", { config });
    // The event comes first; a reply without it still ends the run rather than leave it hanging.
    if (run === thisRun && reply) onComplete(reply);
  }

  const gen = {
    subscribe(fn: () => void) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    getState: () => state,

    /** Listens to the render events for the life of the window. */
    async start(): Promise<() => void> {
      const offProgress = await listen<ProgressPayload>("generation-progress", (p) => {
        if (state.status === "generating") set({ progress: p });
      });
      try {
        const offComplete = await listen<CompletePayload>("generation-complete", onComplete);
        return () => {
          offProgress();
          offComplete();
        };
      } catch (err) {
        offProgress();
        throw err;
      }
    },

    async generate(sections: Section[], settings: Settings, options: GenerateOptions = {}): Promise<void> {
      if (!settings.output_dir) {
        set({ error: t("generation.noOutputDir") });
        return;
      }
      const thisRun = ++run;
      savedJob = null;
      earlier = null;
      startedAt = now();
      set({ status: "generating", progress: null, result: null, error: null });
      try {
        let config = await buildGenerateConfig(sections, settings, pictures);
        const n = options.firstBatch;
        if (n !== undefined && config.plan.length > n) {
          config = { ...config, plan: firstBatchOrder(config.plan, n), render_until: n };
          savedJob = config;
        }
        await send(config, thisRun);
      } catch (err) {
        if (run === thisRun) set({ status: "error", error: errorText(err) });
      }
    },

    async continueRun(): Promise<void> {
      const result = state.result;
      if (!savedJob || !result || result.remaining_count <= 0) return;
      const start = result.total_combinations - result.remaining_count;
      const job: GenerateConfig = { ...savedJob, render_from: start, render_until: null };
      savedJob = null;
      earlier = result;
      const thisRun = ++run;
      startedAt = now();
      set({
        status: "generating",
        progress: { current: start, total: result.total_combinations, current_file: "" },
        error: null,
      });
      try {
        await send(job, thisRun);
      } catch (err) {
        earlier = null;
        if (run === thisRun) set({ status: "error", error: errorText(err) });
      }
    },

    async cancel(): Promise<void> {
      try {
        await invoke("cancel_generation");
      } catch (err) {
        console.warn("Failed to cancel:", err);
      }
    },

    reset() {
      savedJob = null;
      earlier = null;
      set({ status: "idle", progress: null, result: null, error: null });
    },

    /** A first batch is waiting to be continued. */
    canContinue: () => savedJob !== null && (state.result?.remaining_count ?? 0) > 0,

    buildPreGenerationRecords,
  };
  return gen;
}

export type GenerationCore = ReturnType<typeof createGeneration>;
export type Generation = GenerationCore & GenerationState;

export function useGeneration(core: GenerationCore): Generation {
  const s = useSyncExternalStore(core.subscribe, core.getState, core.getState);
  return { ...core, ...s };
}
