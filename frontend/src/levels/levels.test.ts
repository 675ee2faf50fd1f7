import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { normaliseDocument } from "../project/normalise";
import { createProjectModel } from "../project/projectModel";
import type { Clip, Section } from "../project/types";
import { decibelText, evenOut, levelText, loudnessBarPct, loudnessText, sliderLevel, validLoudness } from "./levels";

let fake: FakePlatform;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
});

const clip = (id: string, fields: Partial<Clip> = {}): Clip => ({ id, path: `/v/${id}.mp4`, display_name: `${id}.mp4`, ...fields });
const measured = (lufs: number | null, fields: Partial<Clip> = {}): Partial<Clip> => ({
  loudness: { lufs, start: fields.trim_start_secs ?? 0, end: fields.trim_end_secs ?? null },
  ...fields,
});

describe("level texts", () => {
  it.each([
    [0, "muted", "−∞ dB"],
    [-5, "muted", "−∞ dB"],
    [100, "100%", "0 dB"],
    [200, "200%", "+6.0 dB"],
    [50, "50%", "−6.0 dB"],
    [87.5, "87.5%", "−1.2 dB"],
    [99.9, "99.9%", "0 dB"],
  ])("level %s reads %s and %s", (pct, text, db) => {
    expect(levelText(pct)).toBe(text);
    expect(decibelText(pct)).toBe(db);
  });

  it.each([
    [-16, "−16.0 LUFS", 69.2],
    [-34, "−34.0 LUFS", 2],
    [-40.25, "−40.3 LUFS", 2],
    [-8, "−8.0 LUFS", 100],
    [-2, "−2.0 LUFS", 100],
    [0.5, "0.5 LUFS", 100],
  ])("%s LUFS reads %s at %s %% of the bar", (lufs, text, pct) => {
    expect(loudnessText(lufs)).toBe(text);
    expect(loudnessBarPct(lufs)).toBeCloseTo(pct, 1);
  });

  it("snaps sliders to steps of 5 within 0–200", () => {
    expect([sliderLevel(87.5), sliderLevel(-3), sliderLevel(212), sliderLevel(102)]).toEqual([90, 0, 200, 100]);
  });
});

describe("measurement validity", () => {
  it.each([
    ["untrimmed, measured untrimmed", {}, { start: 0, end: null }, true],
    ["trim start within 0.01 s", { trim_start_secs: 1.005 }, { start: 1, end: null }, true],
    ["trim start moved", { trim_start_secs: 1.5 }, { start: 1, end: null }, false],
    ["trim end added", { trim_end_secs: 3 }, { start: 0, end: null }, false],
    ["trim end equal", { trim_end_secs: 3 }, { start: 0, end: 3 }, true],
    ["trim end removed", {}, { start: 0, end: 3 }, false],
  ])("%s", (_n, trim, loudness, valid) => {
    const c = clip("c", { ...trim, loudness: { lufs: -20, ...loudness } });
    expect(validLoudness(c) !== null).toBe(valid);
  });
});

describe("evening out", () => {
  const section = (clips: Clip[], level?: number): Section => ({ id: "s", name: "Hook", clips, clip_volume: level });

  it.each([
    ["−16 LUFS at 100 % keeps 100", -16, undefined, null, false],
    ["−22 LUFS gives 200, not capped", -22, undefined, 200, false],
    ["−23 LUFS gives 200, capped", -23, undefined, 200, true],
    ["a section at 50 % doubles the clip", -16, 50, 200, false],
    ["a muted section divides by 5 %", -16, 0, 200, true],
    ["a loud clip is turned down", -10, undefined, 50, false],
  ])("%s", (_n, lufs, level, stored, capped) => {
    const s = section([clip("c", measured(lufs, { clip_volume: 70 }))], level);
    const out = evenOut([s], null);
    expect(out.next).toEqual({ c: stored });
    expect(out.capped).toBe(capped);
    expect(out.levels).toEqual({ c: 70 });
    expect(out.clips).toEqual([{ section: "Hook", clip: "c.mp4", level: stored ?? 100, lufs }]);
  });

  it("keeps clips without a number or a valid measurement, and counts only changes", () => {
    const s = section([
      clip("quiet", measured(null)),
      clip("stale", { trim_start_secs: 2, loudness: { lufs: -30, start: 0, end: null } }),
      clip("even", measured(-16)),
      clip("frac", measured(-16, { clip_volume: 87.5 })),
    ]);
    const out = evenOut([s, { ...s, id: "other" }], ["s"]);
    expect(out.changed).toBe(1);
    expect(out.next).toEqual({ frac: null });
    expect(out.levels).toEqual({ quiet: null, stale: null, even: null, frac: 87.5 });
    expect(out.clips.map((c) => c.level)).toEqual([100, 100, 100, 100]);
  });
});

