import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { fingerprint } from "./derive";
import { newId, newSeed } from "./ids";
import { normaliseDocument, readTransition, resolveAudioGroups, groupsAfterSectionRemoval } from "./normalise";
import type { AudioGroup, Section } from "./types";

beforeEach(() => setLocale("en"));

const sec = (id: string, extra: Record<string, unknown> = {}) => ({ id, name: id, clips: [], ...extra });
const group = (id: string, first: string, last: string): AudioGroup =>
  normaliseDocument({ settings: { audio_groups: [{ id, first_section_id: first, last_section_id: last }] }, sections: [sec(first), sec(last)] })
    .settings.audio_groups[0];

describe("normaliseDocument", () => {
  it("fills an empty document with the defaults and a fresh seed", () => {
    const doc = normaliseDocument({});
    expect(doc.name).toBe("Untitled Project");
    expect(doc.sections).toEqual([]);
    const { seed, ...uniqueness } = doc.settings.uniqueness;
    expect(seed).toBeGreaterThanOrEqual(4096);
    expect(seed).toBeLessThanOrEqual(65534);
    expect(uniqueness).toEqual({
      enabled: false,
      strength: "medium",
      custom: false,
      crop: { on: true, max_zoom_pct: 5, slow_zoom: true },
      mirror: { on: false, share_pct: 50 },
      caption: { on: true, nudge: true },
      pitch: { on: true, range_semitones: 0.8 },
    });
    expect(doc.settings).toMatchObject({
      output_dir: "",
      naming_pattern: "video_{index}.mp4",
      naming_mode: "template",
      target_width: 1920,
      target_height: 1080,
      scale_mode: "fit",
      thumbnail_path: null,
      audio_groups: [],
      audio_settings: null,
      hardware_acceleration: true,
      transitions: { mode: "same", same: "cut", list: ["cut", "crossfade", "dip_black"], duration: "medium" },
      clip_levels: "multiply",
    });
    expect(doc.settings.captions).toEqual({
      enabled: false, preset: "pop", font: "grotesk", system_font: null, weight: 700, color: "#FFFFFF",
      highlight: "#E87B35", uppercase: true, outline: "medium", shadow: true, position: "bottom", x: 50, y: 72,
      chunking: "three", model: "standard",
    });
  });

  it("names a nameless project in the current language", () => {
    setLocale("pt-BR");
    expect(normaliseDocument({ name: "" }).name).toBe("Projeto sem título");
  });

  it("keeps only name, sections and settings at the top level, and unknown keys below", () => {
    const doc = normaliseDocument({
      name: "P", extra: 1,
      sections: [{ id: "s1", name: "A", custom: "kept", clips: [{ id: "c1", path: "/a.mp4", mine: true }] }],
      settings: { own: "kept" },
    });
    expect(Object.keys(doc)).toEqual(["name", "sections", "settings"]);
    expect(doc.sections[0].custom).toBe("kept");
    expect(doc.sections[0].clips[0].mine).toBe(true);
    expect(doc.settings.own).toBe("kept");
  });

  it("gives clips ids and file-name display names", () => {
    const doc = normaliseDocument({
      sections: [{ clips: [{ path: "/a/b/c.mp4" }, { id: "", path: "/z.mov", display_name: "x/y.mov" }, { path: "C:\\v\\w.mp4" }] }],
    });
    const [a, b, c] = doc.sections[0].clips;
    expect(a.id).toMatch(/^clip_\d+_\d+$/);
    expect(a.display_name).toBe("c.mp4");
    expect(b.id).toMatch(/^clip_\d+_\d+$/);
    expect(b.display_name).toBe("y.mov");
    expect(c.display_name).toBe("w.mp4");
    expect(doc.sections[0].id).toMatch(/^section_\d+_\d+$/);
    expect(doc.sections[0].text_variants).toEqual([]);
    expect(doc.sections[0].exit_transition).toBeNull();
  });

  // Older documents, each with what it must read as.
  const conversions: { name: string; input: Record<string, unknown>; check: (d: ReturnType<typeof normaliseDocument>) => void }[] = [
    {
      name: "whole-project transition becomes exit transitions",
      input: {
        sections: [sec("a"), sec("b"), sec("c")],
        settings: { transitions: { mode: "same", same: "crossfade", duration: "long" } },
      },
      check: (d) => {
        expect(d.sections.map((s) => s.exit_transition)).toEqual([
          { kind: "crossfade", secs: 0.5 },
          { kind: "crossfade", secs: 0.5 },
          null,
        ]);
        expect(d.settings.transitions.same).toBe("cut");
      },
    },
    {
      name: "random mode keeps exit transitions and drops the old one",
      input: { sections: [sec("a"), sec("b")], settings: { transitions: { mode: "random", same: "wipe", list: ["wipe", "spin"] } } },
      check: (d) => {
        expect(d.sections[0].exit_transition).toBeNull();
        expect(d.settings.transitions).toEqual({ mode: "random", same: "cut", list: ["wipe"], duration: "medium" });
      },
    },
    {
      name: "a transition list that is not a list reads as the default",
      input: { settings: { transitions: { list: "crossfade", same: "nonsense" } } },
      check: (d) => expect(d.settings.transitions.list).toEqual(["cut", "crossfade", "dip_black"]),
    },
    {
      name: "absolute clip levels that fit become relative",
      input: { sections: [{ id: "s", clip_volume: 50, clips: [{ id: "c", path: "/a", clip_volume: 80 }] }] },
      check: (d) => {
        expect(d.sections[0].clip_volume).toBe(50);
        expect(d.sections[0].clips[0].clip_volume).toBe(160);
      },
    },
    {
      name: "absolute clip levels above 200 relative move the section to 100",
      input: {
        sections: [{ id: "s", clip_volume: 50, clips: [{ id: "c1", path: "/a", clip_volume: 80 }, { id: "c2", path: "/b", clip_volume: 120 }, { id: "c3", path: "/c" }] }],
      },
      check: (d) => {
        expect(d.sections[0].clip_volume).toBe(100);
        expect(d.sections[0].clips.map((c) => c.clip_volume)).toEqual([80, 120, 50]);
      },
    },
    {
      name: "a clip level equal to its section's is stored as null",
      input: { sections: [{ id: "s", clip_volume: 80, clips: [{ id: "c", path: "/a", clip_volume: 80 }] }] },
      check: (d) => expect(d.sections[0].clips[0].clip_volume).toBeNull(),
    },
    {
      name: "relative levels are left alone",
      input: { sections: [{ id: "s", clip_volume: 50, clips: [{ id: "c", path: "/a", clip_volume: 80 }] }], settings: { clip_levels: "multiply" } },
      check: (d) => expect(d.sections[0].clips[0].clip_volume).toBe(80),
    },
    {
      name: "older single music becomes one group over all sections",
      input: {
        sections: [sec("a"), sec("b"), sec("c")],
        settings: { audio_settings: { music_path: "/m.mp3", music_volume: 40, original_volume: 60, fade_out: false, music_behavior: "once" } },
      },
      check: (d) => {
        expect(d.settings.audio_settings).toBeNull();
        expect(d.settings.audio_groups).toHaveLength(1);
        expect(d.settings.audio_groups[0]).toMatchObject({
          name: "Music 1", first_section_id: "a", last_section_id: "c", tracks: ["/m.mp3"], music_volume: 40,
          clip_volume: 60, duck: false, random_start: false, fade_in: "off", fade_out: false, loop: false, mode: "spread",
        });
        expect(d.settings.audio_groups[0].id).toMatch(/^audio_\d+_\d+$/);
      },
    },
    {
      name: "an empty group list wins over older music",
      input: { sections: [sec("a")], settings: { audio_groups: [], audio_settings: { music_path: "/m.mp3" } } },
      check: (d) => expect(d.settings.audio_groups).toEqual([]),
    },
    {
      name: "older music without sections makes no group",
      input: { settings: { audio_settings: { music_path: "/m.mp3", music_behavior: "loop" } } },
      check: (d) => expect(d.settings.audio_groups).toEqual([]),
    },
    {
      name: "groups are filled with the new-group values",
      input: { sections: [sec("a")], settings: { audio_groups: [{ first_section_id: "a", tracks: null }] } },
      check: (d) => {
        expect(d.settings.audio_groups[0]).toMatchObject({
          name: "Music 1", first_section_id: "a", last_section_id: "a", tracks: [], music_volume: 30, clip_volume: 70,
          duck: true, random_start: true, fade_in: "short", fade_out: true, loop: true,
        });
      },
    },
    {
      name: "caption settings keep only allowed values",
      input: { settings: { captions: { color: "#ff00aa", y: 120, font: "system", extra: 1, enabled: "yes", preset: "boxed" } } },
      check: (d) => {
        expect(d.settings.captions).toMatchObject({ color: "#FF00AA", y: 95, font: "grotesk", enabled: false, outline: "none", shadow: false });
        expect("extra" in d.settings.captions).toBe(false);
      },
    },
    {
      name: "a caption position without y takes that position's height",
      input: { settings: { captions: { position: "top", x: -4, highlight: "red" } } },
      check: (d) => expect(d.settings.captions).toMatchObject({ y: 22, x: 5, highlight: "#E87B35" }),
    },
    {
      name: "uniqueness keeps its stored keys and fills sub-objects",
      input: { settings: { uniqueness: { enabled: true, seed: 5000, crop: { max_zoom_pct: 8 }, mine: 2 } } },
      check: (d) => {
        expect(d.settings.uniqueness).toMatchObject({ enabled: true, seed: 5000, mine: 2, crop: { on: true, max_zoom_pct: 8, slow_zoom: true } });
      },
    },
    {
      name: "a stored seed that is not a number stays as stored",
      input: { settings: { uniqueness: { seed: "x" } } },
      check: (d) => expect(d.settings.uniqueness.seed).toBe("x"),
    },
    {
      name: "nulls of older settings read as their defaults",
      input: { settings: { naming_mode: null, scale_mode: null, hardware_acceleration: null } },
      check: (d) => expect(d.settings).toMatchObject({ naming_mode: "template", scale_mode: "fit", hardware_acceleration: true }),
    },
    {
      name: "sounds without an id are dropped and the rest filled",
      input: {
        sections: [{ id: "s", clips: [], sounds: [{ name: "x" }, { id: "snd", takes: [{ path: "/t.m4a", secs: 2.5 }, { secs: 1 }] }] }],
      },
      check: (d) => {
        const sounds = d.sections[0].sounds!;
        expect(sounds).toHaveLength(1);
        expect(sounds[0]).toMatchObject({
          id: "snd", name: "Sound", kind: "file", take: 0, duration_secs: 2.5, volume: 100, only_clip_id: null,
          captions_mode: "auto", mono: null, takes: [{ path: "/t.m4a", secs: 2.5 }],
        });
      },
    },
  ];
  it.each(conversions)("$name", ({ input, check }) => check(normaliseDocument(input)));

  it.each([
    ["sections", { sections: "no" }],
    ["clips", { sections: [{ clips: {} }] }],
    ["sounds", { sections: [{ clips: [], sounds: 3 }] }],
    ["music groups", { settings: { audio_groups: "no" } }],
  ])("refuses a document whose %s are not a list", (what, input) => {
    expect(() => normaliseDocument(input)).toThrow(what);
  });
});

