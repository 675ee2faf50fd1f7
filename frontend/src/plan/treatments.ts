// Reading treatments back: neutrality, zoom motion and the preview's picture style.
import type { Clip, Uniqueness } from "../project/types";
import { slotTreatments } from "./plan";
import type { Generator } from "./random";
import type { SlotTreatment } from "./records";

export function isNeutralTreatment(t: SlotTreatment | null | undefined): boolean {
  if (!t) return true;
  return (
    !t.zoom &&
    !t.mirror &&
    Math.abs(t.pitch_semitones) < 0.005 &&
    Math.abs(t.caption_offset_y) < 1e-6 &&
    Math.abs(t.caption_scale - 1) < 1e-6
  );
}

export function zoomMotion(t: SlotTreatment | null | undefined): "fixed" | "in" | "out" {
  const z = t?.zoom;
  if (!z || Math.abs(z.from - z.to) < 1e-4) return "fixed";
  return z.to > z.from ? "in" : "out";
}

export function zoomPercent(t: SlotTreatment | null | undefined): number | null {
  const z = t?.zoom;
  return z ? Math.round(Math.max(z.from, z.to) * 100) : null;
}

export function treatmentPreviewStyle(t: SlotTreatment | null | undefined): { transform: string; transformOrigin: string } {
  const z = t?.zoom;
  const scale = z ? Math.max(z.from, z.to) : 1;
  const origin = z ? `${z.x * 100}% ${z.y * 100}%` : "50% 50%";
  return { transform: `scale(${scale})${t?.mirror ? " scaleX(-1)" : ""}`, transformOrigin: origin };
}

/** One sample treatment and text variant for the clip preview's "Try another". */
export function previewTreatment(
  clip: Pick<Clip, "text_variants" | "no_mirror">,
  u: Uniqueness,
  g: Generator,
): { treatment: SlotTreatment; variant: number | null } {
  const v = clip.text_variants?.length ?? 0;
  const variant = v > 0 ? Math.floor(g() * v) : null;
  const [t] = slotTreatments(1, clip, [variant !== null], { ...u, enabled: true }, [g(), "preview"]);
  t.mirror = !!u.mirror?.on && !clip.no_mirror && g() < u.mirror.share_pct / 100;
  return { treatment: t, variant };
}
