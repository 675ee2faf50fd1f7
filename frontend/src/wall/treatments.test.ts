import { beforeEach, describe, expect, it } from "vitest";
import type { CombinationRecord } from "../generation/records";
import { setLocale } from "../i18n";
import { uniqueness } from "../plan/fixtures";
import { neutralTreatment } from "../plan/records";
import { treatmentLines, wallColumns, wallRecords } from "./treatments";

beforeEach(() => setLocale("en"));

const rec = (fields: Partial<CombinationRecord> = {}): CombinationRecord => ({
  filename: "video_0001.mp4",
  filepath: "/out/video_0001.mp4",
  sections: [],
  total_duration_sec: 3,
  generated_at: null,
  transitions: [],
  transition_secs: [],
  music: [],
  ...fields,
});

const pair = (fields: Partial<CombinationRecord["sections"][number]> = {}) => ({
  section_name: "Hook",
  clip_display_name: "a.mp4",
  clip_path: "/a.mp4",
  variant_name: null,
  section_variant_name: null,
  treatment: null,
  ...fields,
});

const all = uniqueness({ mirror: { on: true, share_pct: 50 } });

describe("treatmentLines", () => {
  it("lists every change of a slot in order", () => {
    const treatment = {
      ...neutralTreatment(),
      zoom: { from: 1.0175, to: 1.05, x: 0.3, y: 0.6 },
      mirror: true,
      pitch_semitones: -0.64,
      caption_offset_y: 1.26,
    };
    const r = rec({
      sections: [pair({ treatment, variant_name: "Big", section_variant_name: "Promo" }), pair({ section_name: "Body" })],
      transitions: ["crossfade"],
      transition_secs: [0.33],
      music: [{ group: "Music 1", track: "song.mp3", in_sec: 0, start_sec: 75.4 }],
    });
    expect(treatmentLines(r, all)).toEqual([
      { name: "Hook", lines: ["zoom 105% zoom in", "mirrored", "Big + Promo · y +1.3%", "pitch \u22120.6 st", "→ crossfade 0.33s"] },
      { name: "Body", lines: ["not mirrored"] },
      { name: "Music 1", lines: ["♪ song.mp3", "in 0.0s · from 1:15"] },
    ]);
  });

  it("without uniqueness shows only text variants, transitions and music", () => {
    const treatment = { ...neutralTreatment(), zoom: { from: 1.05, to: 1.05, x: 0.5, y: 0.5 }, mirror: true, pitch_semitones: 0.5 };
    const r = rec({
      sections: [pair({ treatment, variant_name: "V" }), pair()],
      transitions: ["wipe"],
      transition_secs: [0],
      music: [{ group: "G", track: "t.mp3", in_sec: null, start_sec: null }],
    });
    expect(treatmentLines(r, { ...all, enabled: false })).toEqual([
      { name: "Hook", lines: ["V", "→ wipe"] },
      { name: "Hook", lines: [] },
      { name: "G", lines: ["♪ t.mp3"] },
    ]);
  });

  it("is empty for a record without treatments, variants, transitions or music", () => {
    expect(treatmentLines(rec({ sections: [pair(), pair()] }), uniqueness({ mirror: { on: false, share_pct: 50 } }))).toEqual([]);
  });
});

describe("wall layout", () => {
  it("shows the first 24 by file name", () => {
    const recs = Array.from({ length: 30 }, (_, i) => rec({ filename: `v_${String(30 - i).padStart(2, "0")}.mp4` }));
    const shown = wallRecords(recs);
    expect(shown).toHaveLength(24);
    expect(shown[0].filename).toBe("v_01.mp4");
    expect(shown[23].filename).toBe("v_24.mp4");
  });

  it("takes fewer columns when the hover text needs taller tiles", () => {
    expect(wallColumns(9 / 16, 1400, [2])).toBe(6);
    expect(wallColumns(16 / 9, 1400, [2])).toBe(3);
    expect(wallColumns(16 / 9, 1400, [12])).toBe(2);
    const narrow = wallColumns(9 / 16, 1400, [20]);
    expect(narrow).toBeLessThan(6);
  });
});
