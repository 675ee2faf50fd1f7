// Plan computation for boards of 10, 1,000 and 100,000 combinations, all of five
// sections so that every combination holds the same work: time per combination,
// as a ratio to the 10-combination board and to the 1,000-combination board
// measured in the same run. Each figure is the median of several rounds, so that a
// collection landing in one round does not make the figure. The same measure runs
// in Node and in the webview; the editor runs the plan in the webview, so its
// figures are the ones held to the targets, and Node's are for information.
import { defaultSettings, newAudioGroup } from "../src/project/defaults";
import type { Clip, Section, Settings } from "../src/project/types";
import { planForSettings } from "../src/plan/plan";
import type { PlannedCombination, PlannedSlot } from "../src/plan/records";

function boardOf(perSection: number[]): Section[] {
  return perSection.map((n, i) => ({
    id: `section_${i}`,
    name: `S${i}`,
    clips: Array.from({ length: n }, (_, j): Clip => ({
      id: `clip_${i}_${j}`,
      path: `/clips/${i}_${j}.mp4`,
      display_name: `${i}_${j}.mp4`,
      // Every other clip of the first section shuffles three text variants.
      ...(i === 0 && j % 2 === 0
        ? {
            text_variants: ["a", "b", "c"].map((v) => ({ id: v, name: v, layers: [] })),
            text_mode: "shuffle" as const,
          }
        : { text_variants: [] }),
      music_pin: null,
    })),
    text_variants: [],
    exit_transition: { kind: "crossfade", secs: 0.3 },
  }));
}

function settingsFor(sections: Section[]): Settings {
  const s = defaultSettings(4242);
  s.uniqueness = {
    ...s.uniqueness,
    enabled: true,
    crop: { on: true, max_zoom_pct: 5, slow_zoom: true },
    mirror: { on: true, share_pct: 50 },
    caption: { on: true, nudge: true },
    pitch: { on: true, range_semitones: 0.8 },
  };
  s.transitions = { ...s.transitions, mode: "random", list: ["cut", "crossfade", "wipe"] };
  s.audio_groups = [
    newAudioGroup({
      id: "audio_1",
      first_section_id: sections[0].id,
      last_section_id: sections[sections.length - 1].id,
      tracks: ["/m/a.mp3", "/m/b.mp3", "/m/c.mp3"],
    }),
  ];
  return s;
}

const cases = [
  { label: "10", board: [2, 5, 1, 1, 1] },
  { label: "1,000", board: [10, 10, 10, 1, 1] },
  { label: "100,000", board: [10, 10, 10, 10, 10] },
];

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

/**
 * Counts the collector's pauses, where the engine tells them: `start()` begins a
 * count and gives the function that ends it with the milliseconds paused since.
 */
export type PauseMeter = { start(): () => number };

type Figure = {
  /** Nanoseconds per combination, the median of the rounds. */
  ns: number;
  /** How many combinations one run of the work made. */
  n: number;
  /** The same without the collector's pauses, and the pauses alone; null without a meter. */
  own: number | null;
  paused: number | null;
};

/**
 * The cost per combination of `work`, which says how many it made: the median
 * of rounds of at least minMs each, a collection before each.
 */
function perCombination(
  work: () => number,
  rounds: number,
  minMs: number,
  gc: (() => void) | null,
  pauses: PauseMeter | null = null,
): Figure {
  let n = 0;
  const each: number[] = [];
  const own: number[] = [];
  const paused: number[] = [];
  for (let r = 0; r < rounds; r++) {
    gc?.();
    let runs = 0;
    let elapsed = 0;
    const stop = pauses?.start();
    const start = performance.now();
    do {
      n = work();
      runs++;
      elapsed = performance.now() - start;
    } while (elapsed < minMs);
    const count = runs * n;
    each.push((elapsed * 1e6) / count);
    if (stop) {
      const ms = stop();
      own.push(((elapsed - ms) * 1e6) / count);
      paused.push((ms * 1e6) / count);
    }
  }
  const has = own.length > 0;
  return { ns: median(each), n, own: has ? median(own) : null, paused: has ? median(paused) : null };
}

