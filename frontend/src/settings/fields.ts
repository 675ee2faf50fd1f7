// Pure rules of the settings dialog's fields.
import type { Section, Settings } from "../project/types";

export const RESOLUTION_PRESETS = [
  { label: "1080p", width: 1920, height: 1080 },
  { label: "720p", width: 1280, height: 720 },
  { label: "4K", width: 3840, height: 2160 },
  { label: "square", width: 1080, height: 1080 },
  { label: "9:16", width: 1080, height: 1920 },
] as const;

/**
 * The size a width or height field stores: the integer at the start of the text,
 * else the fallback. A zero or negative number is never stored (every later
 * render job would be refused); the field is then shown empty.
 */
export function readDimension(text: string, fallback: number): { value: number; clear: boolean } {
  const n = Number.parseInt(text, 10);
  if (Number.isNaN(n)) return { value: fallback, clear: false };
  if (n <= 0) return { value: fallback, clear: true };
  return { value: n, clear: false };
}

/** Long file names keep their first 20 and last 10 characters. */
export function shortFileName(name: string): string {
  return name.length > 30 ? `${name.slice(0, 20)}...${name.slice(-10)}` : name;
}

export function hasMismatchedClips(sections: Section[], settings: Settings): boolean {
  return sections.some((s) =>
    s.clips.some(
      (c) => c.info && (c.info.width !== settings.target_width || c.info.height !== settings.target_height),
    ),
  );
}
