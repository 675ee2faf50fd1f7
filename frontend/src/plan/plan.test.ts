// @ts-expect-error: the tests run in Node, whose types the app leaves out
import { createHash } from "node:crypto";
import { describe, expect, it } from "vitest";
import { combinationCount } from "../project/derive";
import { defaultTransitionSettings } from "../project/defaults";
import type { Section, TransitionSettings } from "../project/types";
import { board, clip, group, plannedBoard, section, settings, uniqueness, variants } from "./fixtures";
import { allCombinations, buildPlan, firstBatchOrder, planColumnSteps, planForSettings, runSteps, slotTreatments } from "./plan";
import type { PlannedCombination } from "./records";
import { applyStrength, clampTransitionSecs, exitTransition, totalTransitionSecs } from "./transitions";
import { isNeutralTreatment, zoomMotion, zoomPercent } from "./treatments";

const same = defaultTransitionSettings();
const random = (list: TransitionSettings["list"]): TransitionSettings => ({ ...same, mode: "random", list });
const off = uniqueness({ enabled: false });
const on = uniqueness({ mirror: { on: true, share_pct: 50 } });

const usesOf = (plan: PlannedCombination[], y: number, clipIdx: number) =>
  plan.filter((c) => c.slots[y].clip_idx === clipIdx).map((c) => c.slots[y]);
const tally = (xs: (number | null)[]) => {
  const m = new Map<number | null, number>();
  for (const x of xs) m.set(x, (m.get(x) ?? 0) + 1);
  return [...m.values()].sort();
};

describe("combinations", () => {
  const shuffled = section("sh", [clip("a", { text_variants: variants("x", "y", "z"), text_mode: "shuffle" })]);
  const multiplied = section("mu", [clip("b", { text_variants: variants("x", "y") }), clip("c")], {
    text_variants: variants("p", "q"),
  });
  it.each<[string, Section[], number]>([
    ["no sections", [], 0],
    ["a section without clips", [...board(2), section("e", [])], 0],
    ["one plain clip per section", board(1, 1, 1), 1],
    ["3 × 4 plain clips", board(3, 4), 12],
    ["a shuffled clip counts once", [shuffled, ...board(2)], 2],
    ["clip and section variants multiply", [multiplied], (2 + 1) * 2],
    ["mixed", [multiplied, shuffled, ...board(3)], 18],
  ])("%s", (_, sections, n) => {
    expect(allCombinations(sections)).toHaveLength(n);
    expect(combinationCount(sections)).toBe(n);
    expect(buildPlan(sections, on, same, [])).toHaveLength(n);
  });

  it("lets the first section vary slowest", () => {
    const c = allCombinations(board(2, 3)).map((o) => o.map((x) => x.clip));
    expect(c).toEqual([[0, 0], [0, 1], [0, 2], [1, 0], [1, 1], [1, 2]]);
  });

  it("goes through section variants outside clips", () => {
    const opts = allCombinations([multiplied]).map(([o]) => [o.sectionVariant, o.clip, o.variant]);
    expect(opts).toEqual([[0, 0, 0], [0, 0, 1], [0, 1, "none"], [1, 0, 0], [1, 0, 1], [1, 1, "none"]]);
  });
});

