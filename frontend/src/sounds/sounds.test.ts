import { describe, expect, it } from "vitest";
import { soundDefaults } from "../project/defaults";
import { normaliseDocument } from "../project/normalise";
import type { Clip, Section, Sound } from "../project/types";
import { jobSections } from "../generation/job";
import {
  addTake,
  chooseTake,
  clipsCuttingSound,
  deleteTake,
  detectSide,
  dragSound,
  duplicateSound,
  fitSound,
  keptLength,
  monoMatrix,
  moveSoundToSection,
  newFileSound,
  newRecordingSound,
  nextRecordingName,
  pixelsPerSecond,
  reducePeaks,
  sectionLength,
  snapTargets,
  soundAudible,
  soundRows,
  tickLabel,
  tickStep,
  waveformBars,
  type SnapContext,
} from "./sounds";

const clip = (id: string, secs: number | undefined, trim: Partial<Clip> = {}): Clip => ({
  id,
  path: `/v/${id}.mp4`,
  display_name: `${id}.mp4`,
  ...(secs === undefined
    ? {}
    : { info: { path: "", duration_secs: secs, width: 1080, height: 1920, fps: 30, codec: "h264", has_audio: true } }),
  ...trim,
});

const sound = (id: string, fields: Partial<Sound> = {}): Sound => ({
  ...soundDefaults(),
  id,
  takes: [{ path: `/a/${id}.m4a`, secs: 10 }],
  duration_secs: 2,
  ...fields,
}) as Sound;

const section = (clips: Clip[], sounds: Sound[] = [], id = "s1"): Section => ({ id, name: "Hook", clips, sounds });

describe("section timing", () => {
  it.each([
    ["no clips", [], 5],
    ["clips without a known length", [clip("a", undefined)], 5],
    ["the longest kept length", [clip("a", 8), clip("b", 12, { trim_start_secs: 2 })], 10],
    ["a trim end without a probe", [clip("a", undefined, { trim_end_secs: 6.5 })], 6.5],
    ["a zero-length clip is not known", [clip("a", 0)], 5],
  ])("%s", (_n, clips, L) => {
    expect(sectionLength(section(clips))).toBe(L);
  });

  it("a trim past the end keeps a length of 0", () => {
    expect(keptLength(clip("a", 4, { trim_start_secs: 6 }))).toBe(0);
    expect(keptLength(clip("a", undefined))).toBeNull();
  });
});

describe("fitting a sound to its section", () => {
  it.each([
    ["untouched inside", { offset_secs: 1, in_secs: 0, duration_secs: 2 }, 8, [1, 0, 2]],
    ["dragged past the end stops at the end", { offset_secs: 7.5, duration_secs: 2 }, 8, [6, 0, 2]],
    ["longer than the section is cut to it", { offset_secs: 0, duration_secs: 9, takes: [{ path: "x", secs: 12 }] }, 8, [0, 0, 8]],
    ["in point inside the take", { in_secs: 9.9, duration_secs: 2 }, 8, [0, 9.7, 0.3]],
    ["duration within the take after its in", { in_secs: 4, duration_secs: 9 }, 8, [0, 4, 6]],
    ["at least the shortest sound", { duration_secs: 0.1 }, 8, [0, 0, 0.3]],
    ["a section shorter than the shortest sound", { duration_secs: 2 }, 0.2, [0, 0, 0.2]],
    ["negative offset", { offset_secs: -3 }, 8, [0, 0, 2]],
    ["two decimals", { offset_secs: 1.23456, duration_secs: 2.005 }, 8, [1.23, 0, 2.01]],
    ["without a take its duration is the take", { takes: [], duration_secs: 3, in_secs: 1 }, 8, [0, 1, 2]],
  ])("%s", (_n, fields, L, [offset, inS, dur]) => {
    const out = fitSound(sound("x", fields as Partial<Sound>), L);
    expect([out.offset_secs, out.in_secs, out.duration_secs]).toEqual([offset, inS, dur]);
  });

  it("returns the same object when nothing changes", () => {
    const s = sound("x", { offset_secs: 1 });
    expect(fitSound(s, 8)).toBe(s);
  });
});

describe("stacking rows", () => {
  it("puts each sound in the first free row, touching ends share a row", () => {
    const rows = soundRows([
      sound("c", { offset_secs: 3, duration_secs: 2 }),
      sound("a", { offset_secs: 0, duration_secs: 2 }),
      sound("b", { offset_secs: 1, duration_secs: 3 }),
      sound("d", { offset_secs: 2.0005, duration_secs: 1 }),
    ]);
    expect(rows.map((r) => r.map((s) => s.id))).toEqual([["a", "d", "c"], ["b"]]);
  });

  it("has at least one row", () => {
    expect(soundRows([])).toEqual([[]]);
  });
});

