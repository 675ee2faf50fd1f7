// The render plan: which option of every section each video uses, the treatment of
// every use of a clip, the transition at every cut and the music of every group.
// Pure and stateless: the same document and seed always give the same plan.
import type { AudioGroup, Clip, Section, Settings, TransitionSettings, Uniqueness } from "../project/types";
import {
  balancedAssignment,
  exactShare,
  roundTo,
  seededRandom,
  stratifiedSamples,
  type Generator,
  type SeedPart,
} from "./random";
import { neutralTreatment, type PlannedCombination, type SlotTreatment } from "./records";
import { exitTransition, randomTransitionList, randomTransitionSecs, randomTransitionsOn } from "./transitions";

const PENDING: SlotTreatment = Object.freeze(neutralTreatment()) as SlotTreatment;

export const SLOW_ZOOM_FACTOR = 0.35;
export const NUDGE_Y_PCT = 2.5;
export const NUDGE_SCALE = 0.04;

type HasText = { text_variants?: unknown[]; text_mode?: string };

export function isShuffleMode(x: HasText): boolean {
  return x.text_mode === "shuffle" && (x.text_variants?.length ?? 0) > 0;
}

/** A variant choice: an index, none, or drawn per use from the pool. */
export type VariantChoice = number | "none" | "pool";

export type SectionOption = { clip: number; variant: VariantChoice; sectionVariant: VariantChoice };

function choices(x: HasText): VariantChoice[] {
  const n = x.text_variants?.length ?? 0;
  if (n === 0) return ["none"];
  if (isShuffleMode(x)) return ["pool"];
  return Array.from({ length: n }, (_, i) => i);
}

export function optionsOfSection(section: Section): SectionOption[] {
  const out: SectionOption[] = [];
  for (const sv of choices(section)) {
    section.clips.forEach((clip, ci) => {
      for (const v of choices(clip)) out.push({ clip: ci, variant: v, sectionVariant: sv });
    });
  }
  return out;
}

/** The cartesian product of the sections' options, the first section varying slowest. */
export function allCombinations(sections: Section[]): SectionOption[][] {
  let combos: SectionOption[][] = [[]];
  for (const s of sections) {
    const opts = optionsOfSection(s);
    const next: SectionOption[][] = [];
    for (const c of combos) for (const o of opts) next.push([...c, o]);
    combos = next;
    if (combos.length === 0) break;
  }
  return sections.length === 0 ? [] : combos;
}

const flag = (p: boolean[], i: number) => p[i] === true;

/** The treatments of k uses of one clip; F[i] tells whether use i shows a text variant. */
export function slotTreatments(
  k: number,
  clip: Pick<Clip, "no_mirror">,
  F: boolean[],
  u: Uniqueness,
  P: readonly SeedPart[],
): SlotTreatment[] {
  const out: SlotTreatment[] = new Array(k);
  for (let i = 0; i < k; i++) out[i] = neutralTreatment();
  if (!u.enabled) return out;
  const gen = (word: string): Generator => seededRandom(...P, word);

  if (u.crop?.on) {
    const M = Math.max(1, u.crop.max_zoom_pct);
    const m = Math.max(0.5, 0.3 * M);
    const z = stratifiedSamples(k, gen("zoom"));
    const X = stratifiedSamples(k, gen("zoom-x"));
    const Y = stratifiedSamples(k, gen("zoom-y"));
    const motion = u.crop.slow_zoom ? balancedAssignment(k, 3, gen("zoom-motion")) : new Array<number>(k).fill(0);
    for (let i = 0; i < k; i++) {
      const w = 1 + (m + (M - m) * z[i]) / 100;
      const s = 1 + (w - 1) * SLOW_ZOOM_FACTOR;
      const [from, to] = motion[i] === 1 ? [s, w] : motion[i] === 2 ? [w, s] : [w, w];
      out[i].zoom = { from: roundTo(from, 4), to: roundTo(to, 4), x: roundTo(X[i], 3), y: roundTo(Y[i], 3) };
    }
  }
  if (u.mirror?.on && !clip.no_mirror) {
    const E = exactShare(k, u.mirror.share_pct / 100, gen("mirror"));
    for (let i = 0; i < k; i++) out[i].mirror = E[i];
  }
  if (u.pitch?.on) {
    const r = u.pitch.range_semitones;
    const p = stratifiedSamples(k, gen("pitch"));
    const sign = exactShare(k, 0.5, gen("pitch-sign"));
    for (let i = 0; i < k; i++) out[i].pitch_semitones = roundTo((sign[i] ? 1 : -1) * r * (0.25 + 0.75 * p[i]), 2);
  }
  if (u.caption?.on && u.caption.nudge) {
    const a = stratifiedSamples(k, gen("nudge-y"));
    const b = stratifiedSamples(k, gen("nudge-size"));
    for (let i = 0; i < k; i++) {
      if (!flag(F, i)) continue;
      out[i].caption_offset_y = roundTo((2 * a[i] - 1) * NUDGE_Y_PCT, 2);
      out[i].caption_scale = roundTo(1 + (2 * b[i] - 1) * NUDGE_SCALE, 3);
    }
  }
  return out;
}