describe("plan", () => {
  it("is the same for the same document and changes with the seed", () => {
    const s = [section("a", [clip("a1"), clip("a2", { text_variants: variants("t", "u") })]), ...board(3)];
    const a = buildPlan(s, on, random(["cut", "wipe", "blur"]), []);
    expect(JSON.stringify(buildPlan(s, on, random(["cut", "wipe", "blur"]), []))).toBe(JSON.stringify(a));
    expect(JSON.stringify(buildPlan(s, { ...on, seed: 999 }, random(["cut", "wipe", "blur"]), []))).not.toBe(
      JSON.stringify(a),
    );
  });

  it("with uniqueness off keeps treatments neutral and exits, yet spreads shuffled variants", () => {
    const s: Section[] = [
      section("a", [clip("a1", { text_variants: variants("x", "y", "z"), text_mode: "shuffle" })], {
        exit_transition: { kind: "wipe", secs: 0.4 },
      }),
      section("b", [clip("b1"), clip("b2"), clip("b3"), clip("b4"), clip("b5"), clip("b6")]),
    ];
    const plan = buildPlan(s, off, random(["crossfade"]), []);
    for (const c of plan) {
      expect(c.slots.every((x) => isNeutralTreatment(x.treatment))).toBe(true);
      expect(c.transitions).toEqual(["wipe"]);
      expect(c.transition_secs).toEqual([0.4]);
    }
    expect(tally(plan.map((c) => c.slots[0].variant_idx))).toEqual([2, 2, 2]);
  });

  it("spreads a shuffled clip's 3 variants 3, 2, 2 over 7 uses and distinct over 2", () => {
    const a = clip("a", { text_variants: variants("x", "y", "z"), text_mode: "shuffle" });
    const seven = buildPlan([section("s", [a]), ...board(7)], on, same, []);
    expect(tally(seven.map((c) => c.slots[0].variant_idx))).toEqual([2, 2, 3]);
    const two = buildPlan([section("s", [a]), ...board(2)], on, same, []);
    expect(new Set(two.map((c) => c.slots[0].variant_idx)).size).toBe(2);
  });

  it("spreads a shuffled section's variants per clip", () => {
    const s = section("s", [clip("a"), clip("b")], { text_variants: variants("p", "q"), text_mode: "shuffle" });
    const plan = buildPlan([s, ...board(4)], off, same, []);
    for (const w of [0, 1]) expect(tally(usesOf(plan, 0, w).map((x) => x.section_variant_idx))).toEqual([2, 2]);
  });

  it("mirrors 2 or 3 of 5 uses at 50 % and exactly 2 of 4; never a no-mirror clip", () => {
    for (const seed of [1, 2, 3, 4, 5, 6, 7, 8]) {
      const u = { ...on, seed };
      const five = buildPlan([...board(1), ...board(5)], u, same, []);
      expect([2, 3]).toContain(five.filter((c) => c.slots[0].treatment.mirror).length);
      const four = buildPlan([...board(1), ...board(4)], u, same, []);
      expect(four.filter((c) => c.slots[0].treatment.mirror)).toHaveLength(2);
      const nm = buildPlan([section("n", [clip("n", { no_mirror: true })]), ...board(4)], u, same, []);
      expect(nm.some((c) => c.slots[0].treatment.mirror)).toBe(false);
    }
  });

  it("pitches half the uses up and half down, by a quarter of the range to all of it", () => {
    for (const seed of [11, 12, 13, 14, 15]) {
      const u = { ...on, seed, pitch: { on: true, range_semitones: 1.2 } };
      const p = buildPlan([...board(1), ...board(4)], u, same, []).map((c) => c.slots[0].treatment.pitch_semitones);
      expect(p.filter((x) => x > 0)).toHaveLength(2);
      for (const x of p) expect(Math.abs(x) >= 0.3 - 1e-9 && Math.abs(x) <= 1.2 + 1e-9).toBe(true);
    }
  });

  it("zooms within the strength's range, rounded, with fixed, in and out spread evenly", () => {
    const u = applyStrength(on, "strong");
    const T = slotTreatments(9, {}, [], u, [u.seed, "s", "c"]);
    for (const t of T) {
      const z = t.zoom!;
      const top = Math.max(z.from, z.to);
      expect(top >= 1 + 2.7 / 100 - 1e-9 && top <= 1.09 + 1e-9).toBe(true);
      expect(z.from).toBe(Math.round(z.from * 1e4) / 1e4);
      expect(z.x).toBe(Math.round(z.x * 1e3) / 1e3);
    }
    expect(tally(T.map((t) => ["fixed", "in", "out"].indexOf(zoomMotion(t))))).toEqual([3, 3, 3]);
    expect(zoomPercent(T[0])).toBe(Math.round(Math.max(T[0].zoom!.from, T[0].zoom!.to) * 100));
  });

  it("nudges only uses that show text, within ±2.5 % and ±0.04", () => {
    const a = clip("a", { text_variants: variants("x") });
    const plan = buildPlan([section("s", [a, clip("b")]), ...board(5)], on, same, []);
    for (const c of plan) {
      const t = c.slots[0].treatment;
      if (c.slots[0].clip_idx === 1) {
        expect([t.caption_offset_y, t.caption_scale]).toEqual([0, 1]);
      } else {
        expect(Math.abs(t.caption_offset_y)).toBeLessThanOrEqual(2.5);
        expect(Math.abs(t.caption_scale - 1)).toBeLessThanOrEqual(0.04 + 1e-12);
      }
    }
  });

  it("switching one change leaves the draws of the others alone", () => {
    const s = board(1, 6);
    const a = buildPlan(s, on, same, []);
    const b = buildPlan(s, { ...on, pitch: { ...on.pitch, on: false } }, same, []);
    expect(b.map((c) => c.slots[0].treatment.zoom)).toEqual(a.map((c) => c.slots[0].treatment.zoom));
    expect(b.map((c) => c.slots[0].treatment.mirror)).toEqual(a.map((c) => c.slots[0].treatment.mirror));
  });

  it("replacing one clip changes only that clip's treatments", () => {
    const base = [section("a", [clip("a1"), clip("a2")]), section("b", [clip("b1"), clip("b2"), clip("b3")])];
    const g = [group("m", "a", "b", ["/t/1.mp3", "/t/2.mp3"], { random_start: true })];
    const tr = random(["cut", "wipe"]);
    const before = buildPlan(base, on, tr, g);
    const swapped = [base[0], { ...base[1], clips: [base[1].clips[0], clip("new"), base[1].clips[2]] }];
    const after = buildPlan(swapped, on, tr, g);
    before.forEach((c, i) => {
      expect(after[i].slots[0]).toEqual(c.slots[0]);
      if (c.slots[1].clip_idx !== 1) expect(after[i].slots[1]).toEqual(c.slots[1]);
      expect(after[i].transitions).toEqual(c.transitions);
      expect(after[i].music).toEqual(c.music);
    });
    expect(after.filter((c, i) => c.slots[1].clip_idx === 1 && JSON.stringify(c) !== JSON.stringify(before[i])).length).toBeGreaterThan(0);
  });

  it("renaming sections and clips keeps the plan", () => {
    const s = board(2, 3);
    const renamed = s.map((x) => ({ ...x, name: x.name + "!", clips: x.clips.map((c) => ({ ...c, display_name: "z" })) }));
    expect(buildPlan(renamed, on, same, [])).toEqual(buildPlan(s, on, same, []));
  });
});

