// `projectModel`: the open document in memory. Every edit of the editor and of the
// assistant's window tools goes through these members; `projectFile` hands the
// document to autosave and `applyProjectFile` loads one.
import { useMemo, useState, useSyncExternalStore } from "react";
import { t } from "../i18n";
import { dialog, fs, invoke } from "../platform";
import { defaultSettings, newSection } from "./defaults";
import { combinationCount, fileName } from "./derive";
import { newId } from "./ids";
import { groupsAfterSectionRemoval, normaliseDocument, resolveAudioGroups } from "./normalise";
import { evenOut, measureWindow, validLoudness, type ClipLevels, type EvenOutOutcome } from "../levels/levels";
import { thumbnailPath, thumbnailRemade } from "./thumbnails";
import { splitIntoSections, withoutSplit, type Part, type SplitOutcome, type SplitSource } from "../split/split";
import type {
  AudioGroup,
  CaptionSettings,
  Clip,
  ClipInfo,
  Loudness,
  ProjectDocument,
  Section,
  Settings,
  Sound,
  TextMode,
  TextVariant,
  Transition,
} from "./types";

type Update<T> = T | ((old: T) => T);
const resolve = <T,>(u: Update<T>, old: T): T => (typeof u === "function" ? (u as (o: T) => T)(old) : u);

export type ProjectState = { projectName: string; sections: Section[]; settings: Settings };

export const VIDEO_EXTENSIONS = ["mp4", "mov", "avi", "mkv", "webm", "m4v"];
export const PROJECT_EXTENSION = "vcproj";

export function projectFileFilter() {
  return [{ name: t("project.fileFilter"), extensions: [PROJECT_EXTENSION] }];
}

export type ProjectModelCore = ReturnType<typeof createProjectModel>;

