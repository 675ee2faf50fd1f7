// Whole-project tools: the checks a render should pass (lint_project), and
// recipes, the project's setup as data that an assistant can write and apply.
import { fs, invoke } from "../../platform";
import { FIT, parseLayer, referenceWidth } from "../../overlay/presets";
import { musicSpans } from "../../plan/plan";
import { CAPTION_PRESETS, CAPTION_Y_BY_POSITION, defaultSettings } from "../../project/defaults";
import { combinationCount, currentTake, fileName } from "../../project/derive";
import { newId } from "../../project/ids";
import { thumbnailPath } from "../../project/thumbnails";
import type { AudioGroup, CaptionSettings, Clip, ClipInfo, Section, Settings, Sound, TextVariant } from "../../project/types";
import { TRANSITION_KINDS } from "../../project/types";
import { argChoice, argNumber, refuse, type Args } from "../args";
import type { WindowTool } from "../bridge";
import type { AgentWindow } from "../window";
import { frameOf, groupFields, newGroupOver, variantsOrRefuse } from "./looks";
import { clipSecs } from "./projects";
import { estimateRender, STRENGTHS } from "./render";
import { soundFromPath } from "./sounds";

type Tool = WindowTool<AgentWindow>;

export type LintIssue = { rule: string; severity: "error" | "warn" | "info"; message: string; target?: string };

const obj = (v: unknown): Args | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Args) : null);
const oneDecimal = (n: number) => (Math.round(n * 10) / 10).toFixed(1);
const has = (o: Args, k: string) => Object.prototype.hasOwnProperty.call(o, k);

/** Same-trim words with text, as the caption and lint checks read them. */
const spokenWords = (c: Clip) => (c.captions?.words ?? []).filter((w) => w.text.trim().length > 0);

async function exists(path: string): Promise<boolean> {
  try {
    return await fs.exists(path);
  } catch {
    // A check that cannot run must not block a render.
    return true;
  }
}