describe("records shared between combinations", () => {
  // Every object reachable from a combination, with the combinations it is reachable from.
  const owners = (plan: PlannedCombination[]) => {
    const seen = new Map<object, Set<number>>();
    const walk = (x: unknown, i: number) => {
      if (x === null || typeof x !== "object") return;
      const at = seen.get(x) ?? new Set<number>();
      seen.set(x, at.add(i));
      for (const v of Object.values(x)) walk(v, i);
    };
    plan.forEach((c, i) => walk(c, i));
    return seen;
  };
  const sections = [
    section("a", [clip("a1", { text_variants: variants("x", "y") }), clip("a2", { no_mirror: true })]),
    ...board(3, 2),
  ];
  const onlyMirror = uniqueness({
    crop: { on: false, max_zoom_pct: 5, slow_zoom: false },
    mirror: { on: true, share_pct: 50 },
    pitch: { on: false, range_semitones: 0.5 },
    caption: { on: false, nudge: false },
  });
  it.each<[string, ReturnType<typeof uniqueness>, TransitionSettings, boolean]>([
    ["uniqueness off, exit transitions", off, same, false],
    ["a clip no change applies to, random kinds", onlyMirror, random(["cut", "wipe"]), false],
    ["every change, random kinds and music starts", on, random(["cut", "wipe", "blur"]), true],
  ])("%s: are frozen, and a plan still reads as its own records", (_, u, tr, randomStart) => {
    const music = [group("m", "a", "s2", ["/m/1.mp3", "/m/2.mp3"], { random_start: randomStart })];
    const plan = buildPlan(sections, u, tr, music);
    const shared = [...owners(plan)].filter(([, at]) => at.size > 1).map(([x]) => x);
    expect(shared.length).toBeGreaterThan(0);
    for (const x of shared) expect(Object.isFrozen(x)).toBe(true);
    // A consumer that edits a shared record fails instead of changing other combinations.
    expect(() => (plan[0].transitions as string[]).push("cut")).toThrow();
    expect(JSON.parse(JSON.stringify(plan))).toEqual(plan);
  });
});

