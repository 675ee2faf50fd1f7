// Window-side tools that look at, estimate and drive rendering, and set the
// sections' levels, transitions and Uniqueness.
import { buildGenerateConfig, noPictures } from "../../generation/job";
import { isScratchFolder } from "../../generation/scratch";
import { fileName } from "../../project/derive";
import { invoke } from "../../platform";
import { planForSettings } from "../../plan/plan";
import type { PlannedCombination } from "../../plan/records";
import { combinationCount } from "../../project/derive";
import type { Section } from "../../project/types";
import { TRANSITION_KINDS, type Settings, type Strength, type TransitionKind } from "../../project/types";
import { argChoice, argNumber, argString, findSection, given, refuse } from "../args";
import type { WindowTool } from "../bridge";
import { confirmToken } from "../hash";
import type { AgentWindow } from "../window";
import { changing, clipSecs } from "./projects";

type Tool = WindowTool<AgentWindow>;

const NO_CLIPS = "Every section needs at least one clip.";
const NO_INDEX = "The naming pattern needs {index}.";
const NO_FOLDER = "No output folder: pass output_dir to generate.";

const oneDecimal = (n: number) => Math.round(n * 10) / 10;

/** Whether a folder is the scratch folder of demo renders, which demo content alone may use. */
type Scratch = (dir: string) => boolean;

/**
 * Asks natively which of `dirs` are the scratch folder, so that the decision after
 * it runs on one state; a folder it was not asked about counts as the scratch folder.
 */
async function scratchAmong(w: AgentWindow, dirs: string[]): Promise<Scratch> {
  if (w.isDemoContent) return () => false;
  const found = new Map<string, boolean>();
  for (const dir of dirs) if (dir && !found.has(dir)) found.set(dir, await isScratchFolder(dir, w.tempOutputDir));
  return (dir) => found.get(dir) ?? true;
}

/** What a render of the open project would make, and what still stands in its way. */
export async function estimateRender(w: AgentWindow) {
  return estimateWith(w, await scratchAmong(w, [w.model.getState().settings.output_dir]));
}

function estimateWith(w: AgentWindow, scratch: Scratch) {
  const { sections, settings } = w.model.getState();
  const videos = combinationCount(sections);
  let min = 0;
  let avg = 0;
  let max = 0;
  for (const s of sections) {
    const lengths = s.clips.map(clipSecs).filter((n): n is number => n !== null);
    if (!lengths.length) continue;
    min += Math.min(...lengths);
    max += Math.max(...lengths);
    avg += lengths.reduce((a, b) => a + b, 0) / lengths.length;
  }
  const missing: string[] = [];
  if (videos === 0) missing.push(NO_CLIPS);
  if (!settings.naming_pattern.includes("{index}")) missing.push(NO_INDEX);
  const dir = settings.output_dir;
  if (!dir || (!w.isDemoContent && scratch(dir))) missing.push(NO_FOLDER);
  if (settings.captions.enabled && w.captionsPending > 0)
    missing.push(`Captions are still being transcribed (${w.captionsPending} left); estimate again shortly.`);
  return {
    videos,
    secs_per_video: { min: oneDecimal(min), avg: oneDecimal(avg), max: oneDecimal(max) },
    total_secs: Math.round(avg * videos),
    output_dir: dir || null,
    missing,
    confirm_token: confirmToken(w.model.projectFile(), videos),
  };
}

const two = (n: number) => Math.round(n * 100) / 100;

/** Where each section starts in a planned video, and its length, with the cuts' overlaps. */
export function sectionTimes(sections: readonly Section[], combo: PlannedCombination) {
  let t = 0;
  let prev = 0;
  const starts = sections.map((s, i) => {
    const clip = s.clips[combo.slots[i]?.clip_idx ?? 0];
    const L = (clip && clipSecs(clip)) ?? 0;
    if (i > 0) t -= Math.min(combo.transition_secs[i - 1] ?? 0, 0.45 * prev, 0.45 * L);
    const start = two(t);
    t += L;
    prev = L;
    return { section: s.name, start };
  });
  return { section_starts: starts, secs: two(t) };
}

const PLAN_EMPTY = "Every section needs at least one clip.";

export const STRENGTHS: Record<Strength, { zoom: number; pitch: number }> = {
  light: { zoom: 2, pitch: 0.3 },
  medium: { zoom: 5, pitch: 0.8 },
  strong: { zoom: 9, pitch: 1.5 },
};

const obj = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;

