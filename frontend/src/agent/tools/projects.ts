// Window-side tools that read the project, move between projects and change
// the board's sections and clips.
import { invoke } from "../../platform";
import { combinationCount, fileName } from "../../project/derive";
import type { Clip, Section } from "../../project/types";
import { argClipVolume, argString, findClip, findSection, given, refuse } from "../args";
import type { ToolContext, WindowTool } from "../bridge";
import type { AgentWindow } from "../window";

type Ctx = ToolContext<AgentWindow>;
type Tool = WindowTool<AgentWindow>;

const names = (vs: readonly { name: string }[] | undefined) => (vs ?? []).map((v) => v.name);

/** Trimmed length: trim end (or the file length) minus trim start, at least 0; null without probe facts. */
export function clipSecs(c: Clip): number | null {
  const file = c.info?.duration_secs;
  if (file === undefined || file === null) return null;
  const end = c.trim_end_secs ?? file;
  return Math.max(0, end - (c.trim_start_secs ?? 0));
}

function clipSummary(section: Section, c: Clip) {
  const level = c.clip_volume ?? 100;
  const span = { start: c.trim_start_secs ?? 0, end: c.trim_end_secs ?? c.info?.duration_secs ?? null };
  const l = c.loudness as { start?: number; end?: number | null; lufs?: number | null } | undefined;
  const measured =
    l && typeof l.lufs === "number" && Math.abs((l.start ?? 0) - span.start) <= 0.01 && (l.end ?? null) === span.end
      ? l.lufs
      : null;
  const words = c.captions?.words.filter((w) => w.text.length > 0).length ?? 0;
  return {
    id: c.id,
    name: c.display_name,
    path: c.path,
    trim_start: c.trim_start_secs ?? null,
    trim_end: c.trim_end_secs ?? null,
    secs: clipSecs(c),
    file_secs: c.info?.duration_secs ?? null,
    size: c.info ? `${c.info.width}x${c.info.height}` : null,
    has_audio: c.info ? c.info.has_audio : null,
    text_variants: names(c.text_variants),
    text_mode: c.text_mode ?? "multiply",
    no_mirror: !!c.no_mirror,
    clip_volume: level,
    plays_at: Math.round(((section.clip_volume ?? 100) * level) / 100),
    loudness_lufs: measured,
    captions: c.captions?.off ? "off" : words > 0 ? `${words} words` : "not transcribed",
  };
}

function sectionSummary(s: Section, index: number) {
  return {
    id: s.id,
    name: s.name,
    index,
    clips: s.clips.map((c) => clipSummary(s, c)),
    text_variants: names(s.text_variants),
    text_mode: s.text_mode ?? "multiply",
    exit_transition: s.exit_transition ?? null,
    clip_volume: s.clip_volume ?? 100,
    sounds: (s.sounds ?? []).map((snd) => ({
      id: snd.id,
      name: snd.name,
      offset: snd.offset_secs,
      secs: snd.duration_secs,
      kind: snd.kind,
    })),
  };
}

export function stateSummary(ctx: Ctx, full = false) {
  const w = ctx.h();
  const { sections, settings, projectName } = w.model.getState();
  const board = w.screen === "board";
  const sectionName = (id: string) => sections.find((s) => s.id === id)?.name ?? id;
  const out: Record<string, unknown> = {
    screen: w.screen,
    project: board
      ? {
          id: w.projectId,
          name: projectName,
          demo: w.demoOpen && w.projectId === null,
          save_status: w.library.current ? w.library.status : null,
        }
      : null,
    combination_count: board ? combinationCount(sections) : 0,
    output: {
      width: settings.target_width,
      height: settings.target_height,
      dir: settings.output_dir || null,
      naming_pattern: settings.naming_pattern,
      scale_mode: settings.scale_mode,
    },
    sections: board ? sections.map(sectionSummary) : [],
    music: settings.audio_groups.map((g) => ({
      id: g.id,
      name: g.name,
      from: sectionName(g.first_section_id),
      to: sectionName(g.last_section_id),
      tracks: g.tracks,
      music_volume: g.music_volume,
      clip_volume: g.clip_volume,
      duck: g.duck,
    })),
    captions: {
      enabled: settings.captions.enabled,
      preset: settings.captions.preset,
      position: settings.captions.position,
      pending: w.captionsPending,
    },
    uniqueness: { enabled: settings.uniqueness.enabled, strength: settings.uniqueness.strength },
    transitions: settings.transitions,
    render: w.generation.status,
    undo_steps: ctx.undoSteps(),
  };
  if (full) {
    out.settings = settings;
    out.sections_full = sections;
  }
  return out;
}

const sections = (ctx: Ctx) => ctx.h().model.getState().sections;

