// Window-side tools for the look and sound of the videos: overlay presets and
// text variants, the section levels' Even out, and the music groups.
import { overlayPresets, parseVariants, type Frame } from "../../overlay/presets";
import { newAudioGroup, nextMusicName } from "../../project/defaults";
import type { AudioGroup, Section, Settings, TextVariant } from "../../project/types";
import { musicSpans } from "../../plan/plan";
import { argChoice, argNumber, argString, findClip, findSection, given, refuse, type Args } from "../args";
import type { WindowTool } from "../bridge";
import type { AgentWindow } from "../window";
import { changing } from "./projects";

type Tool = WindowTool<AgentWindow>;

export const LAYER_FIELDS =
  "text (\\n for a second line; long single lines are wrapped to the frame unless wrap: false), x, y (percent of the frame), size (24-220 px on a 1080 short side), color #RRGGBB, font grotesk|mono|serif|sans, weight 400|500|700, align left|center|right, rotation -45..45, opacity 10-100, tracking -8..20, shadow, stroke, box";

export const frameOf = (s: Pick<Settings, "target_width" | "target_height">): Frame => ({
  width: s.target_width,
  height: s.target_height,
});

/** A variants list checked for the frame, or the refusal naming the value at fault. */
export function variantsOrRefuse(raw: unknown, label: string, frame: Frame): TextVariant[] {
  const parsed = parseVariants(raw, label, frame);
  return parsed.ok ? parsed.value : refuse(parsed.error);
}

const bool = (v: unknown): v is boolean => typeof v === "boolean";

/** The music group fields an assistant may give, each read only when present. */
export function groupFields(raw: Args, label: string): Partial<AudioGroup> {
  const out: Partial<AudioGroup> = {};
  if (given(raw, "name")) {
    if (typeof raw.name !== "string" || !raw.name.trim()) refuse("Missing `name`.");
    out.name = raw.name as string;
  }
  if (given(raw, "mode")) out.mode = argChoice(raw.mode, `${label}.mode`, ["spread", "same"] as const);
  if (given(raw, "same_track")) out.same_track = argNumber(raw.same_track, `${label}.same_track`, 0, 999);
  if (given(raw, "music_volume")) out.music_volume = argNumber(raw.music_volume, `${label}.music_volume`, 0, 100);
  if (given(raw, "clip_volume")) out.clip_volume = argNumber(raw.clip_volume, `${label}.clip_volume`, 0, 100);
  if (bool(raw.duck)) out.duck = raw.duck;
  if (bool(raw.random_start)) out.random_start = raw.random_start;
  if (given(raw, "fade_in")) out.fade_in = argChoice(raw.fade_in, `${label}.fade_in`, ["off", "short", "long"] as const);
  if (bool(raw.fade_out)) out.fade_out = raw.fade_out;
  if (bool(raw.loop)) out.loop = raw.loop;
  if (given(raw, "tracks")) {
    const t = raw.tracks;
    if (!Array.isArray(t) || !t.every((p) => typeof p === "string")) refuse(`${label}.tracks must be a list of paths.`);
    out.tracks = [...(t as string[])];
  }
  return out;
}

/** A new group over a run of sections, named after the existing ones, with the given fields. */
export function newGroupOver(groups: AudioGroup[], from: Section, to: Section, fields: Partial<AudioGroup>): AudioGroup {
  return {
    ...newAudioGroup({ name: nextMusicName(groups), first_section_id: from.id, last_section_id: to.id }),
    ...fields,
  };
}

function findGroup(groups: AudioGroup[], text: unknown): AudioGroup {
  const wanted = typeof text === "string" ? text : String(text ?? "");
  return groups.find((g) => g.id === wanted) ?? groups.find((g) => g.name === wanted) ?? refuse(`No music group "${wanted}".`);
}

/** The groups that cover sections, in section order, with the sections they own. */
export function groupsSummary(groups: AudioGroup[], sections: Section[]) {
  return musicSpans(groups, sections).map((span) => ({
    name: span.group.name,
    sections: sections.slice(span.first, span.last + 1).map((s) => s.name),
    tracks: span.group.tracks.length,
  }));
}