describe("clips that cut a sound short or miss it", () => {
  const s = section([clip("long", 10), clip("mid", 5), clip("short", 2), clip("unknown", undefined)]);
  it.each([
    ["inside every clip", { offset_secs: 0, duration_secs: 1.5 }, [], []],
    ["past the shortest", { offset_secs: 1, duration_secs: 3 }, ["short"], []],
    ["starting at the shortest's end (within 0.05)", { offset_secs: 1.96, duration_secs: 2 }, [], ["short"]],
    ["ending within 0.01 of an end is fine", { offset_secs: 3, duration_secs: 2.01 }, [], ["short"]],
    ["past two", { offset_secs: 4, duration_secs: 3 }, ["mid"], ["short"]],
    ["bound to a clip: only that clip counts", { offset_secs: 4, duration_secs: 3, only_clip_id: "long" }, [], []],
    ["bound to the short clip", { offset_secs: 4, duration_secs: 3, only_clip_id: "short" }, [], ["short"]],
  ])("%s", (_n, fields, cut, missed) => {
    const r = clipsCuttingSound(s, sound("x", fields as Partial<Sound>));
    expect(r.cut.map((c) => c.id)).toEqual(cut);
    expect(r.missed.map((c) => c.id)).toEqual(missed);
  });
});

describe("the timeline", () => {
  it.each([
    [902, 1, 10, 90, 1],
    [902, 4, 10, 360, 0.5],
    [100, 1, 10, 20, 5],
    [302, 1, 10, 30, 2],
  ])("width %s at %s× over %s s: %s px/s, ticks every %s s", (w, zoom, L, pps, step) => {
    expect(pixelsPerSecond(w, zoom, L)).toBe(pps);
    expect(tickStep(pps)).toBe(step);
  });

  it.each([
    [0, "0:00"],
    [1.5, "0:01.5"],
    [12, "0:12"],
    [62.25, "1:02.3"],
  ])("tick label of %s is %s", (s, text) => {
    expect(tickLabel(s)).toBe(text);
  });

  const sec = section(
    [clip("a", 10), clip("b", 6)],
    [sound("me", { offset_secs: 1, duration_secs: 2 }), sound("other", { offset_secs: 7, duration_secs: 1.5 })],
  );
  const targets = snapTargets(sec, "me", 4.2);
  const ctx = (alt = false): SnapContext => ({ L: 10, pps: 100, targets, alt });

  it("snaps to the ends, the playhead, the shortest clip's end and the other sounds", () => {
    expect([...targets].sort((a, b) => a - b)).toEqual([0, 4.2, 6, 7, 8.5, 10]);
  });

  it.each([
    ["a plain move", "move", 1.5, [2.5, 0, 2]],
    ["the start snaps to the playhead (4 px away)", "move", 3.16, [4.2, 0, 2]],
    ["the end snaps when the start does not", "move", 3.97, [5, 0, 2]],
    ["beyond the snap distance", "move", 3.1, [4.1, 0, 2]],
    ["past the section end stops at it", "move", 20, [8, 0, 2]],
    ["before 0 stops at 0", "move", -5, [0, 0, 2]],
    ["left edge cannot go before the take begins", "left", -0.5, [1, 0, 2]],
    ["left edge keeps the end", "left", 0.5, [1.5, 0.5, 1.5]],
    ["left edge stops 0.3 s before the end", "left", 5, [2.7, 1.7, 0.3]],
    ["right edge stops 0.3 s after the start", "right", -5, [1, 0, 0.3]],
    ["right edge snaps to the shortest clip's end", "right", 2.96, [1, 0, 5]],
    ["right edge stops at the section end", "right", 20, [1, 0, 9]],
  ])("%s", (_n, mode, delta, [offset, inS, dur]) => {
    const me = sec.sounds![0];
    const out = dragSound(me, mode as "move", delta, ctx());
    expect([out.offset_secs, out.in_secs, out.duration_secs]).toEqual([offset, inS, dur]);
  });

  it("Alt turns snapping off", () => {
    expect(dragSound(sec.sounds![0], "move", 3.16, ctx(true)).offset_secs).toBe(4.16);
  });

  it("a trimmed sound's left edge may go back to where its take begins", () => {
    const me = sound("me", { offset_secs: 3, in_secs: 1, duration_secs: 2 });
    const out = dragSound(me, "left", -3, { L: 10, pps: 100, targets: [], alt: false });
    expect([out.offset_secs, out.in_secs, out.duration_secs]).toEqual([2, 0, 3]);
  });

  it("the right edge stops at the end of the take", () => {
    const me = sound("me", { offset_secs: 1, in_secs: 6, duration_secs: 2 });
    const out = dragSound(me, "right", 5, { L: 10, pps: 100, targets: [], alt: false });
    expect(out.duration_secs).toBe(4);
  });
});

