// The onboarding flags: read once at start, every change made in memory first and
// then stored as the whole record, so a later change always builds on the earlier
// one and the saves go out in the order of the changes.
import { useSyncExternalStore } from "react";
import { invoke } from "../platform";

export type OnboardingState = {
  demo_loaded?: boolean;
  demo_generated?: boolean;
  own_project_started?: boolean;
  add_section_tooltip_shown?: boolean;
  rate_prompt_shown?: boolean;
  rate_prompt_next_at?: string | null;
  path?: string | null;
  tour_hidden?: boolean;
  own_generated?: boolean;
};

export const ONBOARDING_DEFAULTS: Required<OnboardingState> = {
  demo_loaded: false,
  demo_generated: false,
  own_project_started: false,
  add_section_tooltip_shown: false,
  rate_prompt_shown: false,
  rate_prompt_next_at: null,
  path: null,
  tour_hidden: false,
  own_generated: false,
};

/** How long "Maybe later" puts the review prompt off. */
export const REVIEW_SNOOZE_MS = 5_184_000_000;

/** Due unless sent, or put off to a time still ahead; a stored text that is no date keeps it off. */
export function reviewDue(s: OnboardingState, now: Date = new Date()): boolean {
  if (s.rate_prompt_shown) return false;
  const next = s.rate_prompt_next_at;
  if (next === null || next === undefined || next === "") return true;
  const at = Date.parse(next);
  return !Number.isNaN(at) && at <= now.getTime();
}

export function createOnboardingFlags(opts: { now?: () => Date } = {}) {
  const now = opts.now ?? (() => new Date());
  let state: Required<OnboardingState> = { ...ONBOARDING_DEFAULTS };
  let loaded = false;
  let snapshot = { state, loaded };
  const listeners = new Set<() => void>();
  const publish = () => {
    snapshot = { state, loaded };
    for (const l of listeners) l();
  };

  function change(patch: OnboardingState): Promise<void> {
    state = { ...state, ...patch };
    publish();
    return invoke("save_onboarding_state", { state }).then(
      () => undefined,
      (err) => console.warn("Failed to persist onboarding state:", err),
    );
  }
  const markOnce = (key: "demo_generated" | "own_generated" | "own_project_started") =>
    state[key] ? Promise.resolve() : change({ [key]: true });

  return {
    subscribe(fn: () => void) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    getSnapshot: () => snapshot,
    reviewDue: () => reviewDue(state, now()),

    async load() {
      try {
        const stored = await invoke<OnboardingState | null>("read_onboarding_state");
        state = { ...ONBOARDING_DEFAULTS, ...(stored ?? {}) };
      } catch (err) {
        console.warn("Couldn't read the onboarding state:", err);
      }
      loaded = true;
      publish();
    },
    change,
    markDemoGenerated: () => markOnce("demo_generated"),
    markOwnGenerated: () => markOnce("own_generated"),
    markOwnProjectStarted: () => markOnce("own_project_started"),
    setTourHidden: (hidden: boolean) => (state.tour_hidden === hidden ? Promise.resolve() : change({ tour_hidden: hidden })),
    markReviewSent: () => change({ rate_prompt_shown: true }),
    snoozeReview: () => change({ rate_prompt_next_at: new Date(now().getTime() + REVIEW_SNOOZE_MS).toISOString() }),
  };
}

export type OnboardingFlagsCore = ReturnType<typeof createOnboardingFlags>;

/** `onboardingFlags`: the record, whether it was read, and whether the review is due now. */
export function useOnboardingFlags(core: OnboardingFlagsCore) {
  const { state, loaded } = useSyncExternalStore(core.subscribe, core.getSnapshot, core.getSnapshot);
  return { ...core, state, loaded, reviewDue: reviewDue(state) };
}