describe("a plan held as its columns", () => {
  const sections = [section("a", [clip("a1", { text_variants: variants("x", "y"), text_mode: "shuffle" }), clip("a2")]), ...board(3, 2)];
  const music = [group("m", "a", "s2", ["/m/1.mp3", "/m/2.mp3"], { random_start: true })];
  const exits = (s: Section[], kind: "cut" | "crossfade") => s.map((x) => ({ ...x, exit_transition: { kind, secs: 0.4 } }));
  it.each<[string, Section[], ReturnType<typeof uniqueness>, TransitionSettings, boolean]>([
    ["every change, random kinds", sections, on, random(["cut", "wipe", "blur"]), true],
    ["random kinds that are all cuts", sections, on, random(["cut"]), false],
    ["exit transitions, all cuts", exits(sections, "cut"), off, same, false],
    ["exit transitions", exits(sections, "crossfade"), off, same, true],
    ["one section: no cuts", sections.slice(0, 1), on, random(["wipe"]), false],
  ])("%s: gives the plan's combinations one by one", (_, board, u, tr, anyTransition) => {
    const plan = buildPlan(board, u, tr, music);
    const columns = runSteps(planColumnSteps(board, u, tr, music));
    expect(columns.length).toBe(plan.length);
    expect(columns.anyTransition).toBe(anyTransition);
    expect(plan.some((c) => c.transitions.some((k) => k !== "cut"))).toBe(anyTransition);
    // Read out of order, as the records of a part are made after the others.
    const order = [...plan.keys()].reverse();
    expect(order.map((i) => columns.at(i))).toEqual(order.map((i) => plan[i]));
  });
  it("of an empty board is empty", () => {
    expect(runSteps(planColumnSteps([...board(2), section("e", [])], on, same, [])).length).toBe(0);
  });
});

describe("transitions in the plan", () => {
  it("random list of only hard cuts gives cuts everywhere", () => {
    for (const c of buildPlan(board(2, 2, 2), on, random(["cut"]), [])) {
      expect(c.transitions).toEqual(["cut", "cut"]);
      expect(c.transition_secs).toEqual([0, 0]);
    }
  });

  it("cut and wipe split every cut half and half, wipes at the duration's length", () => {
    const plan = buildPlan(board(3, 3), on, { ...random(["cut", "wipe"]), duration: "long" }, []);
    const wipes = plan.filter((c) => c.transitions[0] === "wipe");
    expect([4, 5]).toContain(wipes.length);
    for (const c of plan) expect(c.transition_secs[0]).toBe(c.transitions[0] === "wipe" ? 0.5 : 0);
  });

  it("exit transitions: kinds checked, lengths clamped, the last section's unused", () => {
    expect(exitTransition({ exit_transition: { kind: "bogus" as never, secs: 0.5 } })).toEqual({ kind: "cut", secs: 0.5 });
    expect(exitTransition({})).toEqual({ kind: "cut", secs: 0.33 });
    expect(clampTransitionSecs(1.7)).toBe(1);
    expect(clampTransitionSecs(undefined)).toBe(0.33);
    expect(clampTransitionSecs(0.02)).toBe(0.1);
    const s = board(1, 1, 1).map((x) => ({ ...x, exit_transition: { kind: "blur" as const, secs: 0.25 } }));
    expect(buildPlan(s, off, same, [])[0].transition_secs).toEqual([0.25, 0.25]);
    expect(totalTransitionSecs(s, off, same)).toBe(0.5);
    expect(totalTransitionSecs(s, on, random(["wipe"]))).toBe(2 * 0.33);
    expect(totalTransitionSecs(s, on, random(["cut"]))).toBe(0);
  });
});