/** Everything in the open project that a render should pass, in the order the assistant reads it. */
export async function lintProject(w: AgentWindow): Promise<LintIssue[]> {
  const { sections, settings } = w.model.getState();
  const captions = settings.captions;
  const issues: LintIssue[] = [];
  const add = (rule: string, severity: LintIssue["severity"], message: string, target?: string) =>
    issues.push(target === undefined ? { rule, severity, message } : { rule, severity, message, target });

  const videos = combinationCount(sections);
  if (videos === 0) add("empty_section", "error", "Every section needs at least one clip.");
  if (captions.enabled && w.captionsPending > 0)
    add("captions_pending", "error", `${w.captionsPending} clips are still being transcribed for captions.`);

  const paths: string[] = [];
  const note = (p: string) => {
    if (p && !paths.includes(p)) paths.push(p);
  };
  for (const s of sections) for (const c of s.clips) note(c.path);
  for (const s of sections) for (const snd of s.sounds ?? []) for (const take of snd.takes) note(take.path);
  for (const g of settings.audio_groups) for (const t of g.tracks) note(t);
  const found = await Promise.all(paths.map(exists));
  paths.forEach((p, i) => {
    if (!found[i]) add("missing_file", "error", `File not found: ${p}`, p);
  });

  for (const c of sections[0]?.clips ?? []) {
    if (c.captions?.off) continue;
    const start = c.trim_start_secs ?? 0;
    const first = spokenWords(c).find((word) => word.start >= start - 0.05);
    if (first && first.start - start > 1)
      add("slow_hook", "warn", `${c.display_name}: ${oneDecimal(first.start - start)} s before the first word in the first section.`, c.id);
  }

  for (const s of sections)
    for (const c of s.clips) {
      const start = c.trim_start_secs ?? 0;
      const end = c.trim_end_secs ?? c.info?.duration_secs ?? Infinity;
      const inside = spokenWords(c).filter((word) => word.start >= start && word.end <= end);
      for (let i = 1; i < inside.length; i++) {
        const gap = inside[i].start - inside[i - 1].end;
        if (gap > 1.5) {
          add("dead_air", "warn", `${c.display_name}: ${oneDecimal(gap)} s pause at ${oneDecimal(inside[i - 1].end)} s.`, c.id);
          break;
        }
      }
    }

  const R = referenceWidth(frameOf(settings));
  const layerChecks = (name: string, variants: TextVariant[] | undefined, target: string) => {
    for (const v of variants ?? [])
      for (const l of v.layers) {
        const where = `${name} · ${v.name}`;
        if (captions.enabled && Math.abs(l.y - captions.y) < 9)
          add("overlay_vs_captions", "error", `${where}: text at ${l.y}% sits on the captions (${captions.y}%).`, target);
        const lines = l.text.split("\n");
        const longest = Math.max(...lines.map((line) => line.length));
        if (longest * l.size * FIT.charWidth > FIT.tooWide * R)
          add(
            "overlay_too_wide",
            "error",
            `${where}: "${lines[0].slice(0, 40)}" is wider than the frame; break it into lines or make it smaller.`,
            target,
          );
        if (l.y > 82 || (l.x > 88 && l.align !== "right"))
          add("platform_ui_zone", "warn", `${where}: text at ${l.x}% / ${l.y}% is under TikTok / Reels buttons.`, target);
      }
  };
  for (const s of sections) {
    layerChecks(`section ${s.name}`, s.text_variants, s.id);
    for (const c of s.clips) layerChecks(c.display_name, c.text_variants, c.id);
  }
  if (captions.enabled && captions.y > 82)
    add("platform_ui_zone", "warn", `Captions at ${captions.y}% are under TikTok / Reels buttons.`);

  for (const span of musicSpans(settings.audio_groups, sections)) {
    const g = span.group;
    if (g.music_volume > 50 && !g.duck)
      add("music_over_speech", "warn", `${g.name}: music at ${g.music_volume}% without ducking may cover speech.`, g.id);
  }

  for (const s of sections)
    for (const snd of s.sounds ?? []) {
      let cut = 0;
      let missing = 0;
      const withClips = snd.only_clip_id ? s.clips.filter((c) => c.id === snd.only_clip_id) : s.clips;
      for (const c of withClips) {
        const L = clipSecs(c);
        if (L === null) continue;
        if (snd.offset_secs >= L - 0.05) missing++;
        else if (snd.offset_secs + snd.duration_secs > L + 0.01) cut++;
      }
      if (cut || missing)
        add(
          "sound_cut",
          "info",
          `${snd.name} in ${s.name} is cut short in ${cut} and doesn't play in ${missing} clip(s) shorter than it.`,
          snd.id,
        );
    }

  if (videos > 200) add("too_many", "warn", `${videos} videos: check the user wants that many.`);
  const est = await estimateRender(w);
  if (est.secs_per_video.max > 60) add("long_video", "info", `The longest video runs about ${est.secs_per_video.max} s.`);
  if (est.missing.includes("No output folder: pass output_dir to generate."))
    add("no_output_dir", "info", "No output folder yet: pass output_dir to generate.");
  return issues;
}

const exportVariants = (vs: TextVariant[]) =>
  vs.map((v) => ({
    name: v.name,
    layers: v.layers.map((l) => {
      const { id: _id, system_font: _font, ...rest } = l;
      return rest;
    }),
  }));

/**
 * A clip's trims as a recipe gives them: both null for the whole file. A part
 * needs both ends in seconds, so a clip trimmed at one end only is written with
 * the file's own start or end at the other.
 */
function recipeBounds(c: Clip): { start: number | null; end: number | null } {
  const start = c.trim_start_secs ?? null;
  const end = c.trim_end_secs ?? null;
  if (start === null && end === null) return { start, end };
  const length = c.info?.duration_secs;
  return { start: start ?? 0, end: end ?? (length !== undefined && length > 0 ? length : null) };
}