export function createProjectModel() {
  let state: ProjectState = { projectName: t("project.untitled"), sections: [], settings: defaultSettings() };
  const listeners = new Set<() => void>();
  // Bumped by every load so that a repair still running for the old document stops.
  let loadGeneration = 0;
  let lastRepair: Promise<void> = Promise.resolve();

  const set = (next: Partial<ProjectState>) => {
    state = { ...state, ...next };
    for (const l of listeners) l();
  };

  const mapSections = (fn: (s: Section) => Section) => set({ sections: state.sections.map(fn) });
  const mapClips = (fn: (c: Clip) => Clip) =>
    mapSections((s) => {
      let changed = false;
      const clips = s.clips.map((c) => {
        const n = fn(c);
        if (n !== c) changed = true;
        return n;
      });
      return changed ? { ...s, clips } : s;
    });
  const mapSection = (id: string, fn: (s: Section) => Section) => mapSections((s) => (s.id === id ? fn(s) : s));
  const mapClip = (id: string, fn: (c: Clip) => Clip) => mapClips((c) => (c.id === id ? fn(c) : c));

  /** Sounds limited to a clip that left the section play in every video again. */
  const unlimitSounds = (s: Section, clipId: string): Section =>
    s.sounds?.some((snd) => snd.only_clip_id === clipId)
      ? { ...s, sounds: s.sounds.map((snd) => (snd.only_clip_id === clipId ? { ...snd, only_clip_id: null } : snd)) }
      : s;

  async function probe(path: string): Promise<ClipInfo | undefined> {
    try {
      return await invoke<ClipInfo>("get_clip_info", { path });
    } catch (err) {
      console.warn("Failed to probe clip:", err);
      return undefined;
    }
  }

  async function repair(generation: number) {
    for (const section of state.sections) {
      for (const clip of section.clips) {
        if (generation !== loadGeneration) return;
        const patch: Partial<Clip> = {};
        let drop = false;
        if (!clip.info) {
          try {
            patch.info = await invoke<ClipInfo>("get_clip_info", { path: clip.path });
          } catch (err) {
            console.warn("Failed to re-probe clip:", err);
          }
        }
        if (generation !== loadGeneration) return;
        let present = false;
        if (clip.thumbnail) present = await fs.exists(clip.thumbnail).catch(() => false);
        if (generation !== loadGeneration) return;
        if (!present) {
          try {
            patch.thumbnail = await invoke<string>("generate_thumbnail", {
              videoPath: clip.path,
              outputPath: thumbnailPath(clip.id),
              atSecs: clip.trim_start_secs ?? null,
            });
            if (clip.thumbnail === patch.thumbnail) thumbnailRemade(patch.thumbnail);
          } catch (err) {
            console.warn("Failed to regenerate thumbnail:", err);
            drop = clip.thumbnail !== undefined;
          }
        }
        if (generation !== loadGeneration) return;
        if (Object.keys(patch).length || drop) {
          mapClip(clip.id, (c) => {
            const next = { ...c, ...patch };
            if (drop) delete next.thumbnail;
            return next;
          });
        }
      }
    }
  }

  const model = {
    subscribe(fn: () => void) {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    getState: () => state,

    setProjectName: (u: Update<string>) => set({ projectName: resolve(u, state.projectName) }),
    setSections: (u: Update<Section[]>) => set({ sections: resolve(u, state.sections) }),
    setSettings: (u: Update<Settings>) => set({ settings: resolve(u, state.settings) }),

    projectFile: (): ProjectDocument => ({ name: state.projectName, sections: state.sections, settings: state.settings }),

    /** Normalises and loads a document, then repairs probe results and thumbnails in the background. */
    applyProjectFile(doc: unknown): ProjectDocument {
      const n = normaliseDocument(doc);
      const generation = ++loadGeneration;
      set({ projectName: n.name, sections: n.sections, settings: n.settings });
      lastRepair = repair(generation);
      return n;
    },
    /** Resolves when the latest repair pass has visited every clip. */
    whenRepaired: () => lastRepair,

    countCombinations: () => combinationCount(state.sections),

    async exportProject(): Promise<boolean> {
      const path = await dialog.save({
        filters: projectFileFilter(),
        defaultPath: `${state.projectName}.${PROJECT_EXTENSION}`,
      });
      if (!path) return false;
      await invoke("save_project", { path, project: model.projectFile() });
      return true;
    },

    addSection(name?: string): string {
      const id = newId.section();
      const n = name ?? t("project.sectionName", { n: state.sections.length + 1 });
      set({ sections: [...state.sections, newSection(id, n)] });
      return id;
    },
    removeSection(id: string) {
      const before = state.sections;
      const groups = groupsAfterSectionRemoval(state.settings.audio_groups, before, id);
      set({
        sections: before.filter((s) => s.id !== id),
        settings: { ...state.settings, audio_groups: groups },
      });
    },
    renameSection: (id: string, name: string) => mapSection(id, (s) => ({ ...s, name })),
    reorderSections(sections: Section[]) {
      set({
        sections,
        settings: { ...state.settings, audio_groups: resolveAudioGroups(state.settings.audio_groups, sections) },
      });
    },

    async addClipsToSection(sectionId: string): Promise<Clip[]> {
      const chosen = await dialog
        .open({ multiple: true, filters: [{ name: t("project.videoFilter"), extensions: VIDEO_EXTENSIONS }] })
        .catch((err) => {
          console.warn("File dialog failed:", err);
          return null;
        });
      const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
      if (paths.length === 0) return [];
      return model.addClipPaths(sectionId, paths);
    },
    async addClipPaths(sectionId: string, paths: string[]): Promise<Clip[]> {
      const generation = loadGeneration;
      const hadClips = state.sections.some((s) => s.clips.length > 0);
      const made: Clip[] = [];
      for (const path of paths) {
        const clip: Clip = { id: newId.clip(), path, display_name: fileName(path), text_variants: [] };
        const info = await probe(path);
        if (info) clip.info = info;
        try {
          clip.thumbnail = await invoke<string>("generate_thumbnail", {
            videoPath: path,
            outputPath: thumbnailPath(clip.id),
          });
        } catch (err) {
          console.warn("Failed to make thumbnail:", err);
        }
        made.push(clip);
      }
      // Probing takes a while; a document loaded meanwhile (its section ids may match) gets none of these.
      if (generation !== loadGeneration) return [];
      const first = made[0]?.info;
      const stillEmpty = !hadClips && !state.sections.some((s) => s.clips.length > 0);
      if (stillEmpty && first && first.width > 0 && first.height > 0) {
        set({ settings: { ...state.settings, target_width: first.width, target_height: first.height } });
      }
      mapSection(sectionId, (s) => ({ ...s, clips: [...s.clips, ...made] }));
      return made;
    },
    removeClip: (sectionId: string, clipId: string) =>
      mapSection(sectionId, (s) => unlimitSounds({ ...s, clips: s.clips.filter((c) => c.id !== clipId) }, clipId)),
    reorderClips: (sectionId: string, clips: Clip[]) => mapSection(sectionId, (s) => ({ ...s, clips })),
    moveClip(fromId: string, toId: string, clipId: string, index: number) {
      const from = state.sections.find((s) => s.id === fromId);
      const clip = from?.clips.find((c) => c.id === clipId);
      // Without its target the clip would only leave its section and be lost.
      if (!from || !clip || !state.sections.some((s) => s.id === toId)) return;
      set({
        sections: state.sections.map((s) => {
          let next = s;
          if (s.id === fromId) {
            next = { ...s, clips: s.clips.filter((c) => c.id !== clipId) };
            if (fromId !== toId) next = unlimitSounds(next, clipId);
          }
          if (s.id === toId) {
            const clips = [...next.clips];
            clips.splice(Math.max(0, Math.min(index, clips.length)), 0, clip);
            next = { ...next, clips };
          }
          return next;
        }),
      });
    },
    /** Stores both trim keys; an absent one is removed from the clip. */
    updateClipTrim: (clipId: string, start: number | undefined, end: number | undefined) =>
      mapClip(clipId, (c) => {
        const next = { ...c, trim_start_secs: start, trim_end_secs: end };
        if (start === undefined) delete next.trim_start_secs;
        if (end === undefined) delete next.trim_end_secs;
        return next;
      }),
    updateClipVariants: (clipId: string, variants: TextVariant[]) =>
      mapClip(clipId, (c) => ({ ...c, text_variants: variants })),
    updateSectionVariants: (sectionId: string, variants: TextVariant[]) =>
      mapSection(sectionId, (s) => ({ ...s, text_variants: variants })),
    setClipTextMode: (clipId: string, mode: TextMode) => mapClip(clipId, (c) => ({ ...c, text_mode: mode })),
    setSectionTextMode: (sectionId: string, mode: TextMode) =>
      mapSection(sectionId, (s) => ({ ...s, text_mode: mode })),
    setClipNoMirror: (clipId: string, on: boolean) => mapClip(clipId, (c) => ({ ...c, no_mirror: on })),
    setSectionClipVolume: (sectionId: string, level: number) =>
      mapSection(sectionId, (s) => ({ ...s, clip_volume: level })),
    setClipVolume: (clipId: string, level: number) =>
      mapClip(clipId, (c) => ({ ...c, clip_volume: level === 100 ? null : level })),
    /** Measures the listed clips whose stored loudness is missing or stale; one command for all. */
    async measureLoudness(clipIds: string[]): Promise<Record<string, Loudness>> {
      const wanted = new Set(clipIds);
      const stale = state.sections.flatMap((s) => s.clips).filter((c) => wanted.has(c.id) && !validLoudness(c));
      const found: Record<string, Loudness> = {};
      if (stale.length === 0) return found;
      const silent = stale.filter((c) => c.info && !c.info.has_audio);
      const measured = stale.filter((c) => !(c.info && !c.info.has_audio));
      for (const c of silent) found[c.id] = { lufs: null, ...measureWindow(c) };
      if (measured.length > 0) {
        const values = await invoke<(number | null)[]>("measure_loudness", {
          items: measured.map((c) => ({ path: c.path, ...measureWindow(c) })),
        });
        measured.forEach((c, i) => {
          const v = values?.[i];
          found[c.id] = { lufs: typeof v === "number" ? v : null, ...measureWindow(c) };
        });
      }
      mapClips((c) => (found[c.id] ? { ...c, loudness: found[c.id] } : c));
      return found;
    },
    /** Sets the clip levels of the sections (all for null) so every clip reaches the same loudness. */
    async evenOutSections(sectionIds: string[] | null): Promise<EvenOutOutcome> {
      const chosen = sectionIds === null ? state.sections : state.sections.filter((s) => sectionIds.includes(s.id));
      await model.measureLoudness(chosen.flatMap((s) => s.clips.map((c) => c.id)));
      const { next, ...outcome } = evenOut(state.sections, sectionIds);
      if (Object.keys(next).length > 0) mapClips((c) => (c.id in next ? { ...c, clip_volume: next[c.id] } : c));
      return outcome;
    },
    restoreClipLevels: (levels: ClipLevels) =>
      mapClips((c) => (c.id in levels ? { ...c, clip_volume: levels[c.id] } : c)),
    setClipMusicPin: (clipId: string, path: string | null) => mapClip(clipId, (c) => ({ ...c, music_pin: path })),

    setAudioGroups: (u: Update<AudioGroup[]>) =>
      set({ settings: { ...state.settings, audio_groups: resolve(u, state.settings.audio_groups) } }),
    updateAudioGroup: (id: string, fields: Partial<AudioGroup>) =>
      model.setAudioGroups((gs) => resolveAudioGroups(gs.map((g) => (g.id === id ? { ...g, ...fields } : g)), state.sections)),
    removeAudioGroup: (id: string) => model.setAudioGroups((gs) => gs.filter((g) => g.id !== id)),

    setSectionExit: (sectionId: string, tr: Transition | null) =>
      mapSection(sectionId, (s) => ({ ...s, exit_transition: tr })),
    setEveryExit: (tr: Transition) =>
      set({
        sections: state.sections.map((s, i, all) => (i < all.length - 1 ? { ...s, exit_transition: { ...tr } } : s)),
      }),
    patchClip: (clipId: string, fields: Partial<Clip>) => mapClip(clipId, (c) => ({ ...c, ...fields })),
    setCaptionSettings: (fn: (old: CaptionSettings) => CaptionSettings) =>
      set({ settings: { ...state.settings, captions: fn(state.settings.captions) } }),
    /** Asks for one recording and probes it; null when the dialog is cancelled. A probe error propagates. */
    async pickRecording(): Promise<SplitSource | null> {
      const chosen = await dialog.open({
        multiple: false,
        title: t("split.pickTitle"),
        filters: [{ name: t("project.videoFilter"), extensions: VIDEO_EXTENSIONS }],
      });
      const path = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!path) return null;
      const info = await invoke<ClipInfo>("get_clip_info", { path });
      return { id: newId.clip(), path, display_name: fileName(path), info };
    },
    /** Turns painted parts into clips of their sections, then makes their thumbnails one by one. */
    async applySplitRecording(source: SplitSource, parts: Part[], created: Section[]): Promise<SplitOutcome> {
      const hadClips = state.sections.some((s) => s.clips.length > 0);
      const { sections, clips, outcome } = splitIntoSections(state.sections, source, parts, created);
      const info = source.info;
      const settings =
        !hadClips && info && info.width > 0 && info.height > 0
          ? { ...state.settings, target_width: info.width, target_height: info.height }
          : state.settings;
      set({ sections, settings });
      for (const clip of clips) {
        try {
          const thumbnail = await invoke<string>("generate_thumbnail", {
            videoPath: clip.path,
            outputPath: thumbnailPath(clip.id),
            atSecs: clip.trim_start_secs ?? null,
          });
          mapClip(clip.id, (c) => ({ ...c, thumbnail }));
        } catch (err) {
          console.warn("Failed to make thumbnail:", err);
        }
      }
      return outcome;
    },
    /** Removes the split's clips, and its own sections when nothing else was added to them. */
    undoSplitRecording(outcome: SplitOutcome) {
      const sections = withoutSplit(state.sections, outcome);
      // Music groups follow each dropped section as if it had been removed by hand.
      let groups = state.settings.audio_groups;
      let current = state.sections;
      for (const s of state.sections)
        if (!sections.some((x) => x.id === s.id)) {
          groups = groupsAfterSectionRemoval(groups, current, s.id);
          current = current.filter((x) => x.id !== s.id);
        }
      set({ sections, settings: { ...state.settings, audio_groups: groups } });
    },
    setSectionSounds: (sectionId: string, fn: (old: Sound[]) => Sound[]) =>
      mapSection(sectionId, (s) => ({ ...s, sounds: fn(s.sounds ?? []) })),
    patchSound: (soundId: string, fn: (old: Sound) => Sound) =>
      mapSections((s) =>
        s.sounds?.some((x) => x.id === soundId)
          ? { ...s, sounds: s.sounds.map((x) => (x.id === soundId ? fn(x) : x)) }
          : s,
      ),
  };
  return model;
}

export type ProjectModel = ProjectModelCore & ProjectState & { combinationCount: number };


/** The `projectModel` hook: one document per shell, re-rendering on every edit. */
export function useProjectModel(core?: ProjectModelCore): ProjectModel {
  const [model] = useState(() => core ?? createProjectModel());
  const state = useSyncExternalStore(model.subscribe, model.getState, model.getState);
  return useMemo(
    () => ({ ...model, ...state, combinationCount: combinationCount(state.sections) }),
    [model, state],
  );
}
