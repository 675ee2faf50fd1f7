import { describe, expect, it } from "vitest";
import { clip, section } from "../plan/fixtures";
import { soundDefaults } from "../project/defaults";
import type { CaptionWord, Clip, Sound } from "../project/types";
import {
  captionChunks,
  captionFrames,
  captionSource,
  captionWords,
  editCaptionLine,
  editWord,
  frameAt,
  soundWords,
} from "./chunks";

const w = (text: string, start: number, end: number, extra: Partial<CaptionWord> = {}): CaptionWord => ({ text, start, end, ...extra });
const texts = (words: CaptionWord[]) => words.map((x) => x.text);

const STOP = [w("Stop", 0.1, 0.42), w("scrolling.", 0.42, 0.95)];

describe("captionChunks", () => {
  it.each([
    {
      what: "a full stop closes the chunk; the last one stays 0.5 s",
      words: STOP,
      chunking: "three" as const,
      expected: [{ texts: ["Stop", "scrolling."], start: 0.1, end: 0.95, until: 1.45 }],
    },
    {
      what: "the next chunk at 1.15 ends the pause hold there",
      words: [...STOP, w("This", 1.15, 1.3)],
      chunking: "three" as const,
      expected: [
        { texts: ["Stop", "scrolling."], start: 0.1, end: 0.95, until: 1.15 },
        { texts: ["This"], start: 1.15, end: 1.3, until: 1.8 },
      ],
    },
    {
      what: "a long pause holds a chunk 0.2 s at most",
      words: [w("one", 0, 0.5, { br: true }), w("two", 1.2, 1.5)],
      chunking: "three" as const,
      expected: [
        { texts: ["one"], start: 0, end: 0.5, until: 0.7 },
        { texts: ["two"], start: 1.2, end: 1.5, until: 2 },
      ],
    },
    {
      what: "a pause of exactly 0.8 s keeps the chunk",
      words: [w("a", 0.15, 2.15), w("b", 2.95, 3.2)],
      chunking: "three" as const,
      expected: [{ texts: ["a", "b"], start: 0.15, end: 3.2, until: 3.7 }],
    },
    {
      what: "a pause of 0.81 s splits it",
      words: [w("a", 0.15, 2.15), w("b", 2.96, 3.2)],
      chunking: "three" as const,
      expected: [
        { texts: ["a"], start: 0.15, end: 2.15, until: 2.35 },
        { texts: ["b"], start: 2.96, end: 3.2, until: 3.7 },
      ],
    },
    {
      what: "three words at most; a comma closes under three",
      words: [w("one", 0, 0.2), w("two", 0.2, 0.4), w("three", 0.4, 0.6), w("four,", 0.6, 0.8), w("five", 0.8, 1)],
      chunking: "three" as const,
      expected: [
        { texts: ["one", "two", "three"], start: 0, end: 0.6, until: 0.6 },
        { texts: ["four,"], start: 0.6, end: 0.8, until: 0.8 },
        { texts: ["five"], start: 0.8, end: 1, until: 1.5 },
      ],
    },
    {
      what: "a comma does not close a sentence; a question mark does",
      words: [w("well,", 0, 0.2), w("is", 0.2, 0.4), w("it?", 0.4, 0.6), w("yes", 0.6, 0.8)],
      chunking: "sentence" as const,
      expected: [
        { texts: ["well,", "is", "it?"], start: 0, end: 0.6, until: 0.6 },
        { texts: ["yes"], start: 0.6, end: 0.8, until: 1.3 },
      ],
    },
    {
      what: "blank words take part in no chunk but keep their positions",
      words: [w("a", 0, 0.2), w("  ", 0.2, 0.4), w("b", 0.4, 0.6)],
      chunking: "three" as const,
      expected: [{ texts: ["a", "b"], start: 0, end: 0.6, until: 1.1, indices: [0, 2] }],
    },
    {
      what: "a chunk is at least 0.05 s long",
      words: [w("blip", 1, 1.01)],
      chunking: "one" as const,
      expected: [{ texts: ["blip"], start: 1, end: 1.05, until: 1.55 }],
    },
  ])("$what", ({ words, chunking, expected }) => {
    const chunks = captionChunks(words, chunking, "clean");
    expect(chunks.map((c) => ({ texts: texts(c.words), start: c.start, end: c.end, until: c.until, ...("indices" in (expected[0] ?? {}) ? { indices: c.indices } : {}) }))).toEqual(
      expected.map((e) => ({ ...e, end: expect.closeTo(e.end, 9), until: expect.closeTo(e.until, 9) })),
    );
  });

  it("shows one word per chunk in 'punch', whatever the chunking", () => {
    const chunks = captionChunks([w("all", 0, 0.2), w("in", 0.2, 0.3), w("one.", 0.3, 0.5)], "sentence", "punch");
    expect(chunks.map((c) => texts(c.words))).toEqual([["all"], ["in"], ["one."]]);
  });
});

