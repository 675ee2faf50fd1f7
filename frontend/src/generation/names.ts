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

/** The name of the video at `index` of the plan, before names of one run are made unique. */
export function previewFileName(
  pattern: string,
  combination: PlannedCombination,
  index: number,
  sections: Pick<Section, "name" | "clips" | "text_variants">[],
): string {
  let name = pattern;
  if (name.includes("{track}")) {
    const parts = combination.music.map((m) => sanitizeVariantName(fileStem(m.track)));
    name = replaceAll(name, "{track}", parts.length ? parts.join("_") : "none");
  }
  if (name.includes("{index}")) name = replaceAll(name, "{index}", String(index + 1).padStart(4, "0"));
  const slots = combination.slots.map((slot, i) => {
    const section = sections[i];
    const clip = section?.clips[slot.clip_idx];
    return {
      section,
      clip,
      variant: clip ? variantName(clip.text_variants, slot.variant_idx) : null,
      sectionVariant: section ? variantName(section.text_variants, slot.section_variant_idx) : null,
    };
  });
  if (name.includes("{sections}")) {
    const pieces = slots.map((s) =>
      [s.section?.name ?? "", s.clip ? fileStem(s.clip.display_name) : "", s.variant, s.sectionVariant]
        .filter((x): x is string => x !== null)
        .join("-"),
    );
    name = replaceAll(name, "{sections}", pieces.join("_"));
  }
  if (name.includes("{variant}")) {
    const pieces = slots.flatMap((s) => [s.variant, s.sectionVariant]).filter((x): x is string => x !== null);
    name = replaceAll(name, "{variant}", pieces.length ? pieces.join("_") : "raw");
  }
  name = confine(name);
  return name.includes(".") ? name : name + ".mp4";
}

// ASCII letters folded: the usual macOS volumes ignore case, so "Out.mp4" and "out.mp4" are one file.
const folded = (s: string) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

/** Later repeats of a name get "_2", "_3" … before the extension, skipping names already taken. */
export function uniqueNames(names: string[]): string[] {
  return names.map(uniqueNamer());
}

/** `uniqueNames` one name at a time: each call gives the next name of the list made unique. */
export function uniqueNamer(): (name: string) => string {
  const used = new Set<string>();
  return (n) => {
    if (!used.has(folded(n))) {
      used.add(folded(n));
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
  return uniqueNames(plan.map((c, i) => previewFileName(pattern, c, i, sections)));
}
