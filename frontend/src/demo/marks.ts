// What a finished run marks in the onboarding flags, and whether it asks for a review.
import type { CompletePayload } from "../generation/records";

export type RunMarks = { demoGenerated: boolean; ownGenerated: boolean; askReview: boolean };

/** Videos of the run lie in the demo folder (no records: the open project decides). */
export function runMarks(
  result: Pick<CompletePayload, "records" | "failed_count">,
  demoDir: string | null,
  projectIsDemo: boolean,
  reviewDue: boolean,
): RunMarks {
  const made = result.records.length;
  const demo =
    made > 0
      ? !!demoDir && result.records.every((r) => r.sections.every((s) => s.clip_path.startsWith(demoDir)))
      : projectIsDemo;
  return {
    demoGenerated: demo && made > 0,
    ownGenerated: !demo && made > 0,
    askReview: !demo && result.failed_count === 0 && made >= 5 && reviewDue,
  };
}
