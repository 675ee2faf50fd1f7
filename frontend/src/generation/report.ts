// Texts and side actions around a finished run: the error report mail, the CSV
// export, the short output-folder path.
import { t, tn } from "../i18n";
import { dialog, invoke } from "../platform";
import type { CombinationRecord, CompletePayload } from "./records";

export const REPORT_SUBJECT = "Montavo — Generation Error Report";

export function errorReportBody(result: CompletePayload, platform: string, ffmpegVersion: string | null): string {
  const total = result.failed_count + result.records.length;
  const lines = [
    "Hi Montavo team,",
    "",
    "I encountered errors during video generation.",
    "",
    `Failed: ${result.failed_count} of ${total} combination(s)`,
    "",
    "Error details:",
    ...result.errors,
    "",
    `Platform: ${platform}`,
    `App version: ${ffmpegVersion ? `FFmpeg ${ffmpegVersion}` : "unknown"}`,
    "",
    "Steps to reproduce:",
    "(please describe what you did)",
  ];
  return lines.join("\n") + "\n";
}

export function errorReportUrl(email: string, result: CompletePayload, platform: string, ffmpegVersion: string | null) {
  return (
    `mailto:${email}?subject=${encodeURIComponent(REPORT_SUBJECT)}` +
    `&body=${encodeURIComponent(errorReportBody(result, platform, ffmpegVersion))}`
  );
}

/** Save dialog, then `export_csv`; failures only reach the console. */
export async function exportCsv(records: CombinationRecord[], projectName: string): Promise<void> {
  if (records.length === 0) return;
  try {
    const outputPath = await dialog.save({
      filters: [{ name: "CSV", extensions: ["csv"] }],
      defaultPath: `${projectName}_manifest.csv`,
    });
    if (!outputPath) return;
    await invoke("export_csv", { records, outputPath });
  } catch (err) {
    console.warn("Failed to export CSV:", err);
  }
}

const LIMIT = 36;

/** A folder path shortened to 36 characters for the bottom bar. */
export function shortPath(path: string): string {
  let p = path.replace(/^(\/Users\/[^/]+|\/home\/[^/]+|[A-Za-z]:\\Users\\[^\\]+)/, "~");
  if (p.length <= LIMIT) return p;
  const sep = p.includes("\\") ? "\\" : "/";
  const parts = p.split(sep);
  while (parts.length > 3 && p.length > LIMIT) {
    parts.splice(1, 1);
    p = [parts[0], "…", ...parts.slice(1)].join(sep);
  }
  return p.length > LIMIT ? "…" + p.slice(-35) : p;
}

export function estimateText(lastRunSecs: number, remaining: number, batch = 4): string | null {
  const s = lastRunSecs * Math.ceil(remaining / batch);
  if (!(s > 0)) return null;
  if (s < 60) return t("batch.estimateUnder");
  const count = Math.round(s / 60);
  return tn("batch.estimate", count, { count });
}
