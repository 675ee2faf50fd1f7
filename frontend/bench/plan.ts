// Plan computation for boards of 10, 1,000 and 100,000 combinations, all of five
// sections so that every combination holds the same work: time per combination,
// as a ratio to the 10-combination board and to the 1,000-combination board
// measured in the same run.
import { defaultSettings, newAudioGroup } from "../src/project/defaults";
import type { Clip, Section, Settings } from "../src/project/types";
import { planForSettings } from "../src/plan/plan";

function boardOf(perSection: number[]): Section[] {
  return perSection.map((n, i) => ({
    id: `section_${i}`,
    name: `S${i}`,
    clips: Array.from({ length: n }, (_, j): Clip => ({
      id: `clip_${i}_${j}`,
      path: `/clips/${i}_${j}.mp4`,
      display_name: `${i}_${j}.mp4`,
      // Every other clip of the first section shuffles three text variants.
      ...(i === 0 && j % 2 === 0
        ? {
            text_variants: ["a", "b", "c"].map((v) => ({ id: v, name: v, layers: [] })),
            text_mode: "shuffle" as const,
          }
        : { text_variants: [] }),
      music_pin: null,
    })),
    text_variants: [],
    exit_transition: { kind: "crossfade", secs: 0.3 },
  }));
}

function settingsFor(sections: Section[]): Settings {
  const s = defaultSettings(4242);
  s.uniqueness = {
    ...s.uniqueness,
    enabled: true,
    crop: { on: true, max_zoom_pct: 5, slow_zoom: true },
    mirror: { on: true, share_pct: 50 },
    caption: { on: true, nudge: true },
    pitch: { on: true, range_semitones: 0.8 },
  };
  s.transitions = { ...s.transitions, mode: "random", list: ["cut", "crossfade", "wipe"] };
  s.audio_groups = [
    newAudioGroup({
      id: "audio_1",
      first_section_id: sections[0].id,
      last_section_id: sections[sections.length - 1].id,
      tracks: ["/m/a.mp3", "/m/b.mp3", "/m/c.mp3"],
    }),
  ];
  return s;
}

const cases = [
  { label: "10", board: [2, 5, 1, 1, 1] },
  { label: "1,000", board: [10, 10, 10, 1, 1] },
  { label: "100,000", board: [10, 10, 10, 10, 10] },
];

function perCombination(sections: Section[], settings: Settings, minMs: number): { ns: number; n: number } {
  let runs = 0;
  let n = 0;
  const start = performance.now();
  let elapsed = 0;
  do {
    n = planForSettings(sections, settings).length;
    runs++;
    elapsed = performance.now() - start;
  } while (elapsed < minMs || runs < 3);
  return { ns: (elapsed * 1e6) / (runs * n), n };
}

export async function main() {
  console.log("== plan (front end)");
  const rows = cases.map((c) => {
    const sections = boardOf(c.board);
    const settings = settingsFor(sections);
    perCombination(sections, settings, 100); // warm-up
    return { ...c, ...perCombination(sections, settings, 600) };
  });
  const base = rows[0].ns;
  for (const r of rows) {
    console.log(
      `plan of ${r.label.padStart(7)} combinations (${r.n}): ${r.ns.toFixed(0).padStart(7)} ns per combination, ratio ${(r.ns / base).toFixed(2)}`,
    );
  }
  const [, thousand, large] = rows;
  console.log(
    `per combination, 100,000 against 1,000: ${(large.ns / thousand.ns).toFixed(2)}x (target at most 1.20x)`,
  );
  console.log(`the 100,000-combination plan: ${((large.ns * large.n) / 1e6).toFixed(0)} ms (target under 500 ms)`);
}