/** The open project's setup as a recipe that `apply_recipe` rebuilds. */
export function exportRecipe(w: AgentWindow) {
  const { sections, settings, projectName } = w.model.getState();
  const sectionName = (id: string) => sections.find((s) => s.id === id)?.name ?? id;
  return {
    version: 1,
    name: projectName,
    output: {
      size: `${settings.target_width}x${settings.target_height}`,
      dir: settings.output_dir || null,
      naming: settings.naming_pattern,
      scale_mode: settings.scale_mode,
    },
    sections: sections.map((s) => ({
      name: s.name,
      clips: s.clips.map((c) => ({
        path: c.path,
        ...recipeBounds(c),
        name: c.display_name,
        ...(c.text_variants?.length ? { variants: exportVariants(c.text_variants) } : {}),
        ...(c.text_mode === "shuffle" ? { text_mode: "shuffle" } : {}),
      })),
      ...(s.text_variants?.length ? { section_overlays: exportVariants(s.text_variants) } : {}),
      ...(s.text_mode === "shuffle" ? { text_mode: "shuffle" } : {}),
      ...(s.clip_volume !== undefined && s.clip_volume !== null && s.clip_volume !== 100 ? { clip_volume: s.clip_volume } : {}),
      exit: s.exit_transition ?? null,
      sounds: (s.sounds ?? [])
        .filter((snd) => currentTake(snd))
        .map((snd) => ({
          path: currentTake(snd)!.path,
          name: snd.name,
          offset: snd.offset_secs,
          in: snd.in_secs,
          duration: snd.duration_secs,
          volume: snd.volume,
          music_volume: snd.music_volume,
          clip_volume: snd.clip_volume,
        })),
    })),
    music: settings.audio_groups.map((g) => ({
      name: g.name,
      from: sectionName(g.first_section_id),
      to: sectionName(g.last_section_id),
      tracks: g.tracks,
      mode: g.mode,
      music_volume: g.music_volume,
      clip_volume: g.clip_volume,
      duck: g.duck,
      random_start: g.random_start,
      fade_in: g.fade_in,
      fade_out: g.fade_out,
      loop: g.loop,
    })),
    captions: {
      enabled: settings.captions.enabled,
      preset: settings.captions.preset,
      position: settings.captions.position,
      chunking: settings.captions.chunking,
      uppercase: settings.captions.uppercase,
    },
    uniqueness: {
      enabled: settings.uniqueness.enabled,
      strength: settings.uniqueness.strength,
      random_transitions:
        settings.transitions.mode === "random" ? { list: settings.transitions.list, duration: settings.transitions.duration } : null,
    },
  };
}

const PRESETS = ["pop", "clean", "boxed", "karaoke", "punch"] as const;
const POSITIONS = ["top", "middle", "bottom"] as const;
const CHUNKING = ["one", "three", "sentence"] as const;
const DURATIONS = ["short", "medium", "long"] as const;

/** A caption preset's look over the style: font, weight, colours, capitals, outline, shadow, no system font. */
export const withCaptionPreset = (c: CaptionSettings, preset: CaptionSettings["preset"]): CaptionSettings => ({
  ...c,
  ...CAPTION_PRESETS[preset],
  preset,
  system_font: null,
});

async function recipeClip(raw: Args, label: string, dryRun: boolean): Promise<Clip> {
  if (typeof raw.path !== "string") refuse(`${label}: missing \`path\`.`);
  const path = raw.path as string;
  const name = typeof raw.name === "string" && raw.name.trim() ? raw.name : fileName(path);
  const start = typeof raw.start === "number" && Number.isFinite(raw.start) ? raw.start : null;
  const end = typeof raw.end === "number" && Number.isFinite(raw.end) ? raw.end : null;
  const clip: Clip = { id: newId.agentClip(), path, display_name: name };
  if (dryRun) {
    if (start !== null) clip.trim_start_secs = start;
    if (end !== null) clip.trim_end_secs = end;
    return clip;
  }
  const info = await invoke<ClipInfo>("get_clip_info", { path });
  clip.info = info;
  if (start !== null && start > 0.05) clip.trim_start_secs = start;
  if (end !== null && end < info.duration_secs - 0.05) clip.trim_end_secs = end;
  try {
    clip.thumbnail = await invoke<string>("generate_thumbnail", {
      videoPath: path,
      outputPath: thumbnailPath(clip.id),
      ...(clip.trim_start_secs !== undefined ? { atSecs: clip.trim_start_secs } : {}),
    });
  } catch (err) {
    console.warn("Failed to make thumbnail:", err);
  }
  return clip;
}

