import { describe, expect, it } from "vitest";
import { clip } from "../plan/fixtures";
import type { CaptionWord } from "../project/types";
import { addCaption, deleteWord, editorRange, endsChunkWithoutBreak, restoreWord, retimeWord, timelineTicks, toggleBreak } from "./edits";

const w = (text: string, start: number, end: number, extra: Partial<CaptionWord> = {}): CaptionWord => ({ text, start, end, ...extra });
const times = (words: CaptionWord[]) => words.map((x) => [x.text, x.start, x.end]);

const THREE = [w("one", 1, 1.5), w("two", 1.6, 2), w("three", 2.4, 3)];

describe("retiming a word", () => {
  it.each([
    {
      what: "the end handle past the next word pushes its start, never past its end − 0.05",
      i: 1,
      g: { kind: "end" as const, time: 5 },
      expected: [["one", 1, 1.5], ["two", 1.6, 2.95], ["three", 2.95, 3]],
    },
    {
      what: "the end handle within the gap leaves the next word",
      i: 1,
      g: { kind: "end" as const, time: 2.2 },
      expected: [["one", 1, 1.5], ["two", 1.6, 2.2], ["three", 2.4, 3]],
    },
    {
      what: "the start handle before the previous word's end shortens it, stopping 0.05 after its start",
      i: 1,
      g: { kind: "start" as const, time: 0.2 },
      expected: [["one", 1, 1.05], ["two", 1.05, 2], ["three", 2.4, 3]],
    },
    {
      what: "the start stays 0.05 before the end",
      i: 1,
      g: { kind: "start" as const, time: 2.5 },
      expected: [["one", 1, 1.5], ["two", 1.95, 2], ["three", 2.4, 3]],
    },
    {
      what: "a move keeps the length and stops 0.05 before the next word's end",
      i: 1,
      g: { kind: "move" as const, time: 9, pressTime: 1.7, pressStart: 1.6 },
      expected: [["one", 1, 1.5], ["two", 2.55, 2.95], ["three", 2.95, 3]],
    },
    {
      what: "a move stops 0.05 after the previous word's start",
      i: 1,
      g: { kind: "move" as const, time: -3, pressTime: 1.7, pressStart: 1.6 },
      expected: [["one", 1, 1.05], ["two", 1.05, 1.45], ["three", 2.4, 3]],
    },
    {
      what: "the first word moves no earlier than the clip's start",
      i: 0,
      g: { kind: "move" as const, time: 0, pressTime: 1.2, pressStart: 1 },
      expected: [["one", 0.5, 1], ["two", 1.6, 2], ["three", 2.4, 3]],
    },
    {
      what: "times are rounded to hundredths",
      i: 2,
      g: { kind: "end" as const, time: 3.2345 },
      expected: [["one", 1, 1.5], ["two", 1.6, 2], ["three", 2.4, 3.23]],
    },
  ])("$what", ({ i, g, expected }) => {
    const out = retimeWord(THREE, i, g, 0.5, 4);
    expect(times(out).map(([t, a, b]) => [t, Math.round((a as number) * 100) / 100, Math.round((b as number) * 100) / 100])).toEqual(expected);
  });

  it("marks every word it changes as edited and skips deleted neighbours", () => {
    const words = [w("one", 1, 1.5), w("", 1.5, 1.6, { original: "uh" }), w("two", 1.6, 2)];
    const out = retimeWord(words, 2, { kind: "start", time: 1.2 }, 0, 4);
    expect(out.map((x) => [x.text, x.start, x.end, x.original])).toEqual([
      ["one", 1, 1.2, "one"],
      ["", 1.5, 1.6, "uh"],
      ["two", 1.2, 2, "two"],
    ]);
  });
});

