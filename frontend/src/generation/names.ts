// Output file names exactly as the native render writes them, so the CSV made
// before a render names the files that will be on disk. Kept in step with the
// native naming by the shared case table in native/tests/data/output_names.json.
import type { Section } from "../project/types";
import type { PlannedCombination } from "../plan/records";

/** Keeps A–Z, a–z, 0–9, "_" and "-"; "Variant" when nothing is left. */
export function sanitizeVariantName(name: string): string {
  const out = name.replace(/[^A-Za-z0-9_-]/g, "");
  return out === "" ? "Variant" : out;
}

/** The last "/"-separated component, or null for an empty text, the root, "." or "..". */
function lastComponent(path: string): string | null {
  let p = path;
  for (;;) {
    while (p.length > 1 && p.endsWith("/")) p = p.slice(0, -1);
    if (p.length >= 2 && p.endsWith("/.")) {
      p = p.slice(0, -2);
      continue;
    }
    break;
  }
  if (p === "" || p === "/") return null;
  const last = p.slice(p.lastIndexOf("/") + 1);
  return last === "" || last === "." || last === ".." ? null : last;
}

/** The last component without its last extension; a leading dot starts no extension. */
export function fileStem(path: string): string {
  const last = lastComponent(path);
  if (last === null) return "";
  const dot = last.lastIndexOf(".");
  return dot <= 0 ? last : last.slice(0, dot);
}

/** The last component with its extension, or the whole text when there is none. */
export function trackFileName(path: string): string {
  return lastComponent(path) ?? path;
}

// Section names and clip stems reach the name uncleaned: separators become "_"
// and a name of dots only is not allowed to climb out of the output folder.
function confine(name: string): string {
  const out = name.replace(/[/\\\0]/g, "_");
  return out !== "" && /^\.+$/.test(out) ? "_".repeat(out.length) : out;
}

const replaceAll = (s: string, token: string, by: string) => s.split(token).join(by);

function variantName(list: { name: string }[] | undefined, idx: number | null): string | null {
  return idx !== null && list && idx < list.length ? sanitizeVariantName(list[idx].name) : null;
}

type SlotNames = { piece: string; variant: string | null; sectionVariant: string | null };

// Slots are remembered by clip and variants while each fits its part of a key.
const KEY_SPAN = 0x10000;
const fitsKey = (n: number) => Number.isInteger(n) && n >= 0 && n < KEY_SPAN;

/**
 * The names of the videos of a plan under one pattern and board: each call gives
 * the name of the combination at `index`, before names of one run are made
 * unique. The names of a slot (its piece of "{sections}", its variants) and the
 * stem of a track are made once and reused, which is most of the naming of a
 * large plan.
 */
export function fileNamer(
  pattern: string,
  sections: Pick<Section, "name" | "clips" | "text_variants">[],
): (combination: PlannedCombination, index: number) => string {
  const slotNames = sections.map(() => new Map<number, SlotNames>());
  const trackStems = new Map<string, string>();
  const namesOf = (y: number, clipIdx: number, v: number | null, sv: number | null): SlotNames => {
    const section = sections[y];
    const clip = section?.clips[clipIdx];
    const variant = clip ? variantName(clip.text_variants, v) : null;
    const sectionVariant = section ? variantName(section.text_variants, sv) : null;
    const piece = [section?.name ?? "", clip ? fileStem(clip.display_name) : "", variant, sectionVariant]
      .filter((x): x is string => x !== null)
      .join("-");
    return { piece, variant, sectionVariant };
  };
  const slotOf = (y: number, clipIdx: number, v: number | null, sv: number | null): SlotNames => {
    const vk = v === null ? 0 : v + 1;
    const svk = sv === null ? 0 : sv + 1;
    const cache = slotNames[y];
    if (!cache || !(fitsKey(clipIdx) && fitsKey(vk) && fitsKey(svk))) return namesOf(y, clipIdx, v, sv);
    const key = (clipIdx * KEY_SPAN + vk) * KEY_SPAN + svk;
    let names = cache.get(key);
    if (!names) cache.set(key, (names = namesOf(y, clipIdx, v, sv)));
    return names;
  };
  const trackStem = (track: string): string => {
    let stem = trackStems.get(track);
    if (stem === undefined) trackStems.set(track, (stem = sanitizeVariantName(fileStem(track))));
    return stem;
  };
  return (combination, index) => {
    let name = pattern;
    if (name.includes("{track}")) {
      const parts = combination.music.map((m) => trackStem(m.track));
      name = replaceAll(name, "{track}", parts.length ? parts.join("_") : "none");
    }
    if (name.includes("{index}")) name = replaceAll(name, "{index}", String(index + 1).padStart(4, "0"));
    const slots = combination.slots.map((slot, i) => slotOf(i, slot.clip_idx, slot.variant_idx, slot.section_variant_idx));
    if (name.includes("{sections}")) name = replaceAll(name, "{sections}", slots.map((s) => s.piece).join("_"));
    if (name.includes("{variant}")) {
      const pieces = slots.flatMap((s) => [s.variant, s.sectionVariant]).filter((x): x is string => x !== null);
      name = replaceAll(name, "{variant}", pieces.length ? pieces.join("_") : "raw");
    }
    name = confine(name);
    return name.includes(".") ? name : name + ".mp4";
  };
}

// ASCII letters folded: the usual macOS volumes ignore case, so "Out.mp4" and "out.mp4" are one file.
// A text of ASCII alone folds as the engine lowers it, which is much faster.
const folded = (s: string) =>
  /^[\0-\x7f]*$/.test(s) ? s.toLowerCase() : s.replace(/[A-Z]/g, (c) => c.toLowerCase());

/** Later repeats of a name get "_2", "_3" … before the extension, skipping names already taken. */
export function uniqueNames(names: string[]): string[] {
  return names.map(uniqueNamer());
}

/** `uniqueNames` one name at a time: each call gives the next name of the list made unique. */
export function uniqueNamer(): (name: string) => string {
  const used = new Set<string>();
  return (n) => {
    const f = folded(n);
    if (!used.has(f)) {
      used.add(f);
      return n;
    }
    const dot = n.lastIndexOf(".");
    const stem = dot > 0 ? n.slice(0, dot) : n;
    const ext = dot > 0 ? n.slice(dot) : "";
    for (let k = 2; ; k++) {
      const c = `${stem}_${k}${ext}`;
      if (!used.has(folded(c))) {
        used.add(folded(c));
        return c;
      }
    }
  };
}

/** The file names of a whole plan, as the render names its videos. */
export function planFileNames(
  pattern: string,
  plan: PlannedCombination[],
  sections: Pick<Section, "name" | "clips" | "text_variants">[],
): string[] {
  const name = fileNamer(pattern, sections);
  return uniqueNames(plan.map((c, i) => name(c, i)));
}