export const renderTools: Record<string, Tool> = {
  async estimate(_, ctx) {
    ctx.requireBoard();
    return estimateRender(ctx.h());
  },

  async generate(args, ctx) {
    const given = argString(args, "output_dir");
    const asked = ctx.h();
    const scratch = await scratchAmong(asked, [asked.model.getState().settings.output_dir, given]);
    // From here on one state: nothing below waits until the render starts.
    ctx.requireBoard();
    ctx.requireIdle();
    const w = ctx.h();
    const est = estimateWith(w, scratch);
    const token = argString(args, "confirm_token", true);
    if (token !== est.confirm_token)
      refuse("The project changed since that estimate (or the token is wrong). Call estimate again and confirm with the user.");
    const others = est.missing.filter((m) => m !== NO_FOLDER);
    if (others.length) refuse(others.join(" "));
    const settings = w.model.getState().settings;
    const dir = given || settings.output_dir;
    if (!dir || (!w.isDemoContent && scratch(dir))) refuse("No output folder: pass output_dir.");
    let next: Settings = settings;
    if (dir !== settings.output_dir) {
      w.model.setSettings((s) => ({ ...s, output_dir: dir }));
      next = { ...settings, output_dir: dir };
    }
    void w.startRender(next).catch((err) => console.warn("The assistant's render failed to start:", err));
    await ctx.settle();
    return { started: true, videos: est.videos, output_dir: dir };
  },

  job_status(_, ctx) {
    const g = ctx.h().generation;
    const r = g.result;
    return {
      status: g.status,
      progress: g.progress,
      error: g.error,
      result: r
        ? {
            rendered: r.total_generated,
            combinations: r.total_combinations,
            failed: r.failed_count,
            cancelled: r.cancelled,
            output_dir: r.output_dir,
            errors: r.errors.slice(0, 5),
            files: r.records.slice(0, 100).map((rec) => rec.filepath),
          }
        : null,
    };
  },

  async cancel_render(_, ctx) {
    if (ctx.h().generation.status !== "generating") refuse("No render is running.");
    await invoke("cancel_generation");
    return { cancelling: true };
  },

  list_combinations(args, ctx) {
    ctx.requireBoard();
    const { sections, settings } = ctx.h().model.getState();
    const plan = planForSettings(sections, settings);
    const offset = typeof args.offset === "number" && Number.isFinite(args.offset) ? Math.max(0, Math.floor(args.offset)) : 0;
    const limit =
      typeof args.limit === "number" && Number.isFinite(args.limit) ? Math.min(100, Math.max(1, Math.floor(args.limit))) : 20;
    return {
      total: plan.length,
      combinations: plan.slice(offset, offset + limit).map((combo, k) => ({
        index: offset + k,
        slots: combo.slots.map((slot, i) => {
          const s = sections[i];
          const clip = s.clips[slot.clip_idx];
          const out: Record<string, unknown> = {
            section: s.name,
            clip: clip?.display_name ?? null,
            variant: slot.variant_idx !== null ? (clip?.text_variants?.[slot.variant_idx]?.name ?? null) : null,
            section_variant: slot.section_variant_idx !== null ? (s.text_variants?.[slot.section_variant_idx]?.name ?? null) : null,
          };
          if (slot.treatment.mirror) out.mirrored = true;
          if (slot.treatment.zoom) out.zoom_pct = Math.round((slot.treatment.zoom.to * 100 - 100) * 10) / 10;
          if (slot.treatment.pitch_semitones !== 0) out.pitch = slot.treatment.pitch_semitones;
          return out;
        }),
        transitions: combo.transitions,
        music: combo.music.map((m) => fileName(m.track)),
        ...sectionTimes(sections, combo),
      })),
    };
  },

  async render_one(args, ctx) {
    ctx.requireBoard();
    ctx.requireIdle();
    const w = ctx.h();
    const { sections, settings } = w.model.getState();
    const plan = planForSettings(sections, settings);
    if (!plan.length) refuse(PLAN_EMPTY);
    const index = typeof args.combination === "number" ? args.combination : 0;
    if (!Number.isInteger(index) || index < 0 || index >= plan.length) refuse(`combination must be 0–${plan.length - 1}.`);
    const scale = typeof args.scale === "number" && Number.isFinite(args.scale) ? Math.min(1, Math.max(0.2, args.scale)) : 0.5;
    const side = (n: number) => Math.max(2, Math.round((n * scale) / 2) * 2);
    const width = side(settings.target_width);
    const height = side(settings.target_height);
    const sized = { ...settings, target_width: width, target_height: height, thumbnail_path: null };
    const config = await buildGenerateConfig(sections, sized, w.pictures ?? noPictures);
    config.plan = [config.plan![index]];
    const path = await invoke<string>("render_preview", { config });
    return { path, combination: index, width, height, ...sectionTimes(sections, plan[index]) };
  },

  set_section: (args, ctx) => {
    const s = findSection(changing(ctx), args.section);
    const level = given(args, "clip_volume") ? argNumber(args.clip_volume, "clip_volume", 0, 200) : undefined;
    const mode = given(args, "text_mode") ? argChoice(args.text_mode, "text_mode", ["multiply", "shuffle"] as const) : undefined;
    return ctx.mutate(
      () => {
        const m = ctx.h().model;
        if (level !== undefined) m.setSectionClipVolume(s.id, level);
        if (mode !== undefined) m.setSectionTextMode(s.id, mode);
        return { name: s.name };
      },
      () => ({ key: "agentLog.setSection", vars: { name: s.name } }),
    );
  },

  set_transition: (args, ctx) => {
    const all = changing(ctx);
    const kind = argChoice(args.kind, "kind", TRANSITION_KINDS);
    const secs = given(args, "secs") ? Math.round(argNumber(args.secs, "secs", 0.1, 1) * 100) / 100 : 0.33;
    const every = args.all === true;
    const section = every ? null : findSection(all, args.section);
    return ctx.mutate(
      () => {
        const m = ctx.h().model;
        const tr = kind === "cut" ? null : { kind, secs };
        if (every) {
          if (tr) m.setEveryExit(tr);
          else m.setSections((ss) => ss.map((s) => ({ ...s, exit_transition: null })));
        } else {
          m.setSectionExit(section!.id, tr);
        }
        const st = m.getState().settings;
        const paused = st.uniqueness.enabled && st.transitions.mode === "random";
        return {
          kind,
          note: paused
            ? "Uniqueness is picking random transitions right now, so per-cut transitions are paused until Random transitions is off."
            : null,
        };
      },
      () => ({ key: "agentLog.transition", vars: { kind } }),
    );
  },

  set_uniqueness: (args, ctx) => {
    changing(ctx);
    const strength = given(args, "strength")
      ? argChoice(args.strength, "strength", ["light", "medium", "strong"] as const)
      : undefined;
    const crop = obj(args.crop);
    const mirror = obj(args.mirror);
    const caption = obj(args.caption);
    const pitch = obj(args.pitch);
    if (crop && given(crop, "max_zoom_pct")) argNumber(crop.max_zoom_pct, "crop.max_zoom_pct", 1, 12);
    if (mirror && given(mirror, "share_pct")) argNumber(mirror.share_pct, "mirror.share_pct", 10, 90);
    if (pitch && given(pitch, "range_semitones")) argNumber(pitch.range_semitones, "pitch.range_semitones", 0.1, 2);
    const random = obj(args.random_transitions);
    let list: TransitionKind[] | undefined;
    let duration: "short" | "medium" | "long" | undefined;
    if (random) {
      if (Array.isArray(random.list))
        list = random.list.map((k, i) => argChoice(k, `random_transitions.list[${i}]`, TRANSITION_KINDS));
      if (given(random, "duration"))
        duration = argChoice(random.duration, "random_transitions.duration", ["short", "medium", "long"] as const);
    }
    return ctx.mutate(
      () => {
        const m = ctx.h().model;
        m.setSettings((s) => {
          const u = { ...s.uniqueness };
          if (typeof args.enabled === "boolean") u.enabled = args.enabled;
          if (strength) {
            u.strength = strength;
            u.custom = false;
            u.crop = { ...u.crop, max_zoom_pct: STRENGTHS[strength].zoom };
            u.pitch = { ...u.pitch, range_semitones: STRENGTHS[strength].pitch };
          }
          const take = <T extends object>(into: T, from: Record<string, unknown> | null, keys: [keyof T, string][]): T => {
            if (!from) return into;
            const next = { ...into };
            for (const [k, type] of keys) if (typeof from[k as string] === type) (next as Record<string, unknown>)[k as string] = from[k as string];
            return next;
          };
          u.crop = take(u.crop, crop, [["on", "boolean"], ["max_zoom_pct", "number"], ["slow_zoom", "boolean"]]);
          u.mirror = take(u.mirror, mirror, [["on", "boolean"], ["share_pct", "number"]]);
          u.caption = take(u.caption, caption, [["on", "boolean"], ["nudge", "boolean"]]);
          u.pitch = take(u.pitch, pitch, [["on", "boolean"], ["range_semitones", "number"]]);
          if ((crop && typeof crop.max_zoom_pct === "number") || (pitch && typeof pitch.range_semitones === "number"))
            u.custom = true;
          let transitions = s.transitions;
          if (args.random_transitions === null || args.random_transitions === false) transitions = { ...transitions, mode: "same" };
          else if (random)
            transitions = { ...transitions, mode: "random", ...(list ? { list } : {}), ...(duration ? { duration } : {}) };
          return { ...s, uniqueness: u, transitions };
        });
        return { enabled: m.getState().settings.uniqueness.enabled };
      },
      (r) => ({ key: r.enabled ? "agentLog.uniquenessOn" : "agentLog.uniqueness" }),
    );
  },

  reshuffle: (_, ctx) => {
    changing(ctx);
    return ctx.mutate(
      () => {
        const seed = 4096 + Math.floor(Math.random() * 61439);
        ctx.h().model.setSettings((s) => ({ ...s, uniqueness: { ...s.uniqueness, seed } }));
        return { seed };
      },
      () => ({ key: "agentLog.reshuffle" }),
    );
  },
};