describe("captionFrames", () => {
  const three = [w("one", 0.1, 0.3), w("two", 0.5, 0.7), w("three", 0.8, 1)];

  it("gives a karaoke chunk a frame per word, each ending where the next word starts", () => {
    const frames = captionFrames(three, { preset: "karaoke", chunking: "three" });
    expect(frames.map((f) => [f.current, f.start, f.end])).toEqual([
      [0, 0.1, 0.5],
      [1, 0.5, 0.8],
      [2, 0.8, 1.5],
    ]);
    expect(new Set(frames.map((f) => f.chunk)).size).toBe(1);
  });

  it("gives other presets one frame per chunk with no highlighted word", () => {
    const frames = captionFrames(three, { preset: "boxed", chunking: "three" });
    expect(frames.map((f) => [f.current, f.start, f.end])).toEqual([[-1, 0.1, 1.5]]);
  });

  it("gives a single-word chunk in 'pop' one highlighted frame", () => {
    const frames = captionFrames([w("Hey!", 0.2, 0.5)], { preset: "pop", chunking: "three" });
    expect(frames.map((f) => [f.current, f.start, f.end])).toEqual([[0, 0.2, 1]]);
  });

  it("drops a word frame no longer than 0.001 s", () => {
    const frames = captionFrames([w("a", 0, 0.3), w("b", 0.3, 0.3005), w("c", 0.3005, 0.6)], { preset: "pop", chunking: "three" });
    expect(frames.map((f) => texts([f.chunk.words[f.current]])[0])).toEqual(["a", "c"]);
  });

  it("frameAt finds the frame whose span holds the time, end excluded", () => {
    const frames = captionFrames(three, { preset: "karaoke", chunking: "three" });
    expect([0.05, 0.1, 0.49, 0.5, 1.49, 1.5].map((t) => frameAt(frames, t)?.current ?? null)).toEqual([null, 0, 0, 1, 2, null]);
  });
});

const sound = (id: string, fields: Partial<Sound> & { words?: CaptionWord[] } = {}): Sound => {
  const { words = [], ...rest } = fields;
  return {
    ...soundDefaults(),
    id,
    name: id,
    takes: [{ path: `/rec/${id}.m4a`, secs: 10, captions: { words, source: `/rec/${id}.m4a|10.00`, timing: 2 } }],
    duration_secs: 10,
    ...rest,
  } as Sound;
};

const spoken = (words: CaptionWord[], fields: Partial<Clip> = {}) =>
  clip("c", { info: { path: "/c.mp4", duration_secs: 8, width: 1080, height: 1920, fps: 30, codec: "h264", has_audio: true }, captions: { words, source: "/clips/c.mp4|8.00", timing: 2 }, ...fields });

