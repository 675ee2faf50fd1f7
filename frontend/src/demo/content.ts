// The demo project: its fixed table of clips and headlines, and building clips and
// the whole project from it. Texts are looked up when a clip is built, so the demo
// speaks the language of that moment and keeps it.
import { t, type TextKey } from "../i18n";
import { invoke } from "../platform";
import { defaultSettings } from "../project/defaults";
import { fileName } from "../project/derive";
import { newId } from "../project/ids";
import { thumbnailPath } from "../project/thumbnails";
import type { Clip, ClipInfo, Section, Settings, TextLayer, TextVariant } from "../project/types";
import { newTextLayer } from "../overlay/layers";

export type DemoKey = "hook" | "body" | "cta";
type LayerSpec = { style: "headline" | "button"; text: TextKey };
export type DemoVariant = { name: string; layers: LayerSpec[] };
export type DemoClip = { file: string; start: boolean; variants: DemoVariant[] };
export type DemoSection = { key: DemoKey; name: () => string; clips: DemoClip[] };

const headline = (text: TextKey): LayerSpec => ({ style: "headline", text });
const button = (text: TextKey): LayerSpec => ({ style: "button", text });

export const DEMO_CONTENT: readonly DemoSection[] = [
  {
    key: "hook",
    name: () => t("project.demoHook"),
    clips: [
      {
        file: "hook-1.mp4",
        start: true,
        variants: [
          { name: "Every day", layers: [headline("demo.hookDaily")] },
          { name: "How", layers: [headline("demo.hookDaily2")] },
        ],
      },
      {
        file: "hook-2.mp4",
        start: false,
        variants: [
          { name: "Dozens", layers: [headline("demo.hookOneTake")] },
          { name: "Filmed once", layers: [headline("demo.hookOneTake2")] },
        ],
      },
      {
        file: "hook-3.mp4",
        start: false,
        variants: [
          { name: "Again", layers: [headline("demo.hookAgain")] },
          { name: "20th export", layers: [headline("demo.hookAgain2")] },
        ],
      },
    ],
  },
  {
    key: "body",
    name: () => t("project.demoBody"),
    clips: [
      { file: "body-1.mp4", start: true, variants: [{ name: "Combinations", layers: [headline("demo.bodyCombos")] }] },
      { file: "body-2.mp4", start: false, variants: [{ name: "No two the same", layers: [headline("demo.bodyDifferent")] }] },
    ],
  },
  {
    key: "cta",
    name: () => "CTA",
    clips: [
      {
        file: "cta-1.mp4",
        start: true,
        variants: [{ name: "Dozens", layers: [headline("demo.ctaDozens"), button("demo.ctaDozensButton")] }],
      },
      {
        file: "cta-2.mp4",
        start: false,
        variants: [{ name: "Your turn", layers: [headline("demo.ctaYourTurn"), button("demo.ctaYourTurnButton")] }],
      },
    ],
  },
];

const LAYER_STYLES: Record<LayerSpec["style"], Partial<Omit<TextLayer, "id">>> = {
  headline: { size: 84, y: 14, tracking: -2, shadow: true, stroke: true },
  button: { size: 60, y: 80, weight: 700, tracking: 0, color: "#E87B35", shadow: false, box: true },
};

/** The key a demo section's id carries ("demo_section_" + key + "_…"), or null. */
export function demoSectionKey(id: string): DemoKey | null {
  const m = /^demo_section_(hook|body|cta)_/.exec(id);
  return m ? (m[1] as DemoKey) : null;
}

/** The table entry of a clip path, found by its file name. */
export function findDemoClip(path: string): DemoClip | null {
  const name = fileName(path);
  for (const s of DEMO_CONTENT) for (const c of s.clips) if (c.file === name) return c;
  return null;
}

export const isDemoPath = (path: string, demoDir: string | null) => !!demoDir && path.startsWith(demoDir);

/** The entry's text variants, built anew: all of them, or only the first. */
export function demoVariants(entry: DemoClip, all: boolean): TextVariant[] {
  return (all ? entry.variants : entry.variants.slice(0, 1)).map((v) => ({
    id: newId.variant(),
    name: v.name,
    layers: v.layers.map((l) => newTextLayer(t(l.text), LAYER_STYLES[l.style])),
  }));
}

/** A clip of the demo folder; only a missing demo file fails, a probe or thumbnail failure is logged. */
export async function loadDemoClip(entry: DemoClip, all: boolean): Promise<Clip> {
  const id = newId.demoClip();
  const path = await invoke<string>("get_demo_clip_path", { filename: entry.file });
  const clip: Clip = { id, path, display_name: entry.file, text_variants: demoVariants(entry, all) };
  try {
    clip.info = await invoke<ClipInfo>("get_clip_info", { path });
  } catch (err) {
    console.warn("Failed to get demo clip info:", err);
  }
  try {
    clip.thumbnail = await invoke<string>("generate_thumbnail", { videoPath: path, outputPath: thumbnailPath(id) });
  } catch (err) {
    console.warn("Failed to generate demo thumbnail:", err);
  }
  return clip;
}

export type DemoProject = { name: string; sections: Section[]; settings: Settings };

/**
 * The demo as first built: the start clips with their first headline, the output in
 * the scratch folder at the first probed clip's size. Throws when a demo file or the
 * scratch folder is missing; nothing is changed then.
 */
export async function buildDemoProject(current: Settings): Promise<DemoProject> {
  const sections: Section[] = [];
  for (const s of DEMO_CONTENT) {
    const clips: Clip[] = [];
    for (const c of s.clips) if (c.start) clips.push(await loadDemoClip(c, false));
    sections.push({ id: newId.demoSection(s.key), name: s.name(), clips });
  }
  const sized = sections.flatMap((s) => s.clips).find((c) => c.info && c.info.width > 0 && c.info.height > 0)?.info;
  const outputDir = await invoke<string>("get_temp_output_dir");
  const base = defaultSettings();
  const settings: Settings = {
    ...base,
    output_dir: outputDir,
    captions: { ...base.captions, model: current.captions.model },
    ...(sized ? { target_width: sized.width, target_height: sized.height } : {}),
  };
  return { name: t("project.demo"), sections, settings };
}
