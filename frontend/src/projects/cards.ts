// Pure helpers of the project cards: relative times and the drawn cover tiles.
import { getLocale, t } from "../i18n";
import type { ProjectEntry } from "../autosave/types";

/** Halves go towards the larger number (−1.5 → −1), as Math.round does. */
export function relativeTime(timestamp: string, now: number = Date.now(), locale: string = getLocale()): string {
  const time = Date.parse(timestamp);
  if (Number.isNaN(time)) return "";
  const s = Math.round((time - now) / 1000);
  const abs = Math.abs(s);
  if (abs < 60) return t("projects.justNow");
  const rtf = new Intl.RelativeTimeFormat(locale, { numeric: "auto" });
  if (abs < 3600) return rtf.format(Math.round(s / 60), "minute");
  if (abs < 86400) return rtf.format(Math.round(s / 3600), "hour");
  if (abs < 7 * 86400) return rtf.format(Math.round(s / 86400), "day");
  const date = new Date(time);
  const sameYear = date.getFullYear() === new Date(now).getFullYear();
  return date.toLocaleDateString(locale, { month: "short", day: "numeric", ...(sameYear ? {} : { year: "numeric" }) });
}

export type Cover =
  | { kind: "picture" }
  | { kind: "empty"; boxes: number }
  | { kind: "tiles"; gradients: string[] };

/** How many drawn boxes or tiles a card without a usable picture shows, and their colours. */
export function drawnCover(entry: Pick<ProjectEntry, "id" | "section_count" | "clip_count">): Cover {
  if (entry.clip_count === 0) {
    const n = entry.section_count === 0 ? 3 : entry.section_count;
    return { kind: "empty", boxes: Math.min(4, Math.max(1, n)) };
  }
  let h = 0;
  for (const ch of entry.id) h = (h * 31 + ch.charCodeAt(0)) % 360;
  const n = Math.min(4, Math.max(2, entry.section_count));
  const gradients = Array.from({ length: n }, (_, i) => {
    const u = (h + 23 * i) % 360;
    return `linear-gradient(165deg, hsl(${u}, 40%, ${30 - 3 * i}%), hsl(${(u + 40) % 360}, 32%, ${12 + 2 * i}%))`;
  });
  return { kind: "tiles", gradients };
}

/** The cover's URL carries its source key so a new cover never comes from a cache. */
export function coverQuery(entry: Pick<ProjectEntry, "cover_source" | "updated_at">): string {
  return `?v=${encodeURIComponent(entry.cover_source ?? entry.updated_at)}`;
}

export function isProjectFile(path: string): boolean {
  return path.toLowerCase().endsWith(".vcproj");
}