// The records of a plan made again from its values, the same shape and nothing
// shared: what allocating and collecting them alone costs, without computing them.
// Says how many it made.
function copyRecords(plan: PlannedCombination[]): number {
  const out = new Array<PlannedCombination>(plan.length);
  for (let i = 0; i < plan.length; i++) {
    const c = plan[i];
    const slots = new Array<PlannedSlot>(c.slots.length);
    for (let y = 0; y < slots.length; y++) {
      const s = c.slots[y];
      const t = s.treatment;
      const z = t.zoom;
      slots[y] = {
        clip_idx: s.clip_idx,
        variant_idx: s.variant_idx,
        section_variant_idx: s.section_variant_idx,
        treatment: {
          zoom: z ? { from: z.from, to: z.to, x: z.x, y: z.y } : null,
          mirror: t.mirror,
          pitch_semitones: t.pitch_semitones,
          caption_offset_y: t.caption_offset_y,
          caption_scale: t.caption_scale,
        },
      };
    }
    const music = c.music.map((m) => ({ group_idx: m.group_idx, track: m.track, start: m.start }));
    out[i] = { slots, transitions: [...c.transitions], transition_secs: [...c.transition_secs], music };
  }
  return out.length;
}

/**
 * The plan's figures as the lines to print, with their targets when `targets`;
 * `gc`, when the engine offers one, runs before every round, and `pauses`, when
 * it tells them, splits the plan's time into its own and the collector's.
 */
export function measurePlan(targets: boolean, gc: (() => void) | null, pauses: PauseMeter | null = null): string[] {
  const lines: string[] = [];
  const rows = cases.map((c) => {
    const sections = boardOf(c.board);
    const settings = settingsFor(sections);
    const plan = () => planForSettings(sections, settings).length;
    perCombination(plan, 3, 50, gc); // warm-up
    return { ...c, ...perCombination(plan, 7, 50, gc, pauses) };
  });
  const base = rows[0].ns;
  for (const r of rows) {
    lines.push(
      `plan of ${r.label.padStart(7)} combinations (${r.n}): ${r.ns.toFixed(0).padStart(7)} ns per combination, ratio ${(r.ns / base).toFixed(2)}`,
    );
  }
  const [, thousand, large] = rows;
  const target = (text: string) => (targets ? ` (target ${text})` : "");
  lines.push(`per combination, 100,000 against 1,000: ${(large.ns / thousand.ns).toFixed(2)}x${target("at most 1.20x")}`);
  lines.push(`the 100,000-combination plan: ${((large.ns * large.n) / 1e6).toFixed(0)} ms${target("under 500 ms")}`);
  if (large.own !== null && thousand.own !== null) {
    lines.push(
      `without the collector's pauses, 100,000 against 1,000: ${(large.own / thousand.own).toFixed(2)}x (${thousand.own.toFixed(0)} and ${large.own.toFixed(0)} ns; the pauses ${thousand.paused!.toFixed(0)} and ${large.paused!.toFixed(0)} ns)`,
    );
  }
  // The same copy of the 1,000-combination plan, made before the large plan is
  // (a large plan alive slows the small rounds' collections): what keeping the
  // records alone does to the ratio. Only with a collection before each round, or
  // the small rounds would pay for the garbage of the plans before them.
  let smallCopy: number | null = null;
  if (gc) {
    const small = boardOf(cases[1].board);
    const smallPlan = planForSettings(small, settingsFor(small));
    const copySmall = () => copyRecords(smallPlan);
    perCombination(copySmall, 3, 50, gc); // warm-up
    smallCopy = perCombination(copySmall, 7, 50, gc).ns;
  }
  const sections = boardOf(cases[2].board);
  const plan = planForSettings(sections, settingsFor(sections));
  // One copy per round: a single one already takes longer than a round's 50 ms.
  const copyPer = perCombination(() => copyRecords(plan), 7, 0, gc).ns;
  const copy = (copyPer * plan.length) / 1e6;
  lines.push(
    `its records made again from their values, unshared (allocation alone): ${copy.toFixed(0)} ms; the plan is ${((large.ns * large.n) / 1e6 / copy).toFixed(2)}x that`,
  );
  if (smallCopy !== null) {
    lines.push(
      `the same copy per combination, 100,000 against 1,000: ${(copyPer / smallCopy).toFixed(2)}x (${smallCopy.toFixed(0)} and ${copyPer.toFixed(0)} ns)`,
    );
  }
  lines.push(`median of 7 rounds each${gc ? ", a collection before every round" : ""}`);
  return lines;
}