describe("adding a caption", () => {
  it.each([
    {
      what: "in the middle of a word: after it, pushing a next word 0.2 s away to the new start + 0.3",
      words: [w("a", 1, 2), w("b", 2.2, 3)],
      t: 1.5,
      expected: { added: [2, 2.3], words: [["a", 1, 2], ["Text", 2, 2.3], ["b", 2.3, 3]] },
    },
    {
      what: "the pushed word keeps 0.05 s of its own",
      words: [w("a", 1, 2), w("b", 2.1, 2.2)],
      t: 1.5,
      expected: { added: [2, 2.15], words: [["a", 1, 2], ["Text", 2, 2.15], ["b", 2.15, 2.2]] },
    },
    {
      what: "in a gap of 0.3 s or more: up to the next word",
      words: [w("a", 1, 2), w("b", 2.6, 3)],
      t: 2.1,
      expected: { added: [2.1, 2.6], words: [["a", 1, 2], ["Text", 2.1, 2.6], ["b", 2.6, 3]] },
    },
    {
      what: "near the end: 0.15 s before it at the latest, at least 0.1 long",
      words: [w("a", 1, 2)],
      t: 9,
      expected: { added: [3.85, 4], words: [["a", 1, 2], ["Text", 3.85, 4]] },
    },
    {
      what: "before every word: first in the list",
      words: [w("a", 1, 2)],
      t: 0,
      expected: { added: [0.5, 1], words: [["Text", 0.5, 1], ["a", 1, 2]] },
    },
  ])("$what", ({ words, t, expected }) => {
    const r = addCaption(words, t, 0.5, 4, "Text");
    expect(times(r.words)).toEqual(expected.words);
    expect([r.words[r.index].start, r.words[r.index].end]).toEqual(expected.added);
    expect(r.words[r.index]).toMatchObject({ text: "Text", original: "", br: true });
  });

  it("ends the previous word's group", () => {
    const r = addCaption([w("a", 1, 2), w("b", 3, 4)], 2.2, 0, 5, "Text");
    expect(r.words[0].br).toBe(true);
    expect(r.words[2].br).toBeUndefined();
  });
});

describe("deleting, restoring and breaks", () => {
  it("removes a word the user added and blanks a recognised one, restorable", () => {
    const words = [w("a", 0, 1), w("Text", 1, 2, { original: "", br: true })];
    expect(deleteWord(words, 1)).toEqual({ words: [w("a", 0, 1)], selected: null });
    const r = deleteWord(words, 0);
    expect(r).toEqual({ words: [w("", 0, 1, { original: "a" }), words[1]], selected: 0 });
    expect(restoreWord(r.words, 0)[0]).toEqual(w("a", 0, 1));
  });

  it("toggles a break and knows when a word already ends its group", () => {
    const words = [w("a", 0, 1), w("b.", 1, 2), w("c", 2, 3)];
    expect(endsChunkWithoutBreak(words, 1, "three", "pop")).toBe(true);
    expect(endsChunkWithoutBreak(words, 0, "three", "pop")).toBe(false);
    const broken = toggleBreak(words, 0);
    expect(broken[0].br).toBe(true);
    expect(endsChunkWithoutBreak(broken, 0, "three", "pop")).toBe(false);
    expect("br" in toggleBreak(broken, 0)[0]).toBe(false);
  });
});

describe("the editor's range and ticks", () => {
  it.each([
    ["the trim", { trim_start_secs: 1, trim_end_secs: 3 }, { s: 1, e: 3, len: 2 }],
    ["the probed length", { info: { path: "", duration_secs: 7, width: 1, height: 1, fps: 30, codec: "", has_audio: true } }, { s: 0, e: 7, len: 7 }],
    ["the last word's end without either", { captions: { words: [w("a", 0, 2.5)], source: "" } }, { s: 0, e: 2.5, len: 2.5 }],
    ["at least s + 1", { trim_start_secs: 2, captions: { words: [w("a", 0, 2.5)], source: "" } }, { s: 2, e: 3, len: 1 }],
    ["s + 1 without words", {}, { s: 0, e: 1, len: 1 }],
  ])("ends at %s", (_what, fields, expected) => {
    expect(editorRange(clip("c", fields))).toEqual(expected);
  });

  it.each([
    [2, "0.0s 0.5s 1.0s 1.5s 2.0s"],
    [3.5, "0s 1s 2s 3s"],
    [9, "0s 2s 4s 6s 8s"],
    [21, "0s 5s 10s 15s 20s"],
  ])("ticks over %s s", (len, labels) => {
    expect(timelineTicks(len).map((t) => t.label).join(" ")).toBe(labels);
  });
});
