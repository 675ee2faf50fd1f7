// Seeded randomness of the render plan. Every decision draws from a generator of
// its own, keyed by the project seed and the ids it decides about, so one edit
// never moves the draws of unrelated clips.

export type SeedPart = string | number | null | undefined;
export type Generator = () => number;

const FNV_OFFSET = 0x811c9dc5;
const FNV_PRIME = 16777619;

/** FNV-1a over the code points of the parts joined with U+0001. */
export function seedHash(parts: readonly SeedPart[]): number {
  const text = parts.map((p) => (p === null || p === undefined ? "" : String(p))).join("\u0001");
  let h = FNV_OFFSET;
  for (const ch of text) {
    h ^= ch.codePointAt(0)!;
    h = Math.imul(h, FNV_PRIME) >>> 0;
  }
  return h >>> 0;
}

/** Mulberry32 started at the hash of the parts; each call gives the next number in [0, 1). */
export function seededRandom(...parts: SeedPart[]): Generator {
  let s = seedHash(parts);
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = Math.imul(s ^ (s >>> 15), s | 1);
    t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function shuffleInPlace<T>(list: T[], g: Generator): T[] {
  for (let i = list.length - 1; i >= 1; i--) {
    const j = Math.floor(g() * (i + 1));
    const tmp = list[i];
    list[i] = list[j];
    list[j] = tmp;
  }
  return list;
}

function range(k: number): number[] {
  const out = new Array<number>(Math.max(0, k));
  for (let i = 0; i < out.length; i++) out[i] = i;
  return out;
}

/** k numbers, one in each stratum [i/k, (i+1)/k), the strata in random order. */
export function stratifiedSamples(k: number, g: Generator): number[] {
  const out = shuffleInPlace(range(k), g);
  for (let j = 0; j < out.length; j++) out[j] = (out[j] + g()) / k;
  return out;
}

/** k booleans of which floor(k·p) or one more are true, in random places. */
export function exactShare(k: number, p: number, g: Generator): boolean[] {
  const x = k * Math.min(1, Math.max(0, p));
  const whole = Math.floor(x);
  const count = whole + (g() < x - whole ? 1 : 0);
  const marks = new Array<boolean>(Math.max(0, k));
  for (let i = 0; i < marks.length; i++) marks[i] = i < count;
  return shuffleInPlace(marks, g);
}

/** n picks of 0…k−1, each used floor(n/k) or ceil(n/k) times; distinct when n < k. */
export function balancedAssignment(n: number, k: number, g: Generator): number[] {
  if (k <= 0) return [];
  const order = shuffleInPlace(range(k), g);
  const picks = new Array<number>(Math.max(0, n));
  for (let i = 0; i < picks.length; i++) picks[i] = order[i % k];
  return shuffleInPlace(picks, g);
}

/** x rounded to d decimals, halves toward positive infinity. */
export function roundTo(x: number, d: number): number {
  const f = 10 ** d;
  return Math.round(x * f) / f;
}
