// What the uniqueness and transition settings mean for the plan.
import { DURATION_SECS, STRENGTH_PRESETS } from "../project/defaults";
import { isTransitionKind } from "../project/normalise";
import type { Section, Strength, Transition, TransitionKind, TransitionSettings, Uniqueness } from "../project/types";

export { defaultUniqueness } from "../project/defaults";
export { newSeed } from "../project/ids";
export { normaliseUniqueness as normalizeUniqueness } from "../project/normalise";

export const DEFAULT_EXIT_SECS = 0.33;

export function clampTransitionSecs(x: unknown): number {
  if (typeof x !== "number" || !Number.isFinite(x)) return DEFAULT_EXIT_SECS;
  return Math.round(Math.min(1, Math.max(0.1, x)) * 100) / 100;
}

export function exitTransition(section: Pick<Section, "exit_transition">): Transition {
  const e = section.exit_transition as { kind?: unknown; secs?: unknown } | null | undefined;
  const kind: TransitionKind = isTransitionKind(e?.kind) ? e!.kind : "cut";
  return { kind, secs: clampTransitionSecs(typeof e?.secs === "number" ? e.secs : DEFAULT_EXIT_SECS) };
}

export function randomTransitionsOn(u: Pick<Uniqueness, "enabled">, tr: Pick<TransitionSettings, "mode">): boolean {
  return u.enabled === true && tr.mode === "random";
}

/** The random list when it holds a kind other than "cut"; otherwise empty. */
export function randomTransitionList(tr: Pick<TransitionSettings, "list">): TransitionKind[] {
  const list = Array.isArray(tr.list) ? tr.list : [];
  return list.some((k) => k !== "cut") ? [...list] : [];
}

export function randomTransitionSecs(tr: Pick<TransitionSettings, "duration">): number {
  return DURATION_SECS[tr.duration] ?? DURATION_SECS.medium;
}

export function totalTransitionSecs(sections: Section[], u: Uniqueness, tr: TransitionSettings): number {
  if (randomTransitionsOn(u, tr)) {
    return randomTransitionList(tr).length ? Math.max(0, sections.length - 1) * randomTransitionSecs(tr) : 0;
  }
  let sum = 0;
  for (let i = 0; i < sections.length - 1; i++) {
    const e = exitTransition(sections[i]);
    if (e.kind !== "cut") sum += e.secs;
  }
  return sum;
}

const LABEL_KEYS: Record<TransitionKind, string> = {
  cut: "transition.cut",
  crossfade: "transition.crossfade",
  dip_black: "transition.dipBlack",
  dip_white: "transition.dipWhite",
  slide: "transition.slide",
  wipe: "transition.wipe",
  zoom_through: "transition.zoomThrough",
  blur: "transition.blur",
  push: "transition.push",
};

/** The text key of a kind's label; unknown kinds read as a hard cut. */
export function transitionLabel(kind: string): string {
  return isTransitionKind(kind) ? LABEL_KEYS[kind] : LABEL_KEYS.cut;
}

export function applyStrength(u: Uniqueness, s: Strength): Uniqueness {
  const p = STRENGTH_PRESETS[s];
  return {
    ...u,
    strength: s,
    custom: false,
    crop: { ...u.crop, max_zoom_pct: p.max_zoom_pct },
    pitch: { ...u.pitch, range_semitones: p.range_semitones },
  };
}

/** Exit transitions other than "cut" on every section but the last. */
export function boardTransitionCount(sections: Section[]): number {
  let n = 0;
  for (let i = 0; i < sections.length - 1; i++) if (exitTransition(sections[i]).kind !== "cut") n++;
  return n;
}
