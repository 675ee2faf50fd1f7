// The plan's rounded numbers, each value held once.
//
// V8 gives the number field of every object a heap box of its own, unless the
// field has once held something other than a number: then the field holds a
// reference, and objects with the same number can share one box. The plan's
// numbers are rounded to a few decimals, so the 100,000 combinations of a large
// plan repeat a few thousand values. Taking every number from a table of boxes,
// with the records' number fields widened once, keeps about a third of a large
// plan's memory away, and a fifth of the time spent collecting it. Engines that
// keep a number in the field itself (the webview's) are unaffected either way.
//
// A rounded number is kept as its count of steps k = `gridSteps(x, d)` until its
// record is made; k / 10^d is then exactly `roundTo(x, d)`.

import { gridSteps } from "./random";

// Every value of a grid from lo to hi, made once for the page's lifetime
// (about 16,000 in all). Filled with null first, so that the engine keeps
// references in the table, not the doubles themselves.
function grid(d: number, lo: number, hi: number): number[] {
  const f = 10 ** d;
  const first = gridSteps(lo, d);
  const t = new Array<number | null>(gridSteps(hi, d) - first + 1).fill(null);
  for (let i = 0; i < t.length; i++) t[i] = (first + i) / f;
  return t as number[];
}

// Zoom factors, zoom points, text scales and music starts lie within 0–1.25
// (up to a 25 % zoom), pitches and text offsets within ±10.
const G2 = grid(2, -10, 10); // k / 100 at G2[k + 1000]
const G3 = grid(3, 0, 1.25); // k / 1000 at G3[k]
const G4 = grid(4, 0, 1.25); // k / 10000 at G4[k]

// One small function per grid, which the engine inlines where a record is made.
// Zero (which may be −0), a count out of the table and NaN give k / 10^d as made.

/** k / 100, from the table when it is there. */
export function fromSteps2(k: number): number {
  const b: number | undefined = G2[k + 1000];
  return b === undefined || k === 0 ? k / 100 : b;
}

/** k / 1000, from the table when it is there. */
export function fromSteps3(k: number): number {
  const b: number | undefined = G3[k];
  return b === undefined || k === 0 ? k / 1000 : b;
}

/** k / 10000, from the table when it is there. */
export function fromSteps4(k: number): number {
  const b: number | undefined = G4[k];
  return b === undefined || k === 0 ? k / 10000 : b;
}

// The records' shapes with texts in their number fields, made on the first plan
// and kept, so that the engine keeps those fields as references from then on.
let widened: object[] | null = null;

/** Widens the number fields of the plan's record shapes, once per run. */
export function widenRecordShapes(): void {
  widened ??= [
    { from: "", to: "", x: "", y: "" },
    { zoom: null, mirror: false, pitch_semitones: "", caption_offset_y: "", caption_scale: "" },
    { group_idx: 0, track: "", start: "" },
  ];
}
