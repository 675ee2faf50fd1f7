// What every window-side tool shares: the refusal an assistant reads, the
// argument readers with their exact texts, and the section and clip lookups.
import type { Clip, Section } from "../project/types";

/** A refusal meant for the assistant; any other error is unexpected. */
export class ToolRefusal extends Error {
  constructor(message: string) {
    super(message);
    this.name = "ToolRefusal";
  }
}

export const refuse = (message: string): never => {
  throw new ToolRefusal(message);
};

export type Args = Record<string, unknown>;

/** A key counts as given whenever it is present, null included. */
export const given = (args: Args, key: string) => Object.prototype.hasOwnProperty.call(args, key) && args[key] !== undefined;

const nonBlank = (v: unknown): v is string => typeof v === "string" && v.trim().length > 0;

/** A non-blank string as given; required: "Missing `{key}`."; optional: "". */
export function argString(args: Args, key: string, required: true): string;
export function argString(args: Args, key: string, required?: false): string;
export function argString(args: Args, key: string, required = false): string {
  const v = args[key];
  if (nonBlank(v)) return v;
  if (required) refuse(`Missing \`${key}\`.`);
  return "";
}

export function argChoice<T extends string>(value: unknown, label: string, allowed: readonly T[]): T {
  if (typeof value === "string" && (allowed as readonly string[]).includes(value)) return value as T;
  return refuse(`\`${label}\` must be one of: ${allowed.join(", ")}.`);
}

/** Bounds in their shortest form: 0.1, 3600. */
const bound = (n: number) => String(n);

export function argNumber(value: unknown, label: string, min?: number, max?: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) refuse(`\`${label}\` must be a number.`);
  const n = value as number;
  if ((min !== undefined && n < min) || (max !== undefined && n > max))
    refuse(`\`${label}\` must be within ${bound(min ?? -Infinity)}–${bound(max ?? Infinity)}.`);
  return n;
}

export const isColour = (v: unknown): v is string => typeof v === "string" && /^#[0-9a-fA-F]{6}$/.test(v);

export function argClipVolume(value: unknown): number {
  if (typeof value !== "number" || !Number.isFinite(value) || value < 0 || value > 200)
    refuse("clip_volume must be a number from 0 to 200.");
  return Math.round(value as number);
}

export function findSection(sections: readonly Section[], text: unknown): Section {
  const wanted = typeof text === "string" ? text : "";
  const byId = sections.find((s) => s.id === wanted);
  if (byId) return byId;
  const key = wanted.trim().toLowerCase();
  const named = sections.filter((s) => s.name.trim().toLowerCase() === key);
  if (named.length === 1) return named[0];
  if (named.length > 1) refuse(`Several sections are called "${wanted}"; use its id.`);
  const list = sections.length ? sections.map((s) => `${s.name} (${s.id})`).join(", ") : "none";
  return refuse(`No section "${wanted}". Sections: ${list}.`);
}

export type FoundClip = { clip: Clip; section: Section; index: number };

export function findClip(sections: readonly Section[], text: unknown): FoundClip {
  const wanted = typeof text === "string" ? text : "";
  const all: FoundClip[] = sections.flatMap((section) => section.clips.map((clip, index) => ({ clip, section, index })));
  const byId = all.find((f) => f.clip.id === wanted);
  if (byId) return byId;
  const named = all.filter((f) => f.clip.display_name === wanted);
  if (named.length === 1) return named[0];
  if (named.length > 1) refuse(`Several clips are called "${wanted}"; use its id.`);
  return refuse(`No clip "${wanted}". get_state lists the clips.`);
}