describe("music in the plan", () => {
  const tracks = ["/m/a.mp3", "/m/b.mp3", "/m/c.mp3"];

  it("spreads tracks evenly, honours pins and draws stratified starts", () => {
    const s = [section("p", [clip("p1", { music_pin: "/m/c.mp3" }), clip("p2"), clip("p3")]), ...board(4)];
    const g = group("g", "p", "s0", tracks, { random_start: true });
    const plan = buildPlan(s, on, same, [g]);
    for (const c of plan) if (c.slots[0].clip_idx === 0) expect(c.music[0].track).toBe("/m/c.mp3");
    const free = plan.filter((c) => c.slots[0].clip_idx !== 0).map((c) => tracks.indexOf(c.music[0].track));
    expect(tally(free)).toEqual([2, 3, 3]);
    const strata = plan.map((c) => Math.floor(c.music[0].start! * plan.length)).sort((a, b) => a - b);
    expect(strata).toEqual([...Array(plan.length).keys()]);
  });

  it("plays the chosen track in same mode, clamped, and no start without random start", () => {
    const plan = buildPlan(board(2, 2), on, same, [group("g", "s0", "s1", tracks, { mode: "same", same_track: 7 })]);
    for (const c of plan) expect(c.music).toEqual([{ group_idx: 0, track: "/m/c.mp3", start: null }]);
  });

  it("uses only groups with tracks, in the order of their first sections", () => {
    const s = board(1, 1, 1);
    const g = [group("late", "s2", "s2", ["/m/z.mp3"]), group("empty", "s1", "s1", []), group("early", "s0", "s1", tracks)];
    const plan = planForSettings(s, settings({ uniqueness: on, audio_groups: g }));
    expect(plan[0].music.map((m) => m.group_idx)).toEqual([0, 1]);
    expect(plan[0].music[1].track).toBe("/m/z.mp3");
    expect(tracks).toContain(plan[0].music[0].track);
  });
});

describe("firstBatchOrder", () => {
  it("takes the most varied combinations first, then the rest in plan order", () => {
    const plan = buildPlan(board(3, 4), off, same, []);
    const order = firstBatchOrder(plan, 4).map((c) => c.slots.map((s) => s.clip_idx));
    expect(order.slice(0, 4)).toEqual([[0, 0], [1, 1], [2, 2], [0, 3]]);
    const rest = plan.map((c) => c.slots.map((s) => s.clip_idx)).filter((x) => !order.slice(0, 4).some((y) => y.join() === x.join()));
    expect(order.slice(4)).toEqual(rest);
    expect(order).toHaveLength(12);
  });

  it("keeps the plan when n covers it, and the first combination always comes first", () => {
    const plan = buildPlan(board(2, 2), on, same, []);
    expect(firstBatchOrder(plan, 10)[0]).toBe(plan[0]);
    expect(new Set(firstBatchOrder(plan, 10))).toEqual(new Set(plan));
  });
});

describe("plan contents", () => {
  const digest = (plan: PlannedCombination[]) => createHash("sha256").update(JSON.stringify(plan)).digest("hex").slice(0, 16);
  const planned = plannedBoard();
  const exits = planned.sections.map((s, i) => ({ ...s, exit_transition: { kind: i ? "dip_white" : "slide", secs: 0.45 } }) as Section);
  const shuffledFirst = board(10, 10, 10).map((s, i) =>
    i === 0 ? { ...s, clips: s.clips.map((c, j) => (j % 2 ? c : { ...c, text_variants: variants("a", "b", "c"), text_mode: "shuffle" as const })) } : s,
  );
  // Digests of the plans these documents have always given: a change to any draw,
  // rounding or field order shows here.
  it.each<[string, () => PlannedCombination[], string]>([
    ["every branch", () => planForSettings(planned.sections, planned.settings), "5d941fcc08ac5e3d"],
    ["uniqueness off, the board's exits", () => planForSettings(exits, { ...planned.settings, uniqueness: off, transitions: same }), "734e81030b28a296"],
    ["1,000 with shuffled clips", () => buildPlan(shuffledFirst, on, random(["cut", "crossfade", "wipe"]), [group("g", "s0", "s2", ["/m/a.mp3", "/m/b.mp3"], { random_start: true })]), "22610ac8962d8252"],
    ["plain board", () => buildPlan(board(4, 3, 2, 5), on, same, []), "6df5b43c74c13168"],
  ])("%s", (_, make, expected) => {
    expect(digest(make())).toBe(expected);
  });
});
