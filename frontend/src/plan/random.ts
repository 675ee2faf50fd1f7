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
  // The state is kept as a signed 32-bit integer: the same bits as the unsigned
  // form, but a small integer to the engine, so a draw allocates nothing.
  let s = seedHash(parts) | 0;
  return () => {
    s = (s + 0x6d2b79f5) | 0;
    let t = Math.imul(s ^ (s >>> 15), s | 1);
    t = (t + Math.imul(t ^ (t >>> 7), t | 61)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function shuffleInPlace<L extends { length: number; [i: number]: unknown }>(list: L, g: Generator): L {
  for (let i = list.length - 1; i >= 1; i--) {
    const j = Math.floor(g() * (i + 1));
    const tmp = list[i];
    list[i] = list[j];
    list[j] = tmp;
  }
  return list;
}

function range(k: number): Int32Array {
  const out = new Int32Array(Math.max(0, k));
  for (let i = 0; i < out.length; i++) out[i] = i;
  return out;
}

// The columns below are the lists of the functions after them, in typed arrays:
// the same draws and values without a garbage-collected element per use, which
// is what keeps plans of many thousand combinations cheap.

/** `stratifiedSamples` as a column. */
export function stratifiedColumn(k: number, g: Generator): Float64Array {
  const order = shuffleInPlace(range(k), g);
  const out = new Float64Array(order.length);
  for (let j = 0; j < out.length; j++) out[j] = (order[j] + g()) / k;
  return out;
}

/** `exactShare` as a column of 1 (true) and 0 (false). */
export function exactShareColumn(k: number, p: number, g: Generator): Uint8Array {
  const x = k * Math.min(1, Math.max(0, p));
  const whole = Math.floor(x);
  const count = whole + (g() < x - whole ? 1 : 0);
  const marks = new Uint8Array(Math.max(0, k));
  for (let i = 0; i < marks.length && i < count; i++) marks[i] = 1;
  return shuffleInPlace(marks, g);
}

/** `balancedAssignment` as a column. */
export function balancedColumn(n: number, k: number, g: Generator): Int32Array {
  if (k <= 0) return new Int32Array(0);
  const order = shuffleInPlace(range(k), g);
  const picks = new Int32Array(Math.max(0, n));
  for (let i = 0; i < picks.length; i++) picks[i] = order[i % k];
  return shuffleInPlace(picks, g);
}

/** k numbers, one in each stratum [i/k, (i+1)/k), the strata in random order. */
export function stratifiedSamples(k: number, g: Generator): number[] {
  return Array.from(stratifiedColumn(k, g));
}

/** k booleans of which floor(k·p) or one more are true, in random places. */
export function exactShare(k: number, p: number, g: Generator): boolean[] {
  return Array.from(exactShareColumn(k, p, g), (x) => x === 1);
}

/** n picks of 0…k−1, each used floor(n/k) or ceil(n/k) times; distinct when n < k. */
export function balancedAssignment(n: number, k: number, g: Generator): number[] {
  return Array.from(balancedColumn(n, k, g));
}

/** x rounded to d decimals, halves toward positive infinity. */
export function roundTo(x: number, d: number): number {
  const f = 10 ** d;
  return Math.round(x * f) / f;
}
