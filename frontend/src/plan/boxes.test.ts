import { describe, expect, it } from "vitest";
import { fromSteps2, fromSteps3, fromSteps4 } from "./boxes";
import { gridSteps, roundTo, seededRandom } from "./random";

const fromSteps = { 2: fromSteps2, 3: fromSteps3, 4: fromSteps4 } as const;

describe("numbers held as steps", () => {
  // Inside and outside every table, on both sides of zero, halves and −0: the
  // value made from the steps is roundTo's, sign of zero included.
  it.each<[2 | 3 | 4, number]>([
    [2, 0.8], [2, -0.8], [2, 2.345], [2, -2.345], [2, -0.004], [2, 0.004], [2, 9.999], [2, -10],
    [2, 10.005], [2, -10.01], [2, 250],
    [3, 0.5], [3, 0.0005], [3, 0.9994], [3, 1.04], [3, 1.25], [3, 1.2505], [3, -0.0004], [3, -0.3],
    [4, 1.05], [4, 1.00175], [4, 1.25], [4, 1.25005], [4, 1.6], [4, 0.99995], [4, -0.00004], [4, 0],
    [2, NaN], [4, Infinity], [3, -Infinity],
  ])("%i decimals of %d", (d, x) => {
    expect(Object.is(fromSteps[d](gridSteps(x, d)), roundTo(x, d))).toBe(true);
  });

  it("gives roundTo's value for every number drawn over and beyond the tables", () => {
    const g = seededRandom("steps");
    const wrong: { d: number; x: number; got: number; want: number }[] = [];
    for (const d of [2, 3, 4] as const) {
      for (let i = 0; i < 20000; i++) {
        const x = (g() - 0.5) * 30;
        const got = fromSteps[d](gridSteps(x, d));
        const want = roundTo(x, d);
        if (!Object.is(got, want)) wrong.push({ d, x, got, want });
      }
    }
    expect(wrong).toEqual([]);
  });
});
