// Assembling the render job from the open document. One builder per job field, so
// each later feature (overlays, captions, sounds) has exactly one place to extend.
import { effectiveMusicSpans, planColumnStepsForSettings, planForSettings, runSteps, type MusicSpan, type PlanColumns } from "../plan/plan";
import type { PlannedCombination } from "../plan/records";
import { randomTransitionSecs } from "../plan/transitions";
import { isNeutralTreatment } from "../plan/treatments";
import { effectiveClipLevel } from "../project/derive";
import type { Section, Settings } from "../project/types";
import { fileNamer, trackFileName, uniqueNamer } from "./names";
import type {
  CaptionTrack,
  CombinationRecord,
  GenerateConfig,
  JobAudioGroup,
  JobSection,
} from "./records";
import { jobSounds } from "../sounds/sounds";

const FADE_IN_SECS: Record<string, number> = { off: 0, short: 0.5, long: 1.5 };

/** The naming pattern the render uses: "{sections}.mp4" in named mode. */
export function jobNamingPattern(settings: Settings): string {
  return settings.naming_mode === "named" ? "{sections}.mp4" : settings.naming_pattern;
}

export function jobSections(sections: Section[]): JobSection[] {
  return sections.map((s) => ({
    id: s.id,
    name: s.name,
    text_variants: s.text_variants ?? [],
    clips: s.clips.map((c) => ({
      path: c.path,
      display_name: c.display_name,
      trim_start_secs: c.trim_start_secs ?? null,
      trim_end_secs: c.trim_end_secs ?? null,
      text_variants: c.text_variants ?? [],
      volume: effectiveClipLevel(s, c),
    })),
    sounds: jobSounds(s),
  }));
}

export function jobAudioGroups(spans: MusicSpan[]): JobAudioGroup[] {
  return spans.map(({ group: g, first, last }) => ({
    name: g.name,
    first_section: first,
    last_section: last,
    tracks: [...g.tracks],
    music_volume: Math.round(g.music_volume),
    clip_volume: Math.round(g.clip_volume),
    duck: g.duck === true,
    fade_in_secs: FADE_IN_SECS[g.fade_in] ?? 0,
    fade_out: g.fade_out === true,
    loop_music: g.loop !== false,
  }));
}

/** Pictures drawn in the window. Overlays and captions come with their own features. */
export type JobPictures = {
  overlays(sections: Section[], settings: Settings, plan: PlannedCombination[]): Promise<Record<string, string>>;
  captions(
    sections: Section[],
    settings: Settings,
    plan: PlannedCombination[],
  ): Promise<{ tracks: Record<string, CaptionTrack>; blank: string | null }>;
};

// Without overlay pictures the render draws the text layers itself.
export const noPictures: JobPictures = {
  overlays: async () => ({}),
  captions: async () => ({ tracks: {}, blank: null }),
};

export async function buildGenerateConfig(
  sections: Section[],
  settings: Settings,
  pictures: JobPictures = noPictures,
): Promise<GenerateConfig> {
  const plan = planForSettings(sections, settings);
  const overlay_images = await pictures.overlays(sections, settings, plan);
  const captions = await pictures.captions(sections, settings, plan);
  const config: GenerateConfig = {
    sections: jobSections(sections),
    output_dir: settings.output_dir,
    naming_pattern: jobNamingPattern(settings),
    target_width: settings.target_width,
    target_height: settings.target_height,
    scale_mode: settings.scale_mode ?? "fit",
    thumbnail_path: settings.thumbnail_path ?? null,
    audio_groups: jobAudioGroups(effectiveMusicSpans(settings.audio_groups ?? [], sections)),
    overlay_images,
    hardware_acceleration: settings.hardware_acceleration ?? true,
    plan,
    transition_secs: randomTransitionSecs(settings.transitions),
    caption_tracks: captions.tracks,
  };
  if (captions.blank !== null) config.caption_blank = captions.blank;
  return config;
}

/** The output folder joined with a file name, one separator between them, as the render joins them. */
export function joinOutput(dir: string, name: string): string {
  if (!dir) return name;
  return dir.endsWith("/") ? dir + name : `${dir}/${name}`;
}

/** The records of the planned videos, for a CSV before anything is rendered. */
export function buildPreGenerationRecords(sections: Section[], settings: Settings): CombinationRecord[] {
  const plan = runSteps(planColumnStepsForSettings(sections, settings));
  return preGenerationRecordMaker(sections, settings, plan)(plan.length);
}

/**
 * The records of `plan` (the columns of the plan of these sections and settings)
 * a part at a time: each call gives the next `count` records, in plan order.
 */
export function preGenerationRecordMaker(
  sections: Section[],
  settings: Settings,
  plan: PlanColumns,
): (count: number) => CombinationRecord[] {
  const nameOf = fileNamer(jobNamingPattern(settings), sections);
  const unique = uniqueNamer();
  const groups = effectiveMusicSpans(settings.audio_groups ?? [], sections).map((s) => s.group);
  const anyTransition = plan.anyTransition;
  let next = 0;
  return (count) => {
    const end = Math.min(plan.length, next + count);
    const out: CombinationRecord[] = [];
    for (let i = next; i < end; i++) {
      const c = plan.at(i);
      const filename = unique(nameOf(c, i));
      out.push({
        filename,
        filepath: joinOutput(settings.output_dir, filename),
        sections: c.slots.map((slot, y) => {
          const s = sections[y];
          const clip = s.clips[slot.clip_idx];
          return {
            section_name: s.name,
            clip_display_name: clip.display_name,
            clip_path: clip.path,
            variant_name: slot.variant_idx !== null ? (clip.text_variants?.[slot.variant_idx]?.name ?? null) : null,
            section_variant_name:
              slot.section_variant_idx !== null ? (s.text_variants?.[slot.section_variant_idx]?.name ?? null) : null,
            treatment: isNeutralTreatment(slot.treatment) ? null : slot.treatment,
          };
        }),
        total_duration_sec: null,
        generated_at: null,
        transitions: anyTransition ? [...c.transitions] : [],
        transition_secs: anyTransition ? [...c.transition_secs] : [],
        music: c.music.map((m) => ({
          group: groups[m.group_idx]?.name ?? "",
          track: trackFileName(m.track),
          in_sec: null,
          start_sec: null,
        })),
      });
    }
    next = end;
    return out;
  };
}