describe("readTransition", () => {
  it.each([
    [{ kind: "spin", secs: 3 }, { kind: "cut", secs: 1 }],
    [{ kind: "wipe", secs: 0.01 }, { kind: "wipe", secs: 0.1 }],
    [{ kind: "blur", secs: 0.456 }, { kind: "blur", secs: 0.46 }],
    [{ kind: "push" }, { kind: "push", secs: 0.33 }],
    [{ kind: "slide", secs: Number.NaN }, { kind: "slide", secs: 0.33 }],
  ])("%j reads as %j", (input, out) => expect(readTransition(input)).toEqual(out));
});

describe("music groups against sections", () => {
  const sections = ["s1", "s2", "s3", "s4"].map((id) => sec(id)) as Section[];

  it("cuts overlaps and drops groups whose sections are gone", () => {
    const g1 = group("g1", "s1", "s3");
    const g2 = group("g2", "s2", "s4");
    const lost = group("g3", "x", "y");
    const out = resolveAudioGroups([g1, g2, lost], sections);
    expect(out.map((g) => [g.id, g.first_section_id, g.last_section_id])).toEqual([
      ["g1", "s1", "s3"],
      ["g2", "s4", "s4"],
    ]);
  });

  it("returns the same list when nothing changes, and orders reversed ends", () => {
    const same = [group("g1", "s1", "s2")];
    expect(resolveAudioGroups(same, sections)).toBe(same);
    expect(resolveAudioGroups([{ ...same[0], first_section_id: "s3", last_section_id: "s1" }], sections)[0]).toMatchObject({
      first_section_id: "s1",
      last_section_id: "s3",
    });
  });

  it("shrinks, keeps or drops groups when a section is removed", () => {
    const groups = [group("end", "s1", "s2"), group("inside", "s3", "s4")];
    expect(groupsAfterSectionRemoval(groups, sections, "s2").map((g) => [g.first_section_id, g.last_section_id])).toEqual([
      ["s1", "s1"],
      ["s3", "s4"],
    ]);
    const wide = [group("w", "s1", "s4")];
    expect(groupsAfterSectionRemoval(wide, sections, "s2")[0]).toMatchObject({ first_section_id: "s1", last_section_id: "s4" });
    expect(groupsAfterSectionRemoval([group("one", "s3", "s3")], sections, "s3")).toEqual([]);
    expect(groupsAfterSectionRemoval(wide, sections, "s1")[0].first_section_id).toBe("s2");
  });
});