describe("actions", () => {
  it.each([
    ["fits 0.2 s after the end", 1, 2, 10, 3.2],
    ["ending within 0.2 s plus its length of the end goes to the end", 5, 2, 8.9, 6.9],
  ])("duplicate: %s", (_n, offset, dur, L, copyAt) => {
    const orig = sound("x", { offset_secs: offset, duration_secs: dur, name: "VO 1" });
    const copy = duplicateSound(orig, L, "VO 1 copy");
    expect(copy.offset_secs).toBe(copyAt);
    expect(copy.name).toBe("VO 1 copy");
    expect(copy.id).not.toBe(orig.id);
  });

  it("move to another section unbinds and fits it there", () => {
    const sections = [
      section([clip("a", 10)], [sound("x", { offset_secs: 7, duration_secs: 2, only_clip_id: "a" })], "s1"),
      section([clip("b", 4)], [sound("y")], "s2"),
    ];
    const out = moveSoundToSection(sections, "x", "s2");
    expect(out[0].sounds).toEqual([]);
    expect(out[1].sounds!.map((s) => s.id)).toEqual(["y", "x"]);
    expect(out[1].sounds![1]).toMatchObject({ only_clip_id: null, offset_secs: 2, duration_secs: 2 });
    expect(moveSoundToSection(sections, "x", "gone")).toBe(sections);
  });

  it("takes: choose, add keeps a chosen mono, delete moves to the neighbour", () => {
    const rec = sound("r", {
      kind: "recording",
      takes: [
        { path: "/t1.m4a", secs: 3 },
        { path: "/t2.m4a", secs: 4 },
      ],
      take: 0,
      in_secs: 1,
      duration_secs: 1,
    });
    expect(chooseTake(rec, 1, 10)).toMatchObject({ take: 1, in_secs: 0, duration_secs: 4 });
    const added = addTake(rec, { path: "/t3.m4a", secs: 2.5 }, 6, "right", 10);
    expect(added).toMatchObject({ take: 2, offset_secs: 6, in_secs: 0, duration_secs: 2.5, mono: "right" });
    expect(addTake({ ...rec, mono: "mix" }, { path: "/t3.m4a", secs: 2.5 }, 6, "right", 10).mono).toBe("mix");
    const last = deleteTake({ ...added }, 10);
    expect(last).toMatchObject({ take: 1, duration_secs: 4, in_secs: 0 });
    expect(last.takes.map((t) => t.path)).toEqual(["/t1.m4a", "/t2.m4a"]);
    const one = deleteTake({ ...last, take: 0 }, 10);
    expect(one.takes).toHaveLength(1);
    expect(deleteTake(one, 10)).toBe(one);
  });

  it("new sounds carry their kind's defaults and the next VO number", () => {
    const sections = [section([], [sound("a", { name: "VO 2" }), sound("b", { name: "VO 10x" })])];
    expect(nextRecordingName(sections)).toBe("VO 3");
    const rec = newRecordingSound(sections, { path: "/r.m4a", secs: 4 }, 1.5, "left");
    expect(rec).toMatchObject({ name: "VO 3", kind: "recording", music_volume: 25, clip_volume: 40, fade_out: 0.2, captions_mode: "auto", mono: "left", offset_secs: 1.5, duration_secs: 4 });
    expect(rec.id).toMatch(/^sound_\d+_\d+$/);
    const file = newFileSound("/music/hit.wav", 2, 0);
    expect(file).toMatchObject({ name: "hit.wav", kind: "file", music_volume: 100, clip_volume: 100, fade_out: 0, captions_mode: "never", mono: null });
  });
});

describe("preview rules", () => {
  const long = clip("long", 10);
  const short = clip("short", 3);
  const snd = sound("x", { offset_secs: 2, duration_secs: 4 });
  it.each([
    ["before its start", snd, 1.9, long, null, false, false],
    ["inside", snd, 2, long, null, false, true],
    ["at its end", snd, 6, long, null, false, false],
    ["past the watched clip's end", snd, 3.5, short, null, false, false],
    ["another sound is selected (solo)", snd, 3, long, "other", false, false],
    ["it is the selected one", snd, 3, long, "x", false, true],
    ["recording plays every sound", snd, 3, long, "other", true, true],
    ["bound to another clip", { ...snd, only_clip_id: "short" }, 2.5, long, null, false, false],
  ])("%s", (_n, s, playhead, watched, selected, rec, heard) => {
    expect(soundAudible(s, playhead, watched, selected, rec)).toBe(heard);
  });

  it.each([
    ["stereo", null, 2, [[1, 0], [0, 1]]],
    ["mix", "mix", 2, [[0.5, 0.5], [0.5, 0.5]]],
    ["left", "left", 2, [[0.7071, 0], [0.7071, 0]]],
    ["right", "right", 2, [[0, 0.7071], [0, 0.7071]]],
    ["one channel is not changed", "left", 1, [[1, 0], [0, 1]]],
  ])("mono %s", (_n, mono, channels, m) => {
    expect(monoMatrix(mono as Sound["mono"], channels)).toEqual(m);
  });
});

