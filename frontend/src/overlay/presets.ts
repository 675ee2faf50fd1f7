// Layers and variants handed in by the assistant: checked field by field, completed
// from the overlay presets and wrapped so that they fit the project's frame.
import type { TextLayer, TextVariant } from "../project/types";
import { newTextLayer, newVariant } from "./layers";

export type PresetId = "hook_top" | "hook_box" | "lower_third" | "price_badge" | "cta_bottom";
export type OverlayPreset = { id: PresetId; about: string; fields: Partial<Omit<TextLayer, "id" | "text">> };

export const overlayPresets: readonly OverlayPreset[] = [
  { id: "hook_top", about: "Big white hook line near the top, soft shadow", fields: { y: 18, size: 84, weight: 700, shadow: true } },
  { id: "hook_box", about: "Hook line on a dark box near the top", fields: { y: 20, size: 72, weight: 700, box: true, shadow: false } },
  {
    id: "lower_third",
    about: "Smaller line at the lower left",
    fields: { x: 8, y: 74, size: 52, weight: 500, align: "left", shadow: true },
  },
  {
    id: "price_badge",
    about: "Tilted yellow price or offer, top right",
    fields: { x: 76, y: 14, size: 72, weight: 700, rotation: -6, color: "#FFD84D", stroke: true, shadow: false },
  },
  { id: "cta_bottom", about: "Call to action on a dark box low in the frame", fields: { y: 78, size: 64, weight: 700, box: true, shadow: false } },
];

export const FIT = {
  reference: 1080,
  charWidth: 0.56,
  lineWidth: 0.86,
  minChars: 6,
  maxLines: 3,
  shrinkSteps: [72, 64, 56],
  tooWide: 0.95,
} as const;

export type Frame = { width: number; height: number };

/** The frame's width at the 1080 reference. */
export const referenceWidth = (frame: Frame) => (FIT.reference * frame.width) / Math.min(frame.width, frame.height);

/** How many average characters fit a line at this size. */
export function lineLimit(size: number, frame: Frame): number {
  return Math.max(FIT.minChars, Math.floor((FIT.lineWidth * referenceWidth(frame)) / (size * FIT.charWidth)));
}

/** Greedy word wrap; a text with its own line breaks, or short enough, is kept. */
export function wrapText(text: string, size: number, frame: Frame): string {
  const limit = lineLimit(size, frame);
  if (text.includes("\n") || text.length <= limit) return text;
  const lines: string[] = [];
  let line = "";
  for (const word of text.split(/\s+/).filter((w) => w !== "")) {
    if (line === "") line = word;
    else if (line.length + 1 + word.length <= limit) line += " " + word;
    else {
      lines.push(line);
      line = word;
    }
  }
  if (line !== "") lines.push(line);
  return lines.join("\n");
}

/** The size a single line shrinks to so that it wraps into at most three lines (never below the last step). */
export function fittedSize(text: string, size: number, frame: Frame): number {
  let current = size;
  for (const step of FIT.shrinkSteps) {
    if (wrapText(text, current, frame).split("\n").length <= FIT.maxLines || current <= step) break;
    current = step;
  }
  return current;
}

type Refusal = { ok: false; error: string };
type Parsed<T> = { ok: true; value: T } | Refusal;

const refuse = (error: string): Refusal => ({ ok: false, error });
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

const RANGES: [keyof TextLayer & string, number, number][] = [
  ["x", 0, 100],
  ["y", 0, 100],
  ["size", 24, 220],
  ["rotation", -45, 45],
  ["opacity", 10, 100],
  ["tracking", -8, 20],
];

const CHOICES: [keyof TextLayer & string, readonly string[]][] = [
  ["font", ["grotesk", "mono", "serif", "sans"]],
  ["align", ["left", "center", "right"]],
];

function orList(values: readonly string[]): string {
  const q = values.map((v) => `"${v}"`);
  return `${q.slice(0, -1).join(", ")} or ${q[q.length - 1]}`;
}

/** A new layer from an assistant's layer object, or the refusal naming the value at fault. */
export function parseLayer(raw: unknown, label: string, frame: Frame): Parsed<TextLayer> {
  if (!isObject(raw)) return refuse(`${label}: a layer must be an object.`);
  if (typeof raw.text !== "string") return refuse(`${label}: missing \`text\`.`);
  let fields: Partial<TextLayer> = {};
  if (raw.preset !== undefined) {
    const preset = overlayPresets.find((p) => p.id === raw.preset);
    if (!preset) return refuse(`${label}.preset must be one of ${orList(overlayPresets.map((p) => p.id))}.`);
    fields = { ...preset.fields };
  }
  for (const [key, lo, hi] of RANGES) {
    const v = raw[key];
    if (v === undefined) continue;
    if (!isNumber(v) || v < lo || v > hi) return refuse(`${label}.${key} must be a number from ${lo} to ${hi}.`);
    (fields as Record<string, unknown>)[key] = v;
  }
  if (raw.color !== undefined) {
    if (typeof raw.color !== "string" || !/^#[0-9a-fA-F]{6}$/.test(raw.color)) return refuse(`${label}.color must be "#RRGGBB".`);
    fields.color = raw.color.toUpperCase();
  }
  for (const [key, values] of CHOICES) {
    const v = raw[key];
    if (v === undefined) continue;
    if (typeof v !== "string" || !values.includes(v)) return refuse(`${label}.${key} must be ${orList(values)}.`);
    (fields as Record<string, unknown>)[key] = v;
  }
  if (raw.weight !== undefined) {
    if (raw.weight !== 400 && raw.weight !== 500 && raw.weight !== 700) return refuse(`${label}.weight must be 400, 500 or 700.`);
    fields.weight = raw.weight;
  }
  for (const key of ["shadow", "stroke", "box"] as const) if (typeof raw[key] === "boolean") fields[key] = raw[key];

  const layer = newTextLayer(raw.text, fields);
  if (raw.wrap !== false) {
    if (raw.size === undefined && !layer.text.includes("\n")) layer.size = fittedSize(layer.text, layer.size, frame);
    layer.text = wrapText(layer.text, layer.size, frame);
  }
  return { ok: true, value: layer };
}

/** New variants from an assistant's list, or the refusal naming the value at fault. */
export function parseVariants(raw: unknown, label: string, frame: Frame): Parsed<TextVariant[]> {
  if (!Array.isArray(raw)) return refuse(`${label}: \`variants\` must be a list.`);
  const out: TextVariant[] = [];
  for (let i = 0; i < raw.length; i++) {
    const item: unknown = raw[i];
    let layersRaw: unknown[];
    if (isObject(item) && Array.isArray(item.layers)) layersRaw = item.layers;
    else if (isObject(item) && typeof item.text === "string") layersRaw = [item];
    else return refuse(`${label}[${i}]: give \`layers\` (or \`text\` for one layer).`);
    const layers: TextLayer[] = [];
    for (let j = 0; j < layersRaw.length; j++) {
      const l = parseLayer(layersRaw[j], `${label}[${i}].layers[${j}]`, frame);
      if (!l.ok) return l;
      layers.push(l.value);
    }
    const variant = newVariant(i + 1, layers);
    const name = isObject(item) && typeof item.name === "string" ? item.name.trim() : "";
    if (name) variant.name = name;
    out.push(variant);
  }
  return { ok: true, value: out };
}