/** A music group of the plan: only groups with a track, in span order. */
export type PlanGroup = Pick<AudioGroup, "id" | "tracks" | "mode" | "same_track" | "random_start">;

export function buildPlan(
  sections: Section[],
  u: Uniqueness,
  tr: TransitionSettings,
  groups: PlanGroup[],
): PlannedCombination[] {
  const combos = allCombinations(sections);
  const N = combos.length;
  if (N === 0) return [];
  const seed = u.seed;

  const plan: PlannedCombination[] = combos.map((combo) => ({
    slots: combo.map((o) => ({
      clip_idx: o.clip,
      variant_idx: typeof o.variant === "number" ? o.variant : null,
      section_variant_idx: typeof o.sectionVariant === "number" ? o.sectionVariant : null,
      // Every use gets its own treatment below.
      treatment: PENDING,
    })),
    transitions: [],
    transition_secs: [],
    music: [],
  }));

  sections.forEach((section, y) => {
    // Uses of every clip of this section, in ascending combination order.
    const uses: number[][] = section.clips.map(() => []);
    for (let i = 0; i < N; i++) uses[combos[i][y].clip].push(i);
    section.clips.forEach((clip, w) => {
      const U = uses[w];
      if (U.length === 0) return;
      const P: SeedPart[] = [seed, section.id, clip.id];
      const first = combos[U[0]][y];
      if (first.variant === "pool") {
        const A = balancedAssignment(U.length, clip.text_variants!.length, seededRandom(...P, "caption"));
        U.forEach((ci, i) => (plan[ci].slots[y].variant_idx = A[i]));
      }
      if (first.sectionVariant === "pool") {
        const B = balancedAssignment(U.length, section.text_variants!.length, seededRandom(...P, "section-caption"));
        U.forEach((ci, i) => (plan[ci].slots[y].section_variant_idx = B[i]));
      }
      const F = U.map((ci) => {
        const s = plan[ci].slots[y];
        return s.variant_idx !== null || s.section_variant_idx !== null;
      });
      const T = slotTreatments(U.length, clip, F, u, P);
      U.forEach((ci, i) => (plan[ci].slots[y].treatment = T[i]));
    });
  });

  for (let v = 0; v < sections.length - 1; v++) {
    if (randomTransitionsOn(u, tr)) {
      const L = randomTransitionList(tr);
      if (L.length === 0) {
        for (const c of plan) {
          c.transitions.push("cut");
          c.transition_secs.push(0);
        }
        continue;
      }
      const A = balancedAssignment(N, L.length, seededRandom(seed, "transition", v));
      const secs = randomTransitionSecs(tr);
      plan.forEach((c, i) => {
        const kind = L[A[i]];
        c.transitions.push(kind);
        c.transition_secs.push(kind === "cut" ? 0 : secs);
      });
    } else {
      const e = exitTransition(sections[v]);
      for (const c of plan) {
        c.transitions.push(e.kind);
        c.transition_secs.push(e.kind === "cut" ? 0 : e.secs);
      }
    }
  }

  groups.forEach((g, gi) => {
    const tracks = g.tracks;
    const pinned: (string | null)[] = plan.map((c) => {
      for (let y = 0; y < sections.length; y++) {
        const pin = sections[y].clips[c.slots[y].clip_idx]?.music_pin;
        if (typeof pin === "string" && tracks.includes(pin)) return pin;
      }
      return null;
    });
    const free: number[] = [];
    for (let i = 0; i < N; i++) if (pinned[i] === null) free.push(i);
    const chosen: string[] = pinned.map((p) => p ?? "");
    if (g.mode === "same") {
      const t = tracks[Math.min(Math.max(0, g.same_track | 0), tracks.length - 1)];
      for (const i of free) chosen[i] = t;
    } else {
      const A = balancedAssignment(free.length, tracks.length, seededRandom(seed, "music", g.id));
      free.forEach((i, j) => (chosen[i] = tracks[A[j]]));
    }
    const S = g.random_start ? stratifiedSamples(N, seededRandom(seed, "music-start", g.id)) : null;
    plan.forEach((c, i) => c.music.push({ group_idx: gi, track: chosen[i], start: S ? roundTo(S[i], 4) : null }));
  });

  return plan;
}

