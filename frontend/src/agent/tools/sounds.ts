// Window-side tools for the sections' Audio tracks and for splitting one
// recording into clips of several sections.
import { invoke } from "../../platform";
import { newSection } from "../../project/defaults";
import { fileName } from "../../project/derive";
import { newId } from "../../project/ids";
import type { ClipInfo, Section, Sound } from "../../project/types";
import { fitSoundToSection, newFileSound, newRecordingSound } from "../../sounds/sounds";
import type { Part, SplitSource } from "../../split/split";
import { argChoice, argNumber, argString, findClip, findSection, given, refuse, type Args } from "../args";
import type { WindowTool } from "../bridge";
import type { AgentWindow } from "../window";
import { changing } from "./projects";

type Tool = WindowTool<AgentWindow>;

/** The sound fields an assistant may give, applied over a copy and fitted to the section. */
export function soundFields(args: Args, snd: Sound, section: Section, sections: readonly Section[]): Sound {
  const next = { ...snd };
  if (given(args, "name")) {
    if (typeof args.name !== "string" || !args.name.trim()) refuse("Missing `name`.");
    next.name = args.name as string;
  }
  const num = (key: string, field: keyof Sound, min: number, max: number) => {
    if (given(args, key)) (next as Record<string, unknown>)[field] = argNumber(args[key], key, min, max);
  };
  num("offset", "offset_secs", 0, 3600);
  num("in", "in_secs", 0, 3600);
  num("duration", "duration_secs", 0.3, 3600);
  num("volume", "volume", 0, 150);
  num("music_volume", "music_volume", 0, 100);
  num("clip_volume", "clip_volume", 0, 100);
  num("fade_in", "fade_in", 0, 0.5);
  num("fade_out", "fade_out", 0, 0.5);
  if (given(args, "captions_mode")) next.captions_mode = argChoice(args.captions_mode, "captions_mode", ["auto", "always", "never"] as const);
  if (given(args, "only_clip")) {
    if (args.only_clip === null) next.only_clip_id = null;
    else {
      // A sound tied to a clip of another section would play in no video.
      const found = findClip(sections, args.only_clip);
      if (found.section.id !== section.id) refuse(`\`only_clip\` must be a clip of ${section.name}.`);
      next.only_clip_id = found.clip.id;
    }
  }
  return fitSoundToSection(next, section);
}

/** A new sound of a section from a file, measured first; `add_sound` and recipes share it. */
export async function soundFromPath(args: Args, section: Section, sections: readonly Section[]): Promise<Sound> {
  const path = argString(args, "path", true);
  if (given(args, "name") && (typeof args.name !== "string" || !args.name.trim())) refuse("Missing `name`.");
  const offset = given(args, "offset") ? argNumber(args.offset, "offset", 0, 3600) : 0;
  const info = await invoke<{ duration_secs: number }>("get_audio_info", { path });
  const take = { path, secs: info.duration_secs };
  const base =
    args.kind === "recording" ? newRecordingSound([...sections], take, offset, null) : newFileSound(path, take.secs, offset);
  base.name = typeof args.name === "string" && args.name.trim() ? args.name.trim() : fileName(path);
  // The name is settled above, trimmed; the other fields are read as `update_sound` reads them.
  const { name: _name, ...rest } = args;
  return soundFields(rest, base, section, sections);
}

function findSound(sections: readonly Section[], text: unknown): { sound: Sound; section: Section } {
  const wanted = typeof text === "string" ? text : "";
  const all = sections.flatMap((section) => (section.sounds ?? []).map((sound) => ({ sound, section })));
  const byId = all.filter((f) => f.sound.id === wanted);
  const found = byId.length ? byId : all.filter((f) => f.sound.name === wanted);
  if (found.length === 1) return found[0];
  if (found.length > 1) refuse(`Several sounds are called "${wanted}"; use its id.`);
  return refuse(`No sound "${wanted}". get_state lists the sounds per section.`);
}