describe("captionSource", () => {
  it("blanks the clip's words whose midpoint lies outside the trim", () => {
    const c = spoken([w("before", 0.5, 1.3), w("inside", 1.3, 1.9), w("after", 3.9, 4.3)], { trim_start_secs: 1, trim_end_secs: 4 });
    const src = captionSource(c, section("s", [c]));
    expect(src.origin).toBe("clip");
    expect(texts(src.words)).toEqual(["", "inside", ""]);
  });

  it("takes a sound in mode 'always' over the clip's own speech under 'auto', and the clip's under 'clip'", () => {
    const own = [w("mine", 0.2, 0.5)];
    const snd = sound("vo", { captions_mode: "always", offset_secs: 1, words: [w("voice", 0, 0.4)] });
    const auto = captionSource(spoken(own), { sounds: [snd] });
    expect([auto.origin, texts(auto.words), auto.words[0].start, auto.sounds.map((s) => s.id)]).toEqual(["audio", ["voice"], 1, ["vo"]]);
    const mine = captionSource(spoken(own, { caption_source: "clip" }), { sounds: [snd] });
    expect([mine.origin, texts(mine.words)]).toEqual(["clip", ["mine"]]);
  });

  it("uses 'auto' sounds only when the clip has no speech of its own in its range", () => {
    const snd = sound("vo", { words: [w("voice", 0, 0.4)] });
    expect(captionSource(spoken([w("mine", 0.2, 0.5)]), { sounds: [snd] }).origin).toBe("clip");
    expect(captionSource(spoken([w("mine", 0.2, 0.5)], { trim_start_secs: 1 }), { sounds: [snd] }).origin).toBe("audio");
    expect(captionSource(spoken([]), { sounds: [] }).origin).toBe("none");
  });

  it("drops the later sound's words that start before the earlier sound's last word ends", () => {
    const a = sound("a", { offset_secs: 0, words: [w("first", 0, 0.5), w("second", 0.5, 1.2)] });
    const b = sound("b", { offset_secs: 0.8, words: [w("early", 0, 0.3), w("late", 0.5, 0.9)] });
    const src = captionSource(spoken([], { caption_source: "audio" }), { sounds: [b, a] });
    expect(src.words.map((x) => [x.text, x.start, x.br ?? false])).toEqual([
      ["first", 0, false],
      ["second", 0.5, true],
      ["late", 1.3, true],
    ]);
  });

  it("places sound words in the clip file's time, cut at the clip's end", () => {
    const snd = sound("vo", { offset_secs: 2, in_secs: 1, duration_secs: 6, words: [w("skipped", 0.2, 0.8), w("cut", 1.5, 3), w("gone", 4.1, 4.5)] });
    const c = spoken([], { trim_start_secs: 1, trim_end_secs: 5, caption_source: "audio" });
    const src = captionSource(c, { sounds: [snd] });
    // skipped lies before in_secs; "cut" starts at 1 + 2 + 0.5 and ends at the trim end; "gone" starts after it.
    expect(src.words.map((x) => [x.text, x.start, x.end])).toEqual([["cut", 3.5, 5]]);
  });

  it.each([
    ["never", { captions_mode: "never" as const }],
    ["limited to another clip", { only_clip_id: "other" }],
    ["starting after the clip's length − 0.05 s", { offset_secs: 7.96 }],
  ])("leaves out a sound %s", (_what, fields) => {
    const snd = sound("vo", { words: [w("voice", 0, 0.4)], ...fields });
    expect(captionSource(spoken([], { caption_source: "audio" }), { sounds: [snd] }).origin).toBe("none");
  });

  it("shows nothing for a clip with captions switched off", () => {
    const c = spoken([w("mine", 0.2, 0.5)]);
    c.captions!.off = true;
    expect(captionSource(c, { sounds: [] }).origin).toBe("none");
    expect(captionWords(c, { sounds: [] })).toBeNull();
    expect(captionWords(spoken([w("mine", 0.2, 0.5)]), { sounds: [] })).toEqual({ words: [w("mine", 0.2, 0.5)], source: "/clips/c.mp4|8.00", off: false });
  });

  it("reads a sound's current take, the first one when the index is out of range", () => {
    const snd = sound("vo", { words: [w("first", 0, 0.4)] });
    snd.takes.push({ path: "/rec/2.m4a", secs: 3, captions: { words: [w("second", 0, 0.4)], source: "/rec/2.m4a|3.00" } });
    expect(texts(soundWords({ ...snd, take: 1 }))).toEqual(["second"]);
    expect(texts(soundWords({ ...snd, take: 7 }))).toEqual(["first"]);
  });
});

describe("word edits", () => {
  it.each([
    ["a recognised word gets its text as original", w("helo", 0, 1), "hello", w("hello", 0, 1, { original: "helo" })],
    ["a second edit keeps the first original", w("hello", 0, 1, { original: "helo" }), "hallo", w("hallo", 0, 1, { original: "helo" })],
    ["setting the recognised text back removes original", w("hello", 0, 1, { original: "helo" }), "helo", w("helo", 0, 1)],
    ["a word the user added keeps original ''", w("Text", 0, 1, { original: "" }), "new", w("new", 0, 1, { original: "" })],
  ])("editWord: %s", (_what, word, text, expected) => {
    expect(editWord(word, text)).toEqual(expected);
  });

  it("editCaptionLine gives the last word of the caption the remaining typed words", () => {
    const words = [w("x", 0, 0.1), w("one", 0.1, 0.2), w("two", 0.2, 0.3)];
    const out = editCaptionLine(words, [1, 2], "uno dos tres");
    expect(out.map((x) => [x.text, x.original])).toEqual([
      ["x", undefined],
      ["uno", "one"],
      ["dos tres", "two"],
    ]);
  });

  it("editCaptionLine empties the words a shorter line does not reach", () => {
    const out = editCaptionLine([w("a", 0, 1), w("b", 1, 2), w("c", 2, 3)], [0, 1, 2], "a");
    expect(out.map((x) => [x.text, x.original])).toEqual([
      ["a", undefined],
      ["", "b"],
      ["", "c"],
    ]);
  });
});