/** The project a recipe makes, every value checked and every clip probed; nothing is changed yet. */
export async function buildFromRecipe(w: AgentWindow, recipe: Args, mode: "merge" | "replace", dryRun: boolean) {
  const current = w.model.getState();
  let settings: Settings;
  if (mode === "replace") {
    const fresh = defaultSettings();
    settings = {
      ...fresh,
      output_dir: current.settings.output_dir,
      captions: { ...fresh.captions, model: current.settings.captions.model },
    };
  } else {
    settings = structuredClone(current.settings);
  }

  const output = obj(recipe.output);
  if (output) {
    if (has(output, "size")) {
      const m = typeof output.size === "string" ? /^(\d{3,4})x(\d{3,4})$/.exec(output.size) : null;
      if (!m) refuse('`output.size` must look like "1080x1920".');
      settings.target_width = Number(m![1]);
      settings.target_height = Number(m![2]);
    }
    if (typeof output.dir === "string") settings.output_dir = output.dir;
    if (has(output, "naming")) {
      if (typeof output.naming !== "string" || !output.naming.includes("{index}")) refuse("`output.naming` must include {index}.");
      settings.naming_pattern = output.naming as string;
      settings.naming_mode = "template";
    }
    if (output.scale_mode === "fit" || output.scale_mode === "cover") settings.scale_mode = output.scale_mode;
  }
  const frame = frameOf(settings);

  if (!Array.isArray(recipe.sections)) refuse("`recipe.sections` must be a list.");
  const sections: Section[] = mode === "merge" ? structuredClone(current.sections) : [];
  const byName = (list: Section[], name: string) => list.find((s) => s.name.trim().toLowerCase() === name.trim().toLowerCase());
  for (const [i, item] of (recipe.sections as unknown[]).entries()) {
    const label = `sections[${i}]`;
    const raw = obj(item) ?? {};
    if (typeof raw.name !== "string" || !raw.name.trim()) refuse(`${label}: missing \`name\`.`);
    let section = byName(sections, raw.name as string);
    if (!section) {
      section = { id: newId.agentSection(), name: (raw.name as string).trim(), clips: [] };
      sections.push(section);
    }
    const overlays = obj(raw.overlays);
    const clips = Array.isArray(raw.clips) ? raw.clips : [];
    for (const [j, rawClip] of clips.entries()) {
      const c = obj(rawClip) ?? {};
      const clipLabel = `${label}.clips[${j}]`;
      const clip = await recipeClip(c, clipLabel, dryRun);
      if (has(c, "variants")) clip.text_variants = variantsOrRefuse(c.variants, `${clipLabel}.variants`, frame);
      const perClip = overlays?.per_clip;
      const text = Array.isArray(perClip) ? perClip[j] : perClip ? (c.overlay ?? c.text) : c.overlay;
      if (typeof text === "string" && text.length > 0) {
        const { place: _place, ...fields } = obj(overlays?.layer) ?? {};
        const layer = parseLayer(
          { ...fields, preset: overlays?.preset ?? "hook_top", text, ...(typeof c.overlay_y === "number" ? { y: c.overlay_y } : {}) },
          `${label}.overlays`,
          frame,
        );
        const value = layer.ok ? layer.value : refuse(layer.error);
        clip.text_variants = [{ id: newId.variant(), name: "Hook text", layers: [value] }];
      }
      if (c.text_mode === "shuffle") clip.text_mode = "shuffle";
      section.clips = [...section.clips, clip];
    }
    if (has(raw, "section_overlays")) section.text_variants = variantsOrRefuse(raw.section_overlays, `${label}.section_overlays`, frame);
    if (raw.text_mode) section.text_mode = argChoice(raw.text_mode, `${label}.text_mode`, ["multiply", "shuffle"] as const);
    if (raw.clip_volume !== undefined && raw.clip_volume !== null)
      section.clip_volume = argNumber(raw.clip_volume, `${label}.clip_volume`, 0, 200);
    if (has(raw, "exit")) {
      const exit = obj(raw.exit);
      if (!exit || exit.kind === "cut") section.exit_transition = null;
      else {
        const kind = argChoice(exit.kind, `${label}.exit.kind`, TRANSITION_KINDS);
        const secs = typeof exit.secs === "number" && Number.isFinite(exit.secs) ? exit.secs : 0.33;
        section.exit_transition = { kind, secs: Math.round(Math.min(1, Math.max(0.1, secs)) * 100) / 100 };
      }
    }
    const sounds = Array.isArray(raw.sounds) ? raw.sounds : [];
    if (sounds.length && !dryRun) {
      const made: Sound[] = [];
      for (const s of sounds) made.push(await soundFromPath(obj(s) ?? {}, section, sections));
      section.sounds = mode === "replace" ? made : [...(section.sounds ?? []), ...made];
    }
  }

  if (Array.isArray(recipe.music)) {
    const groups: AudioGroup[] = mode === "merge" ? [...settings.audio_groups] : [];
    for (const [k, item] of (recipe.music as unknown[]).entries()) {
      const raw = obj(item) ?? {};
      const find = (key: "from" | "to") => {
        const name = typeof raw[key] === "string" ? (raw[key] as string) : "";
        return byName(sections, name) ?? refuse(`music[${k}].${key}: no section "${name}".`);
      };
      const from = find("from");
      const to = find("to");
      groups.push(newGroupOver(groups, from, to, groupFields(raw, `music[${k}]`)));
    }
    settings.audio_groups = groups;
  } else if (mode === "replace") settings.audio_groups = [];

  const captions = obj(recipe.captions);
  if (captions) {
    let c = settings.captions;
    if (has(captions, "preset")) c = withCaptionPreset(c, argChoice(captions.preset, "captions.preset", PRESETS));
    if (has(captions, "position")) {
      const position = argChoice(captions.position, "captions.position", POSITIONS);
      c = { ...c, position, x: 50, y: CAPTION_Y_BY_POSITION[position] };
    }
    if (has(captions, "chunking")) c = { ...c, chunking: argChoice(captions.chunking, "captions.chunking", CHUNKING) };
    if (typeof captions.uppercase === "boolean") c = { ...c, uppercase: captions.uppercase };
    const on = has(captions, "on") ? captions.on : captions.enabled;
    if (on === true) {
      if (!w.captionsReady)
        refuse("Captions need the speech model: call captions_setup first, or leave captions off in the recipe.");
      c = { ...c, enabled: true };
    } else if (on === false) c = { ...c, enabled: false };
    settings.captions = c;
  }

  const uniqueness = obj(recipe.uniqueness);
  if (uniqueness) {
    const u = { ...settings.uniqueness };
    if (typeof uniqueness.enabled === "boolean") u.enabled = uniqueness.enabled;
    if (has(uniqueness, "strength")) {
      const strength = argChoice(uniqueness.strength, "uniqueness.strength", ["light", "medium", "strong"] as const);
      u.strength = strength;
      u.custom = false;
      u.crop = { ...u.crop, max_zoom_pct: STRENGTHS[strength].zoom };
      u.pitch = { ...u.pitch, range_semitones: STRENGTHS[strength].pitch };
    }
    settings.uniqueness = u;
    const random = obj(uniqueness.random_transitions);
    if (random) {
      const t = { ...settings.transitions, mode: "random" as const };
      if (Array.isArray(random.list))
        t.list = random.list.map((k, i) => argChoice(k, `uniqueness.random_transitions.list[${i}]`, TRANSITION_KINDS));
      if (has(random, "duration")) t.duration = argChoice(random.duration, "uniqueness.random_transitions.duration", DURATIONS);
      settings.transitions = t;
    } else if (uniqueness.random_transitions === null) settings.transitions = { ...settings.transitions, mode: "same" };
  }

  const name = typeof recipe.name === "string" && recipe.name.trim() ? recipe.name.trim() : current.projectName;
  return { name, sections, settings, videos: combinationCount(sections) };
}