describe("older absolute levels", () => {
  it.each([
    ["section 80 % with a clip at 40 %", 80, [40], 80, [50]],
    ["section 50 % with a clip at 150 %", 50, [150, null], 100, [150, 50]],
  ])("%s", (_n, S, levels, section, clips) => {
    const d = normaliseDocument({
      sections: [{ id: "s", clip_volume: S, clips: levels.map((v, i) => ({ id: `c${i}`, path: "/a", clip_volume: v })) }],
    });
    expect(d.sections[0].clip_volume).toBe(section);
    expect(d.sections[0].clips.map((c) => c.clip_volume)).toEqual(clips);
    expect(d.settings.clip_levels).toBe("multiply");
  });
});

describe("measuring and evening out in the project", () => {
  const load = () => {
    const m = createProjectModel();
    m.applyProjectFile({
      settings: { clip_levels: "multiply" },
      sections: [
        {
          id: "a",
          name: "Hook",
          clip_volume: 50,
          clips: [
            { id: "loud", path: "/loud.mp4", clip_volume: 120, trim_start_secs: 1, trim_end_secs: 2.5 },
            { id: "mute", path: "/mute.mp4", info: { path: "/mute.mp4", duration_secs: 2, width: 1, height: 1, fps: 25, codec: "h264", has_audio: false } },
            { id: "ok", path: "/ok.mp4", loudness: { lufs: -22, start: 0, end: null } },
          ],
        },
        { id: "b", name: "Body", clips: [{ id: "far", path: "/far.mp4" }] },
      ],
    });
    return m;
  };
  const clipOf = (m: ReturnType<typeof load>, id: string) => m.getState().sections.flatMap((s) => s.clips).find((c) => c.id === id)!;

  it("asks only for stale clips with sound, in one call, and stores the answers", async () => {
    fake.handle("measure_loudness", () => [-10]);
    const m = load();
    const found = await m.measureLoudness(["loud", "mute", "ok"]);
    expect(fake.calls("measure_loudness").map((c) => c.args)).toEqual([{ items: [{ path: "/loud.mp4", start: 1, end: 2.5 }] }]);
    expect(found).toEqual({ loud: { lufs: -10, start: 1, end: 2.5 }, mute: { lufs: null, start: 0, end: null } });
    expect(clipOf(m, "loud").loudness).toEqual({ lufs: -10, start: 1, end: 2.5 });
    expect(await m.measureLoudness(["loud", "mute"])).toEqual({});
    expect(fake.calls("measure_loudness")).toHaveLength(1);
  });

  it("a trim change makes the clip measured again", async () => {
    fake.handle("measure_loudness", (a) => (a.items as unknown[]).map(() => -20));
    const m = load();
    await m.measureLoudness(["loud"]);
    m.updateClipTrim("loud", 0.5, 2.5);
    await m.measureLoudness(["loud"]);
    expect(fake.calls("measure_loudness")[1].args).toEqual({ items: [{ path: "/loud.mp4", start: 0.5, end: 2.5 }] });
  });

  it("evens one section out, and restoring puts back the exact values", async () => {
    fake.handle("measure_loudness", () => [-16]);
    const m = load();
    const out = await m.evenOutSections(["a"]);
    // Section at 50 %: a clip at −16 needs 200, one at −22 needs 398.
    expect([clipOf(m, "loud").clip_volume, clipOf(m, "mute").clip_volume, clipOf(m, "ok").clip_volume]).toEqual([200, undefined, 200]);
    expect(clipOf(m, "far").loudness).toBeUndefined();
    expect(out).toEqual({
      levels: { loud: 120, mute: null, ok: null },
      changed: 2,
      capped: true,
      clips: [
        { section: "Hook", clip: "loud.mp4", level: 200, lufs: -16 },
        { section: "Hook", clip: "mute.mp4", level: 100, lufs: null },
        { section: "Hook", clip: "ok.mp4", level: 200, lufs: -22 },
      ],
    });
    m.restoreClipLevels(out.levels);
    expect([clipOf(m, "loud").clip_volume, clipOf(m, "mute").clip_volume, clipOf(m, "ok").clip_volume]).toEqual([120, null, null]);
  });

  it("fails without changing a level when the meter fails", async () => {
    fake.handle("measure_loudness", () => {
      throw "Loudness measurement failed: boom";
    });
    const m = load();
    await expect(m.evenOutSections(null)).rejects.toBe("Loudness measurement failed: boom");
    expect(clipOf(m, "loud").clip_volume).toBe(120);
    expect(clipOf(m, "loud").loudness).toBeUndefined();
  });
});
