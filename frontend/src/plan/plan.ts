// The render plan: which option of every section each video uses, the treatment of
// every use of a clip, the transition at every cut and the music of every group.
// Pure and stateless: the same document and seed always give the same plan.
import type { AudioGroup, Clip, Section, Settings, TransitionKind, TransitionSettings, Uniqueness } from "../project/types";
import {
  balancedColumn,
  exactShareColumn,
  roundTo,
  seededRandom,
  stratifiedColumn,
  type Generator as Draws,
  type SeedPart,
} from "./random";
import {
  neutralTreatment,
  type PlannedCombination,
  type PlannedMusic,
  type PlannedSlot,
  type SlotTreatment,
  type ZoomTreatment,
} from "./records";
import { exitTransition, randomTransitionList, randomTransitionSecs, randomTransitionsOn } from "./transitions";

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

/**
 * The treatments of k uses of one clip as columns: every change draws its whole
 * column first, so that a treatment is made only when it is read.
 */
type TreatmentColumns = {
  zoom: { from: Float64Array; to: Float64Array; x: Float64Array; y: Float64Array } | null;
  mirrors: Uint8Array | null;
  pitches: Float64Array | null;
  // Per use; null when captions are not nudged.
  nudge: { offset: Float64Array; scale: Float64Array } | null;
};

function treatmentColumns(k: number, clip: Pick<Clip, "no_mirror">, F: boolean[], u: Uniqueness, P: readonly SeedPart[]): TreatmentColumns {
  const gen = (word: string): Draws => seededRandom(...P, word);
  let zoom: TreatmentColumns["zoom"] = null;
  if (u.crop?.on) {
    const M = Math.max(1, u.crop.max_zoom_pct);
    const m = Math.max(0.5, 0.3 * M);
    const z = stratifiedColumn(k, gen("zoom"));
    const X = stratifiedColumn(k, gen("zoom-x"));
    const Y = stratifiedColumn(k, gen("zoom-y"));
    const motion = u.crop.slow_zoom ? balancedColumn(k, 3, gen("zoom-motion")) : null;
    // z becomes the starting scale and X, Y the rounded centre, in place.
    const to = new Float64Array(k);
    for (let i = 0; i < k; i++) {
      const w = 1 + (m + (M - m) * z[i]) / 100;
      const s = 1 + (w - 1) * SLOW_ZOOM_FACTOR;
      const how = motion ? motion[i] : 0;
      z[i] = roundTo(how === 1 ? s : w, 4);
      to[i] = roundTo(how === 2 ? s : w, 4);
      X[i] = roundTo(X[i], 3);
      Y[i] = roundTo(Y[i], 3);
    }
    zoom = { from: z, to, x: X, y: Y };
  }
  const mirrors = u.mirror?.on && !clip.no_mirror ? exactShareColumn(k, u.mirror.share_pct / 100, gen("mirror")) : null;
  let pitches: Float64Array | null = null;
  if (u.pitch?.on) {
    const r = u.pitch.range_semitones;
    const p = stratifiedColumn(k, gen("pitch"));
    const sign = exactShareColumn(k, 0.5, gen("pitch-sign"));
    pitches = p;
    for (let i = 0; i < k; i++) pitches[i] = roundTo((sign[i] ? 1 : -1) * r * (0.25 + 0.75 * p[i]), 2);
  }
  let nudge: TreatmentColumns["nudge"] = null;
  if (u.caption?.on && u.caption.nudge) {
    const offset = stratifiedColumn(k, gen("nudge-y"));
    const scale = stratifiedColumn(k, gen("nudge-size"));
    for (let i = 0; i < k; i++) {
      const nudged = flag(F, i);
      offset[i] = nudged ? roundTo((2 * offset[i] - 1) * NUDGE_Y_PCT, 2) : 0;
      scale[i] = nudged ? roundTo(1 + (2 * scale[i] - 1) * NUDGE_SCALE, 3) : 1;
    }
    nudge = { offset, scale };
  }
  return { zoom, mirrors, pitches, nudge };
}

/** The treatment of use i, made from its columns. */
function treatmentAt(c: TreatmentColumns, i: number): SlotTreatment {
  const z = c.zoom;
  return {
    zoom: z ? ({ from: z.from[i], to: z.to[i], x: z.x[i], y: z.y[i] } satisfies ZoomTreatment) : null,
    mirror: c.mirrors ? c.mirrors[i] === 1 : false,
    pitch_semitones: c.pitches ? c.pitches[i] : 0,
    caption_offset_y: c.nudge ? c.nudge.offset[i] : 0,
    caption_scale: c.nudge ? c.nudge.scale[i] : 1,
  };
}