export const checkTools: Record<string, Tool> = {
    async lint_project(_, ctx) {
      ctx.requireBoard();
      const issues = await lintProject(ctx.h());
      return { ok: !issues.some((i) => i.severity === "error"), issues };
    },

    export_recipe(_, ctx) {
      ctx.requireBoard();
      return exportRecipe(ctx.h());
    },

    async apply_recipe(args, ctx) {
      ctx.requireBoard();
      ctx.requireIdle();
      const recipe = obj(args.recipe) ?? refuse("Missing `recipe`.");
      const mode = args.mode === "merge" ? "merge" : "replace";
      const dryRun = args.dry_run === true;
      const w = ctx.h();
      const built = await buildFromRecipe(w, recipe, mode, dryRun);
      if (dryRun)
        return {
          dry_run: true,
          videos: built.videos,
          sections: built.sections.map((s) => ({
            name: s.name,
            clips: s.clips.map((c) => ({
              name: c.display_name,
              start: c.trim_start_secs ?? 0,
              end: c.trim_end_secs ?? null,
              overlays: (c.text_variants ?? []).map((v) => v.layers.map((l) => l.text).join(" / ")),
            })),
            exit: s.exit_transition ?? null,
          })),
          music: built.settings.audio_groups.map((g) => g.name),
          note: "Nothing changed. Sounds and voiceovers are made and placed only when the recipe is applied.",
        };
      return ctx.mutate(
        async () => {
          ctx.h().applyProjectFile({ name: built.name, sections: built.sections, settings: built.settings });
          await ctx.settle();
          const now = ctx.h();
          return {
            applied: true,
            mode,
            videos: combinationCount(now.model.getState().sections),
            lint: await lintProject(now),
          };
        },
        () => ({ key: "agentLog.recipe", vars: { count: built.videos } }),
      );
    },
};
