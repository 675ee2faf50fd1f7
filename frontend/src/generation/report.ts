// Texts and side actions around a finished run: the error report mail, the CSV
// export, the short output-folder path.
import { t, tn } from "../i18n";
import { planColumnStepsForSettings } from "../plan/plan";
import { dialog, invoke } from "../platform";
import { combinationCount } from "../project/derive";
import type { Section, Settings } from "../project/types";
import { preGenerationRecordMaker } from "./job";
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

function saveCsvPath(projectName: string): Promise<string | null> {
  return dialog.save({
    filters: [{ name: "CSV", extensions: ["csv"] }],
    defaultPath: `${projectName}_manifest.csv`,
  });
}

/** Save dialog, then `export_csv`; failures only reach the console. */
export async function exportCsv(records: CombinationRecord[], projectName: string): Promise<void> {
  if (records.length === 0) return;
  try {
    const outputPath = await saveCsvPath(projectName);
    if (!outputPath) return;
    await invoke("export_csv", { records, outputPath });
  } catch (err) {
    console.warn("Failed to export CSV:", err);
  }
}

// Records per `export_csv` call of a large export: a few megabytes of JSON each,
// made and sent between two frames of the window.
export const CSV_PART_RECORDS = 2000;
const PARTS_IN_FLIGHT = 8;
// Longest stretch of work between two pauses that let the window draw.
const SLICE_MS = 12;

// A turn of the event loop, so the window may draw. Not a zero timeout: after a
// few nested ones the engine holds each back 4 ms, which over the 50 parts of a
// large export adds up to a fifth of a second.
const pause = () =>
  new Promise<void>((resolve) => {
    if (typeof MessageChannel !== "function") return void setTimeout(resolve, 0);
    const { port1, port2 } = new MessageChannel();
    port1.onmessage = () => {
      port1.close();
      resolve();
    };
    port2.postMessage(null);
  });

async function runPausing<T>(steps: Generator<void, T, void>): Promise<T> {
  let since = performance.now();
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
    if (performance.now() - since > SLICE_MS) {
      await pause();
      since = performance.now();
    }
  }
}

/**
 * A record in the record layer's array form: its fields' values in their
 * declared order, as the native side reads a record from an array. Half the
 * text of the keyed form, for the large exports.
 */
export function recordFields(r: CombinationRecord): unknown[] {
  return [
    r.filename,
    r.filepath,
    r.sections.map((s) => {
      const t = s.treatment;
      const z = t?.zoom;
      return [
        s.section_name,
        s.clip_display_name,
        s.clip_path,
        s.variant_name,
        s.section_variant_name,
        t ? [z ? [z.from, z.to, z.x, z.y] : null, t.mirror, t.pitch_semitones, t.caption_offset_y, t.caption_scale] : null,
      ];
    }),
    r.total_duration_sec,
    r.generated_at,
    r.transitions,
    r.transition_secs,
    r.music.map((m) => [m.group, m.track, m.in_sec, m.start_sec]),
  ];
}

/**
 * Export CSV… of the planned videos. The save dialog comes first; the plan and
 * its records are then made in slices and sent in parts as they are made, so the
 * window keeps drawing and the native side reads one part while the next is made.
 */
export async function exportPlannedCsv(sections: Section[], settings: Settings, projectName: string): Promise<void> {
  if (combinationCount(sections) === 0) return;
  try {
    const outputPath = await saveCsvPath(projectName);
    if (!outputPath) return;
    // The plan's columns only: its records are made a part at a time, as they are sent.
    const plan = await runPausing(planColumnStepsForSettings(sections, settings));
    if (plan.length === 0) return;
    const next = preGenerationRecordMaker(sections, settings, plan);
    const parts = Math.ceil(plan.length / CSV_PART_RECORDS);
    if (parts === 1) {
      await invoke("export_csv", { records: next(plan.length), outputPath });
      return;
    }
    // A few parts are on their way at a time: the native side reads them side by
    // side while the next ones are made, and the window's own messages never
    // queue behind many megabytes. The first failure is the one logged.
    let failure: { err: unknown } | null = null;
    const sent: Promise<void>[] = [];
    for (let part = 0; part < parts; part++) {
      if (part >= PARTS_IN_FLIGHT) await sent[part - PARTS_IN_FLIGHT];
      const records = next(CSV_PART_RECORDS).map(recordFields);
      const call = invoke("export_csv", { records, outputPath, part, parts });
      sent.push(call.then(() => undefined, (err) => void (failure ??= { err })));
      await pause();
    }
    await Promise.all(sent);
    if (failure) throw (failure as { err: unknown }).err;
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