/** The treatments of k uses of one clip; F[i] tells whether use i shows a text variant. */
export function slotTreatments(
  k: number,
  clip: Pick<Clip, "no_mirror">,
  F: boolean[],
  u: Uniqueness,
  P: readonly SeedPart[],
): SlotTreatment[] {
  const out: SlotTreatment[] = new Array(k);
  if (!u.enabled) {
    for (let i = 0; i < k; i++) out[i] = neutralTreatment();
    return out;
  }
  const c = treatmentColumns(k, clip, F, u, P);
  for (let i = 0; i < k; i++) out[i] = treatmentAt(c, i);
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
  return runSteps(planSteps(sections, u, tr, groups));
}

/** Runs a stepped computation to its end without pausing. */
export function runSteps<T>(steps: Generator<void, T, void>): T {
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

// Combinations handled between two pause points of a large plan.
const STEP = 8192;

// Lists that repeat between combinations (transitions, music without a start)
// are shared, frozen, while there are at most this many different ones.
const SHARED_LISTS = 4096;

const frozen = <T extends object>(x: T): T => Object.freeze(x);

// The treatment of every use of a clip that no change applies to.
const NEUTRAL: SlotTreatment = frozen(neutralTreatment());

/** Whether any change of `slotTreatments` can apply to uses of the clip. */
function changesClip(u: Uniqueness, clip: Pick<Clip, "no_mirror">): boolean {
  if (!u.enabled) return false;
  return !!(u.crop?.on || (u.mirror?.on && !clip.no_mirror) || u.pitch?.on || (u.caption?.on && u.caption.nudge));
}

/**
 * The plan of `buildPlan`, computed in steps: it yields between steps of a few
 * milliseconds each, so a caller may let the window draw while a large plan is
 * made. Every stage works over flat per-section columns and the records are made
 * once, at the end, with their final values: the cost stays proportional to the
 * number of combinations however large the board.
 */
export function* planSteps(
  sections: Section[],
  u: Uniqueness,
  tr: TransitionSettings,
  groups: PlanGroup[],
): Generator<void, PlannedCombination[], void> {
  const columns = yield* planColumnSteps(sections, u, tr, groups);
  const plan = new Array<PlannedCombination>(columns.length);
  for (let i = 0; i < columns.length; i++) {
    plan[i] = columns.at(i);
    if (i % STEP === STEP - 1) yield;
  }
  return plan;
}

/**
 * A plan held as its columns: `at(i)` makes combination i (lists that repeat
 * between combinations are shared, as in the plan), so a caller that reads the
 * combinations once, a part at a time, never holds them all.
 */
export type PlanColumns = {
  length: number;
  at(i: number): PlannedCombination;
  /** Whether any cut of any combination is not a plain cut. */
  anyTransition: boolean;
};

const NO_PLAN: PlanColumns = { length: 0, at: () => { throw new RangeError("empty plan"); }, anyTransition: false };

/** The columns of the plan of `planSteps`, in the same steps. */
export function* planColumnSteps(
  sections: Section[],
  u: Uniqueness,
  tr: TransitionSettings,
  groups: PlanGroup[],
): Generator<void, PlanColumns, void> {
  const Y = sections.length;
  const opts = sections.map(optionsOfSection);
  if (Y === 0 || opts.some((o) => o.length === 0)) return NO_PLAN;
  // Combination i uses option floor(i / stride[y]) mod |opts[y]| of section y:
  // the first section varies slowest.
  const stride = new Array<number>(Y);
  let N = 1;
  for (let y = Y - 1; y >= 0; y--) {
    stride[y] = N;
    N *= opts[y].length;
  }
  const seed = u.seed;

  const clipOf: Int32Array[] = [];
  const variantOf: Int32Array[] = [];
  const sectionVariantOf: Int32Array[] = [];
  // Per section: the treatment columns of each clip (null: neutral) and, per
  // combination, the place of its use among the uses of its clip.
  const columnsOf: (TreatmentColumns | null)[][] = [];
  const useOf: Int32Array[] = [];
  for (let y = 0; y < Y; y++) {
    const section = sections[y];
    const o = opts[y];
    const L = o.length;
    const st = stride[y];
    const clips = new Int32Array(N);
    const vs = new Int32Array(N);
    const svs = new Int32Array(N);
    const counts = new Int32Array(section.clips.length + 1);
    for (let i = 0; i < N; i++) {
      const opt = o[Math.floor(i / st) % L];
      clips[i] = opt.clip;
      vs[i] = typeof opt.variant === "number" ? opt.variant : -1;
      svs[i] = typeof opt.sectionVariant === "number" ? opt.sectionVariant : -1;
      counts[opt.clip + 1]++;
    }
    // Uses of every clip of this section, in ascending combination order.
    for (let w = 0; w < section.clips.length; w++) counts[w + 1] += counts[w];
    const uses = new Int32Array(N);
    const use = new Int32Array(N);
    const fill = counts.slice(0, section.clips.length);
    for (let i = 0; i < N; i++) {
      const w = clips[i];
      use[i] = fill[w] - counts[w];
      uses[fill[w]++] = i;
    }
    const columns = new Array<TreatmentColumns | null>(section.clips.length).fill(null);
    yield;

    for (let w = 0; w < section.clips.length; w++) {
      const U = uses.subarray(counts[w], counts[w + 1]);
      const k = U.length;
      if (k === 0) continue;
      const clip = section.clips[w];
      const P: SeedPart[] = [seed, section.id, clip.id];
      const first = o[Math.floor(U[0] / st) % L];
      if (first.variant === "pool") {
        const A = balancedColumn(k, clip.text_variants!.length, seededRandom(...P, "caption"));
        for (let i = 0; i < k; i++) vs[U[i]] = A[i];
      }
      if (first.sectionVariant === "pool") {
        const B = balancedColumn(k, section.text_variants!.length, seededRandom(...P, "section-caption"));
        for (let i = 0; i < k; i++) svs[U[i]] = B[i];
      }
      if (!changesClip(u, clip)) continue;
      const F = new Array<boolean>(k);
      for (let i = 0; i < k; i++) F[i] = vs[U[i]] >= 0 || svs[U[i]] >= 0;
      columns[w] = treatmentColumns(k, clip, F, u, P);
      yield;
    }
    clipOf.push(clips);
    variantOf.push(vs);
    sectionVariantOf.push(svs);
    columnsOf.push(columns);
    useOf.push(use);
  }

  // The transition at every cut: a kind per combination, or one kind for all.
  type Cut = { kinds: TransitionKind[] | null; picks: Int32Array | null; kind: TransitionKind; secs: number };
  const cuts: Cut[] = [];
  for (let v = 0; v < Y - 1; v++) {
    if (randomTransitionsOn(u, tr)) {
      const L = randomTransitionList(tr);
      if (L.length === 0) {
        cuts.push({ kinds: null, picks: null, kind: "cut", secs: 0 });
        continue;
      }
      const A = balancedColumn(N, L.length, seededRandom(seed, "transition", v));
      cuts.push({ kinds: L, picks: A, kind: "cut", secs: randomTransitionSecs(tr) });
    } else {
      const e = exitTransition(sections[v]);
      cuts.push({ kinds: null, picks: null, kind: e.kind, secs: e.kind === "cut" ? 0 : e.secs });
    }
    yield;
  }

  // The music of every combination as a track index per group; entries without a
  // start are the same record wherever they name the same track.
  const music = groups.map((g, gi) => {
    const tracks = g.tracks;
    const pins = sections.map((s) =>
      s.clips.map((c) => (typeof c.music_pin === "string" ? tracks.indexOf(c.music_pin) : -1)),
    );
    const chosen = new Int32Array(N);
    const free = new Int32Array(N);
    let nFree = 0;
    // Without a clip pinned to one of the group's tracks, every combination draws.
    const pinned = pins.some((row) => row.some((p) => p >= 0));
    for (let i = 0; i < N; i++) {
      let pin = -1;
      if (pinned) for (let y = 0; y < Y && pin < 0; y++) pin = pins[y][clipOf[y][i]];
      chosen[i] = pin;
      if (pin < 0) free[nFree++] = i;
    }
    if (g.mode === "same") {
      const t = Math.min(Math.max(0, g.same_track | 0), tracks.length - 1);
      for (let j = 0; j < nFree; j++) chosen[free[j]] = t;
    } else {
      const A = balancedColumn(nFree, tracks.length, seededRandom(seed, "music", g.id));
      for (let j = 0; j < nFree; j++) chosen[free[j]] = A[j];
    }
    const S = g.random_start ? stratifiedColumn(N, seededRandom(seed, "music-start", g.id)) : null;
    const entries = S ? null : tracks.map((track) => frozen<PlannedMusic>({ group_idx: gi, track, start: null }));
    return { tracks, chosen, S, entries };
  });
  // Without starts, the music lists repeat too: one shared list per choice of tracks.
  let musicKinds = 1;
  for (const m of music) musicKinds = m.S ? Infinity : musicKinds * m.tracks.length;
  const musicLists = musicKinds <= SHARED_LISTS ? new Array<readonly PlannedMusic[] | undefined>(musicKinds) : null;
  yield;

  // Transitions repeat as well: one fixed list for all, or one per choice of kinds
  // while there are few of them.
  let cutKinds = 1;
  for (const c of cuts) if (c.kinds) cutKinds *= c.kinds.length;
  type CutList = readonly [TransitionKind[], number[]];
  const cutLists = cutKinds <= SHARED_LISTS ? new Array<CutList | undefined>(cutKinds) : null;

  // Slots with the neutral treatment repeat: one shared slot per section, clip and variants.
  const neutralSlots = sections.map(() => new Map<number, PlannedSlot>());
  const variantSpan = sections.map((s) => Math.max(0, ...s.clips.map((c) => c.text_variants?.length ?? 0)) + 1);
  const sectionSpan = sections.map((s) => (s.text_variants?.length ?? 0) + 1);

  let anyTransition = false;
  for (const c of cuts) {
    if (c.kinds) for (let i = 0; i < N && !anyTransition; i++) anyTransition = c.kinds[c.picks![i]] !== "cut";
    else anyTransition ||= c.kind !== "cut";
  }

  const at = (i: number): PlannedCombination => {
    const slots = new Array<PlannedSlot>(Y);
    for (let y = 0; y < Y; y++) {
      const clip_idx = clipOf[y][i];
      const v = variantOf[y][i];
      const sv = sectionVariantOf[y][i];
      const columns = columnsOf[y][clip_idx];
      if (!columns) {
        const key = (clip_idx * variantSpan[y] + v + 1) * sectionSpan[y] + sv + 1;
        let slot = neutralSlots[y].get(key);
        if (!slot) {
          slot = frozen({ clip_idx, variant_idx: v < 0 ? null : v, section_variant_idx: sv < 0 ? null : sv, treatment: NEUTRAL });
          neutralSlots[y].set(key, slot);
        }
        slots[y] = slot;
      } else {
        const treatment = treatmentAt(columns, useOf[y][i]);
        slots[y] = { clip_idx, variant_idx: v < 0 ? null : v, section_variant_idx: sv < 0 ? null : sv, treatment };
      }
    }
    let cutKey = 0;
    for (let v = 0; v < cuts.length; v++) {
      const c = cuts[v];
      if (c.kinds) cutKey = cutKey * c.kinds.length + c.picks![i];
    }
    let cutList = cutLists?.[cutKey];
    if (!cutList) {
      const kinds = new Array<TransitionKind>(cuts.length);
      const secs = new Array<number>(cuts.length);
      for (let v = 0; v < cuts.length; v++) {
        const c = cuts[v];
        const kind = c.kinds ? c.kinds[c.picks![i]] : c.kind;
        kinds[v] = kind;
        secs[v] = c.kinds && kind === "cut" ? 0 : c.secs;
      }
      cutList = cutLists ? (cutLists[cutKey] = [frozen(kinds), frozen(secs)]) : [kinds, secs];
    }
    let m: PlannedMusic[] | undefined;
    let musicKey = 0;
    if (musicLists) {
      for (const g of music) musicKey = musicKey * g.tracks.length + g.chosen[i];
      m = musicLists[musicKey] as PlannedMusic[] | undefined;
    }
    if (!m) {
      m = new Array<PlannedMusic>(music.length);
      for (let gi = 0; gi < music.length; gi++) {
        const g = music[gi];
        m[gi] = g.entries
          ? g.entries[g.chosen[i]]
          : { group_idx: gi, track: g.tracks[g.chosen[i]], start: roundTo(g.S![i], 4) };
      }
      if (musicLists) musicLists[musicKey] = m = frozen(m);
    }
    return { slots, transitions: cutList[0], transition_secs: cutList[1], music: m };
  };
  return { length: N, at, anyTransition };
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
  return runSteps(planStepsForSettings(sections, settings));
}

/** `planForSettings` as its columns, in steps (see `planColumnSteps`). */
export function planColumnStepsForSettings(
  sections: Section[],
  settings: Pick<Settings, "uniqueness" | "transitions" | "audio_groups">,
): Generator<void, PlanColumns, void> {
  const groups = effectiveMusicSpans(settings.audio_groups ?? [], sections).map((s) => s.group);
  return planColumnSteps(sections, settings.uniqueness, settings.transitions, groups);
}

/** `planForSettings` in steps (see `planSteps`). */
export function planStepsForSettings(
  sections: Section[],
  settings: Pick<Settings, "uniqueness" | "transitions" | "audio_groups">,
): Generator<void, PlannedCombination[], void> {
  const groups = effectiveMusicSpans(settings.audio_groups ?? [], sections).map((s) => s.group);
  return planSteps(sections, settings.uniqueness, settings.transitions, groups);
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