describe("ids", () => {
  it("have the kind, the time and a counter", () => {
    const before = Date.now();
    const a = newId.section();
    const b = newId.section();
    const [, ms, k] = a.split("_");
    expect(Number(ms)).toBeGreaterThanOrEqual(before);
    expect(Number(b.split("_")[2])).toBe(Number(k) + 1);
    expect(newId.agentSection()).toMatch(/^section_\d+_agent\d+$/);
    expect(newId.splitSection()).toMatch(/^section_\d+_split\d+$/);
    expect(newId.demoSection("hook")).toMatch(/^demo_section_hook_\d+_\d+$/);
    expect(newId.demoClip()).toMatch(/^demo_clip_\d+_\d+$/);
    expect(newId.sound()).toMatch(/^sound_\d+_\d+$/);
    expect(newId.audio()).toMatch(/^audio_\d+_\d+$/);
  });

  it("share one base-36 counter between variants and layers", () => {
    const v = newId.variant();
    const l = newId.layer();
    expect(v).toMatch(/^variant_[0-9a-z]+$/);
    expect(l).toMatch(/^layer_[0-9a-z]+$/);
    const ms36 = Date.now().toString(36);
    const kv = parseInt(v.slice("variant_".length + ms36.length), 36);
    const kl = parseInt(l.slice("layer_".length + ms36.length), 36);
    expect(kl).toBe(kv + 1);
  });

  it("draws seeds within 4096–65534", () => {
    expect(newSeed(() => 0)).toBe(4096);
    expect(newSeed(() => 0.999999999)).toBe(65534);
  });
});

describe("fingerprint", () => {
  const base = normaliseDocument({
    name: "P",
    sections: [{ id: "s", clips: [{ id: "c", path: "/a.mp4", trim_start_secs: 1 }] }],
  });
  const withClip = (extra: Record<string, unknown>) => ({
    ...base,
    sections: [{ ...base.sections[0], clips: [{ ...base.sections[0].clips[0], ...extra }] }],
  });

  it.each([
    ["thumbnail", { thumbnail: "/tmp/montavo_thumbnails/c.jpg" }],
    ["info", { info: { path: "/a.mp4", duration_secs: 3, width: 1, height: 1, fps: 30, codec: "h264", has_audio: true } }],
    ["loudness", { loudness: { lufs: -14, start: 1, end: null } }],
  ])("ignores %s", (_, extra) => expect(fingerprint(withClip(extra))).toBe(fingerprint(base)));

  it.each([
    ["a trim", { trim_start_secs: 2 }],
    ["captions", { captions: { words: [], source: "/a.mp4|3.00" } }],
    ["a level", { clip_volume: 50 }],
  ])("sees %s", (_, extra) => expect(fingerprint(withClip(extra))).not.toBe(fingerprint(base)));
});