describe("decoded takes", () => {
  const sine = (amp: number, n = 4800) => Float32Array.from({ length: n }, (_, i) => amp * Math.sin(i / 7));
  it.each([
    ["one channel", [sine(0.5)], null],
    ["both loud", [sine(0.5), sine(0.4)], null],
    ["silent right", [sine(0.5), sine(0)], "left"],
    ["right alone, left 40 dB down", [sine(0.005), sine(0.5)], "right"],
    ["20 dB apart is still stereo", [sine(0.05), sine(0.5)], null],
    ["all silent", [sine(0.00001), sine(0)], null],
  ])("side of %s", (_n, channels, side) => {
    expect(detectSide(channels)).toBe(side);
  });

  it("reduces to 50 peaks a second over all channels, the largest scaled to 1", () => {
    const rate = 1000;
    const a = new Float32Array(1000);
    const b = new Float32Array(1000);
    a[0] = 0.2;
    b[100] = -0.8; // peak of slice 5 (20 frames each)
    a[996] = 0.4;
    a[3] = 0.99; // not every fourth sample: ignored
    const peaks = reducePeaks([a, b], rate);
    expect(peaks).toHaveLength(50);
    expect(peaks[0]).toBeCloseTo(0.25);
    expect(peaks[5]).toBe(1);
    expect(peaks[49]).toBeCloseTo(0.5);
    expect(peaks.filter((p) => p > 0)).toHaveLength(3);
  });

  // A 4 s take: loud at 0.5 s, then marks at 2.1 s, 2.9 s and 3.5 s.
  const take = Array.from({ length: 200 }, (_, k) => ({ 25: 1, 105: 0.6, 145: 0.4, 175: 0.3 })[k] ?? 0);
  it.each([
    ["the whole take", 0, 4, 4, [1, 0, 0.6, 0.3]],
    ["trimmed to 2–3 s: the loud start is not drawn", 2, 1, 5, [0.6, 0, 0, 0, 0.4]],
    ["bars narrower than a peak each take the peak they stand in", 2.1, 0.04, 4, [0.6, 0.6, 0, 0]],
    ["past the take's end the bars are empty", 3.4, 1, 2, [0.3, 0]],
  ])("waveform of %s", (_n, inSecs, duration, bars, want) => {
    expect(waveformBars(take, inSecs, duration, bars)).toEqual(want);
  });
});

describe("the render job's sounds", () => {
  it("fits, rounds, binds by index and leaves out sounds without a take or a clip", () => {
    const doc = normaliseDocument({
      name: "p",
      sections: [
        {
          id: "s1",
          name: "Hook",
          clips: [clip("a", 6), clip("b", 8)],
          sounds: [
            sound("whole", { offset_secs: 7, duration_secs: 3, volume: 120.6, music_volume: 24.5, clip_volume: 40.2, fade_in: 0.5, fade_out: 0.2, mono: "left" }),
            sound("bound", { only_clip_id: "b", in_secs: 1.5 }),
            sound("gone", { only_clip_id: "deleted" }),
            sound("empty", { takes: [] }),
          ],
        },
      ],
      settings: {},
    });
    expect(jobSections(doc.sections)[0].sounds).toEqual([
      { path: "/a/whole.m4a", offset_secs: 5, in_secs: 0, duration_secs: 3, volume: 121, music_volume: 25, clip_volume: 40, fade_in_secs: 0.5, fade_out_secs: 0.2, only_clip: null, mono: "left" },
      { path: "/a/bound.m4a", offset_secs: 0, in_secs: 1.5, duration_secs: 2, volume: 100, music_volume: 100, clip_volume: 100, fade_in_secs: 0, fade_out_secs: 0, only_clip: 1, mono: null },
    ]);
  });
});

describe("a take index out of range", () => {
  it("plays the first take in the render job, fitted to that take", () => {
    const takes = [{ path: "/a/first.m4a", secs: 3 }, { path: "/a/second.m4a", secs: 10 }];
    const doc = normaliseDocument({
      sections: [{ id: "s1", name: "Hook", clips: [clip("a", 8)], sounds: [sound("vo", { takes, take: 5, duration_secs: 6 })] }],
      settings: {},
    });
    expect(jobSections(doc.sections)[0].sounds).toMatchObject([{ path: "/a/first.m4a", in_secs: 0, duration_secs: 3 }]);
  });
});