/** The guards of a changing tool, before its lookups: a project on the board, no render. */
export function changing(ctx: Ctx) {
  ctx.requireBoard();
  ctx.requireIdle();
  return sections(ctx);
}

export const projectTools: Record<string, Tool> = {
  get_state: (args, ctx) => stateSummary(ctx, args.detail === "full"),

  async list_projects(_, ctx) {
    ctx.requireReady();
    await ctx.h().library.refresh().catch((err) => console.warn("Couldn't reload the projects:", err));
    await ctx.settle();
    const w = ctx.h();
    return {
      open: w.library.current?.id ?? null,
      projects: w.library.entries.map((e) => ({
        id: e.id,
        name: e.name,
        updated_at: e.updated_at,
        sections: e.section_count,
        clips: e.clip_count,
        videos: e.combination_count,
        unreadable: e.unreadable,
      })),
    };
  },

  async open_project(args, ctx) {
    ctx.requireReady();
    ctx.requireIdle();
    const id = argString(args, "id", true);
    await ctx.h().openProject(id);
    await ctx.settle();
    return stateSummary(ctx);
  },

  async new_project(args, ctx) {
    ctx.requireReady();
    ctx.requireIdle();
    const name = argString(args, "name");
    await ctx.h().newProject();
    await ctx.settle();
    if (name) {
      ctx.h().model.setProjectName(name);
      await ctx.settle();
    }
    return stateSummary(ctx);
  },

  async rename_project(args, ctx) {
    const name = argString(args, "name", true).trim();
    const id = argString(args, "id");
    const w = ctx.h();
    const openId = w.library.current?.id ?? null;
    const target = id || openId || refuse("No project is open; pass id.");
    if (target === openId && w.screen === "board") {
      w.model.setProjectName(name);
      await ctx.settle();
      await w.library.saveNow(true);
    } else {
      await w.library.rename(target, name);
    }
    return { id: target, name };
  },

  async duplicate_project(args, ctx) {
    const id = argString(args, "id", true);
    const lib = ctx.h().library;
    if (!lib.entries.some((e) => e.id === id)) refuse(`No project ${id}.`);
    const before = new Set(lib.entries.map((e) => e.id));
    await lib.duplicate(id);
    await ctx.settle();
    const made = ctx.h().library.entries.find((e) => !before.has(e.id)) ?? refuse(`No project ${id}.`);
    return { id: made.id, name: made.name };
  },

  async import_project(args, ctx) {
    // Like opening: not while the window is still starting.
    ctx.requireReady();
    ctx.requireIdle();
    const path = argString(args, "path", true);
    const { added, failed } = await ctx.h().library.importFiles([path]);
    if (failed.length || !added.length) refuse(`Couldn't read ${fileName(path)}: ${failed[0]?.error ?? ""}`);
    await ctx.h().openProject(added[0].id);
    await ctx.settle();
    return stateSummary(ctx);
  },

  async export_project(args, ctx) {
    ctx.requireBoard();
    const path = argString(args, "path", true);
    // Only project files: this must never overwrite another file of the user's.
    if (!/\.vcproj$/i.test(path)) refuse("Use a file name ending in .vcproj.");
    const w = ctx.h();
    await w.library.saveNow(true);
    await invoke("save_project", { path, project: w.model.projectFile() });
    return { path };
  },

  async save_project(_, ctx) {
    ctx.requireBoard();
    const saved = await ctx.h().library.saveNow(true);
    await ctx.settle();
    const lib = ctx.h().library;
    return { saved, status: lib.status, error: saved ? null : lib.lastError };
  },

  async undo(_, ctx) {
    await ctx.undo();
    return stateSummary(ctx);
  },
  async redo(_, ctx) {
    await ctx.redo();
    return stateSummary(ctx);
  },

  add_section: (args, ctx) => {
    changing(ctx);
    const name = argString(args, "name", true);
    return ctx.mutate(
      async () => {
        const m = ctx.h().model;
        const id = m.addSection(name);
        if (typeof args.index === "number" && Number.isFinite(args.index)) {
          await ctx.settle();
          const all = m.getState().sections;
          const count = all.length;
          // A negative index counts from the end; beyond the count is last.
          let at = Math.trunc(args.index);
          if (at < 0) at = Math.max(0, count + at);
          at = Math.min(at, count - 1);
          const moved = all.find((s) => s.id === id)!;
          const rest = all.filter((s) => s.id !== id);
          rest.splice(at, 0, moved);
          m.reorderSections(rest);
        }
        return { id, name };
      },
      (r) => ({ key: "agentLog.addSection", vars: { name: r.name } }),
    );
  },

  rename_section: (args, ctx) => {
    const s = findSection(changing(ctx), args.section);
    const name = argString(args, "name", true);
    return ctx.mutate(
      () => {
        ctx.h().model.renameSection(s.id, name);
        return { id: s.id, name };
      },
      () => ({ key: "agentLog.renameSection", vars: { name } }),
    );
  },

  remove_section: (args, ctx) => {
    const s = findSection(changing(ctx), args.section);
    return ctx.mutate(
      () => {
        ctx.h().model.removeSection(s.id);
        return { removed: s.id, name: s.name, clips_removed: s.clips.length };
      },
      () => ({ key: "agentLog.removeSection", vars: { name: s.name } }),
    );
  },

  reorder_sections: (args, ctx) => {
    const all = changing(ctx);
    if (!Array.isArray(args.order)) refuse("Missing `order`.");
    const picked = (args.order as unknown[]).map((o) => findSection(all, o));
    if (picked.length !== all.length || new Set(picked.map((s) => s.id)).size !== all.length)
      refuse(`List every section once (${all.length}): ${all.map((s) => s.name).join(", ")}.`);
    return ctx.mutate(
      () => {
        ctx.h().model.reorderSections(picked);
        return { order: picked.map((s) => s.name) };
      },
      () => ({ key: "agentLog.reorderSections" }),
    );
  },

  import_clips: (args, ctx) => {
    const s = findSection(changing(ctx), args.section);
    if (!Array.isArray(args.paths)) refuse("Missing `paths`.");
    const paths = (args.paths as unknown[]).map(String);
    return ctx.mutate(
      async () => {
        const made = await ctx.h().model.addClipPaths(s.id, paths);
        return {
          section: s.id,
          section_name: s.name,
          clips: made.map((c) => ({ id: c.id, name: c.display_name, secs: clipSecs(c), probed: !!c.info })),
        };
      },
      (r) => ({ key: "agentLog.importClips", vars: { count: r.clips.length, section: s.name } }),
    );
  },

  update_clip: (args, ctx) => {
    const { clip } = findClip(changing(ctx), args.clip);
    const trimGiven = given(args, "trim_start") || given(args, "trim_end");
    let start: number | null = clip.trim_start_secs ?? null;
    let end: number | null = clip.trim_end_secs ?? null;
    if (trimGiven) {
      const L = clip.info?.duration_secs ?? Infinity;
      const read = (key: string, current: number | null) => {
        if (!given(args, key)) return current;
        const v = args[key];
        if (v === null) return null;
        return typeof v === "number" && Number.isFinite(v) ? v : Number.NaN;
      };
      start = read("trim_start", start);
      end = read("trim_end", end);
      if (start !== null && !(start >= 0 && start < L)) refuse(`trim_start must be within 0–${L} s.`);
      if (end !== null && !(end > (start ?? 0) && end <= L + 0.05))
        refuse(`trim_end must be after trim_start and within the file (${L} s).`);
    }
    const level = given(args, "clip_volume") ? (args.clip_volume === null ? null : argClipVolume(args.clip_volume)) : undefined;
    const newName = typeof args.name === "string" && args.name.trim() ? args.name.trim() : null;
    return ctx.mutate(
      () => {
        const m = ctx.h().model;
        if (newName) m.patchClip(clip.id, { display_name: newName });
        if (trimGiven) {
          m.patchClip(clip.id, { trim_start_secs: start ?? undefined, trim_end_secs: end ?? undefined });
        }
        if (typeof args.no_mirror === "boolean") m.setClipNoMirror(clip.id, args.no_mirror);
        if (level !== undefined) m.setClipVolume(clip.id, level ?? 100);
        if (args.caption_source === "auto" || args.caption_source === "clip" || args.caption_source === "audio")
          m.patchClip(clip.id, { caption_source: args.caption_source });
        return { id: clip.id, name: newName ?? clip.display_name };
      },
      (r) => ({ key: "agentLog.updateClip", vars: { name: r.name } }),
    );
  },

  move_clip: (args, ctx) => {
    const all = changing(ctx);
    const { clip, section: from } = findClip(all, args.clip);
    const to = findSection(all, args.section);
    const count = to.clips.filter((c) => c.id !== clip.id).length;
    const index = typeof args.index === "number" && Number.isFinite(args.index) ? Math.max(0, Math.trunc(args.index)) : count;
    return ctx.mutate(
      () => {
        ctx.h().model.moveClip(from.id, to.id, clip.id, index);
        return { id: clip.id, name: clip.display_name, section: to.name };
      },
      (r) => ({ key: "agentLog.moveClip", vars: { name: r.name, section: r.section } }),
    );
  },

  remove_clip: (args, ctx) => {
    const { clip, section } = findClip(changing(ctx), args.clip);
    return ctx.mutate(
      () => {
        ctx.h().model.removeClip(section.id, clip.id);
        return { removed: clip.id, name: clip.display_name };
      },
      () => ({ key: "agentLog.removeClip", vars: { name: clip.display_name } }),
    );
  },
};