export const looksTools: Record<string, Tool> = {
  overlay_presets(_, ctx) {
    const captions = ctx.h().model.getState().settings.captions;
    return {
      presets: overlayPresets.map((p) => ({ id: p.id, about: p.about, layer: { ...p.fields } })),
      layer_fields: LAYER_FIELDS,
      captions_y: captions.enabled ? captions.y : null,
    };
  },

  set_text_variants: (args, ctx) => {
    const all = changing(ctx);
    const frame = frameOf(ctx.h().model.getState().settings);
    const variants = variantsOrRefuse(given(args, "variants") ? args.variants : [], "variants", frame);
    const mode = given(args, "mode") ? argChoice(args.mode, "mode", ["multiply", "shuffle"] as const) : undefined;
    if (given(args, "clip") === given(args, "section")) refuse("Give either `clip` or `section`.");
    const clip = given(args, "clip") ? findClip(all, args.clip).clip : null;
    const section = clip ? null : findSection(all, args.section);
    const target = clip ? clip.display_name : section!.name;
    return ctx.mutate(
      () => {
        const m = ctx.h().model;
        if (clip) {
          m.updateClipVariants(clip.id, variants);
          if (mode) m.setClipTextMode(clip.id, mode);
        } else {
          m.updateSectionVariants(section!.id, variants);
          if (mode) m.setSectionTextMode(section!.id, mode);
        }
        return { target, variants: variants.map((v) => v.name) };
      },
      () => ({ key: "agentLog.textVariants", vars: { count: variants.length, target } }),
    );
  },

  even_out: (args, ctx) => {
    const all = changing(ctx);
    const section = given(args, "section") ? findSection(all, args.section) : null;
    return ctx.mutate(
      async () => {
        const r = await ctx.h().model.evenOutSections(section ? [section.id] : null);
        return {
          target: section?.name ?? null,
          changed: r.changed,
          capped: r.capped,
          ...(r.capped ? { note: "A clip needed more than 200 % and stays at 200 %." } : {}),
          clips: r.clips,
        };
      },
      () => (section ? { key: "agentLog.evenOut", vars: { name: section.name } } : { key: "agentLog.evenOutAll" }),
    );
  },

  set_audio_group: (args, ctx) => {
    const all = changing(ctx);
    const fields = groupFields(args, "group");
    const hasRun = given(args, "from") || given(args, "to");
    const from = hasRun ? findSection(all, argString(args, "from", true)) : null;
    const to = hasRun ? findSection(all, argString(args, "to", true)) : null;
    const groups = ctx.h().model.getState().settings.audio_groups;
    const existing = given(args, "group") ? findGroup(groups, args.group) : null;
    if (!existing && !hasRun) refuse("A new music group needs `from` and `to` sections.");
    return ctx.mutate(
      async () => {
        const m = ctx.h().model;
        let name: string;
        if (existing) {
          const run = from && to ? { first_section_id: from.id, last_section_id: to.id } : {};
          m.updateAudioGroup(existing.id, { ...fields, ...run });
          name = fields.name ?? existing.name;
        } else {
          const made = newGroupOver(groups, from!, to!, fields);
          m.setAudioGroups((gs) => [...gs, made]);
          name = made.name;
        }
        await ctx.settle();
        const st = m.getState();
        return { name, groups: groupsSummary(st.settings.audio_groups, st.sections) };
      },
      (r) => ({ key: "agentLog.music", vars: { name: r.name } }),
    );
  },

  remove_audio_group: (args, ctx) => {
    changing(ctx);
    if (!given(args, "group")) refuse("Missing `group`.");
    const group = findGroup(ctx.h().model.getState().settings.audio_groups, args.group);
    return ctx.mutate(
      () => {
        ctx.h().model.removeAudioGroup(group.id);
        return { name: group.name };
      },
      () => ({ key: "agentLog.removeMusic", vars: { name: group.name } }),
    );
  },
};