const two = (n: number) => n.toFixed(2);

export const soundTools: Record<string, Tool> = {
  add_sound: async (args, ctx) => {
    const all = changing(ctx);
    const section = findSection(all, args.section);
    const snd = await soundFromPath(args, section, all);
    return ctx.mutate(
      () => {
        ctx.h().model.setSectionSounds(section.id, (ss) => [...ss, snd]);
        return { id: snd.id, name: snd.name, section: section.name, offset: snd.offset_secs, secs: snd.duration_secs };
      },
      () => ({ key: "agentLog.addSound", vars: { name: snd.name, section: section.name } }),
    );
  },

  update_sound: (args, ctx) => {
    const all = changing(ctx);
    if (!given(args, "sound")) refuse("Missing `sound`.");
    const { sound, section } = findSound(all, args.sound);
    const next = soundFields(args, sound, section, all);
    return ctx.mutate(
      () => {
        ctx.h().model.patchSound(sound.id, () => next);
        return { id: next.id, name: next.name };
      },
      () => ({ key: "agentLog.updateSound", vars: { name: next.name } }),
    );
  },

  remove_sound: (args, ctx) => {
    const all = changing(ctx);
    if (!given(args, "sound")) refuse("Missing `sound`.");
    const { sound, section } = findSound(all, args.sound);
    return ctx.mutate(
      () => {
        ctx.h().model.setSectionSounds(section.id, (ss) => ss.filter((s) => s.id !== sound.id));
        return { name: sound.name };
      },
      () => ({ key: "agentLog.removeSound", vars: { name: sound.name } }),
    );
  },

  split_recording: async (args, ctx) => {
    const all = changing(ctx);
    const path = argString(args, "path", true);
    const raw = Array.isArray(args.parts) ? args.parts : [];
    if (!raw.length) refuse("No parts.");
    const info = await invoke<ClipInfo>("get_clip_info", { path });
    const source: SplitSource = { id: "agent_source", path, display_name: fileName(path), info };
    const created: Section[] = [];
    const sectionFor = (text: unknown): Section => {
      const wanted = typeof text === "string" ? text : String(text ?? "");
      const key = wanted.trim().toLowerCase();
      const found =
        all.find((s) => s.id === wanted) ??
        all.find((s) => s.name.trim().toLowerCase() === key) ??
        created.find((s) => s.name.toLowerCase() === key);
      if (found) return found;
      const made = newSection(newId.agentSection(), wanted.trim());
      created.push(made);
      return made;
    };
    const parts: Part[] = raw
      .map((p) => {
        const o = (p && typeof p === "object" ? p : {}) as Args;
        const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
        return { id: newId.part(), section_id: sectionFor(o.section).id, start: num(o.start), end: num(o.end) };
      })
      .sort((a, b) => a.start - b.start);
    for (let i = 1; i < parts.length; i++)
      if (parts[i].start < parts[i - 1].end - 0.000001)
        refuse(`Parts overlap at ${two(parts[i].start)} s; parts of one recording can't share time.`);
    return ctx.mutate(
      async () => {
        const m = ctx.h().model;
        const outcome = await m.applySplitRecording(source, parts, created);
        await ctx.settle();
        const sections = m.getState().sections;
        const clips = sections.flatMap((s) =>
          s.clips
            .filter((c) => outcome.clipIds.includes(c.id))
            .map((c) => ({
              id: c.id,
              name: c.display_name,
              section: s.name,
              start: c.trim_start_secs ?? 0,
              end: c.trim_end_secs ?? info.duration_secs,
            })),
        );
        return {
          file: source.display_name,
          clips,
          new_sections: created.filter((s) => outcome.sectionIds.includes(s.id)).map((s) => s.name),
        };
      },
      (r) => ({ key: "agentLog.splitRecording", vars: { count: r.clips.length, file: r.file } }),
    );
  },
};
