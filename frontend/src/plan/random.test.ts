import { describe, expect, it } from "vitest";
import {
  balancedAssignment,
  exactShare,
  roundTo,
  seedHash,
  seededRandom,
  shuffleInPlace,
  stratifiedSamples,
} from "./random";

const seeds = Array.from({ length: 60 }, (_, i) => seededRandom("prop", i));

describe("seededRandom", () => {
  it("hashes with FNV-1a over code points and draws with Mulberry32", () => {
    expect(seedHash(["abc"])).toBe(0x1a47e90b);
    const g = seededRandom("abc");
    expect([g(), g(), g()]).toEqual([0.5166419988963753, 0.6596221292857081, 0.0018796597141772509]);
  });

  it("treats no parts, one empty part and absent parts as empty text", () => {
    expect(seedHash([])).toBe(0x811c9dc5);
    expect(seedHash([""])).toBe(0x811c9dc5);
    expect(seedHash([null])).toBe(0x811c9dc5);
    expect(seedHash([undefined, "a"])).toBe(seedHash(["", "a"]));
  });

  it("joins parts with U+0001 and writes numbers in their shortest form", () => {
    expect(seedHash([12345, "s", 0])).toBe(seedHash(["12345\u0001s\u00010"]));
    expect(seedHash([0.5])).toBe(seedHash(["0.5"]));
    expect(seedHash(["ab", "c"])).not.toBe(seedHash(["a", "bc"]));
  });

  it("XORs a character outside the BMP once with its whole code point", () => {
    const expected = Math.imul(0x811c9dc5 ^ 0x1f600, 16777619) >>> 0;
    expect(seedHash(["😀"])).toBe(expected);
  });

  it("gives the same sequence for the same parts and numbers in [0, 1)", () => {
    const a = seededRandom(7, "x");
    const b = seededRandom(7, "x");
    for (let i = 0; i < 1000; i++) {
      const v = a();
      expect(v).toBe(b());
      expect(v >= 0 && v < 1).toBe(true);
    }
  });
});

describe("roundTo", () => {
  it.each([
    [-0.125, 2, -0.12],
    [-12.5, 0, -12],
    [12.5, 0, 13],
    [1.005, 2, 1], // 1.005 × 100 is 100.49999999999999 in doubles
    [1.23456789, 3, 1.235],
    [0.99995, 4, 1],
  ])("roundTo(%d, %d) = %d", (x, d, want) => expect(roundTo(x, d)).toBe(want));
});

describe("distribution rules", () => {
  it("shuffleInPlace permutes in place with n − 1 draws", () => {
    let draws = 0;
    const base = seededRandom("count");
    const g = () => (draws++, base());
    const list = [0, 1, 2, 3, 4, 5, 6];
    const out = shuffleInPlace(list, g);
    expect(out).toBe(list);
    expect([...out].sort()).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(draws).toBe(6);
  });

  it("stratifiedSamples puts exactly one sample in every stratum", () => {
    for (const g of seeds)
      for (const k of [1, 2, 5, 13]) {
        const s = stratifiedSamples(k, g);
        expect(s).toHaveLength(k);
        expect(s.map((x) => Math.floor(x * k)).sort((a, b) => a - b)).toEqual([...Array(k).keys()]);
      }
  });

  it("exactShare marks floor(k·p) or one more, and clamps p", () => {
    for (const g of seeds)
      for (const [k, p] of [[5, 0.5], [4, 0.5], [10, 0.3], [7, 0.9], [3, 1.7], [3, -1]] as const) {
        const n = exactShare(k, p, g).filter(Boolean).length;
        const x = k * Math.min(1, Math.max(0, p));
        expect(n === Math.floor(x) || n === Math.floor(x) + 1, `${k} ${p} ${n}`).toBe(true);
      }
    expect(exactShare(4, 0.5, seeds[0]).filter(Boolean)).toHaveLength(2);
  });

  it("balancedAssignment uses every index floor(n/k) or ceil(n/k) times, distinct when n < k", () => {
    expect(balancedAssignment(5, 0, seeds[0])).toEqual([]);
    for (const g of seeds)
      for (const [n, k] of [[7, 3], [2, 3], [12, 4], [1, 9], [100, 7]] as const) {
        const a = balancedAssignment(n, k, g);
        expect(a).toHaveLength(n);
        const counts = new Array(k).fill(0);
        for (const i of a) counts[i]++;
        if (n < k) expect(new Set(a).size).toBe(n);
        else for (const c of counts) expect([Math.floor(n / k), Math.ceil(n / k)]).toContain(c);
      }
  });
});
