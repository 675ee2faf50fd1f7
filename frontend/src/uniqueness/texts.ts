// The uniqueness state line of the top bar's card.
import { t } from "../i18n";
import type { TransitionSettings, Uniqueness } from "../project/types";

export function uniquenessStateLine(u: Uniqueness, tr: TransitionSettings): string {
  if (!u.enabled) return t("topbar.uniqueTipOff");
  const parts: string[] = [];
  if (u.crop?.on) parts.push(t("unique.crop"));
  if (u.mirror?.on) parts.push(t("unique.mirror"));
  if (u.caption?.on) parts.push(t("unique.caption"));
  if (u.pitch?.on) parts.push(t("unique.pitch"));
  if (tr.mode === "random") parts.push(t("unique.transitions"));
  if (parts.length === 0) return t("topbar.uniqueTipNone");
  const list = parts.map((p, i) => (i === 0 ? p : p.toLowerCase())).join(", ");
  return t("topbar.uniqueTipOn", { list });
}

/** The seed as "#" and upper-case hexadecimal digits. */
export const seedLabel = (seed: number) => "#" + seed.toString(16).toUpperCase();