/** One resolved run of sections of a music group. */
export type MusicSpan = { group: AudioGroup; index: number; first: number; last: number };

/** The groups' runs in order of position; where runs overlap the earlier-starting group keeps the sections. */
export function musicSpans(groups: AudioGroup[], sections: Section[]): MusicSpan[] {
  const at = new Map(sections.map((s, i) => [s.id, i]));
  const found: MusicSpan[] = [];
  groups.forEach((group, index) => {
    let a = at.get(group.first_section_id);
    let b = at.get(group.last_section_id);
    if (a === undefined && b === undefined) return;
    a ??= b!;
    b ??= a;
    found.push({ group, index, first: Math.min(a, b), last: Math.max(a, b) });
  });
  found.sort((x, y) => x.first - y.first || x.index - y.index);
  const kept: MusicSpan[] = [];
  let prevLast = -1;
  for (const s of found) {
    const first = Math.max(s.first, prevLast + 1);
    if (first > s.last) continue;
    kept.push({ ...s, first });
    prevLast = s.last;
  }
  return kept;
}

/** The effective music groups: spans whose group has a track. Their order is the plan's `group_idx`. */
export function effectiveMusicSpans(groups: AudioGroup[], sections: Section[]): MusicSpan[] {
  return musicSpans(groups, sections).filter((s) => s.group.tracks.length > 0);
}

export function planForSettings(
  sections: Section[],
  settings: Pick<Settings, "uniqueness" | "transitions" | "audio_groups">,
): PlannedCombination[] {
  const groups = effectiveMusicSpans(settings.audio_groups ?? [], sections).map((s) => s.group);
  return buildPlan(sections, settings.uniqueness, settings.transitions, groups);
}

/** Clips in shuffle mode and clips marked "no mirror", over all sections. */
export function clipCounts(sections: Section[]): { shuffle: number; noMirror: number } {
  let shuffle = 0;
  let noMirror = 0;
  for (const s of sections)
    for (const c of s.clips) {
      if (isShuffleMode(c)) shuffle++;
      if (c.no_mirror) noMirror++;
    }
  return { shuffle, noMirror };
}

const opt = (v: number | null) => (v === null ? "x" : String(v));

function features(c: PlannedCombination): string[] {
  const texts = c.slots.map((s) => `${s.clip_idx}:${opt(s.variant_idx)}:${opt(s.section_variant_idx)}`);
  const out: string[] = [];
  c.slots.forEach((s, g) => {
    out.push(`c${g}:${s.clip_idx}`);
    out.push(`o${g}:${texts[g]}`);
  });
  for (let g = 0; g + 1 < texts.length; g++) out.push(`p${g}:${texts[g]}|${g + 1}:${texts[g + 1]}`);
  return out;
}

/** The plan with the n most varied combinations first, the rest after them in plan order. */
export function firstBatchOrder(plan: PlannedCombination[], n: number): PlannedCombination[] {
  const feats = plan.map(features);
  const counts = new Map<string, number>();
  const taken = new Array<boolean>(plan.length).fill(false);
  const chosen: number[] = [];
  while (chosen.length < n && chosen.length < plan.length) {
    let best = -1;
    let bestScore = Infinity;
    for (let i = 0; i < plan.length; i++) {
      if (taken[i]) continue;
      let score = 0;
      for (const f of feats[i]) score += counts.get(f) ?? 0;
      if (score < bestScore) {
        bestScore = score;
        best = i;
      }
    }
    taken[best] = true;
    chosen.push(best);
    for (const f of feats[best]) counts.set(f, (counts.get(f) ?? 0) + 1);
  }
  return [...chosen.map((i) => plan[i]), ...plan.filter((_, i) => !taken[i])];
}
