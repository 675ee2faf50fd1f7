// The demo shelf's cards: what each adds to the demo, when it counts as done, and
// applying one at a time.
import { useRef, useState } from "react";
import { t, tn } from "../i18n";
import { fileName } from "../project/derive";
import type { ProjectModelCore } from "../project/projectModel";
import type { Section, Settings } from "../project/types";
import { DEMO_CONTENT, demoSectionKey, demoVariants, findDemoClip, loadDemoClip, type DemoKey } from "./content";

export type ShelfCard = {
  id: string;
  group: "multiply" | "vary";
  effect: string;
  title: string;
  desc: string;
  done: boolean;
  next: boolean;
};

const MORE_TITLE = { hook: "shelf.moreHook", body: "shelf.moreBody", cta: "shelf.moreCta" } as const;
const MORE_DESC = { hook: "shelf.moreHookDesc", body: "shelf.moreBodyDesc", cta: "shelf.moreCtaDesc" } as const;

const sectionOf = (sections: Section[], key: DemoKey) => sections.find((s) => demoSectionKey(s.id) === key);

const largestVariantCount = () => Math.max(...DEMO_CONTENT.flatMap((s) => s.clips.map((c) => c.variants.length)));

function headlineDone(sections: Section[]): boolean {
  const clips = sections.flatMap((s) => s.clips);
  const short = clips.some((c) => {
    const entry = findDemoClip(c.path);
    return !!entry && entry.variants.length > 1 && (c.text_variants?.length ?? 0) < entry.variants.length;
  });
  return !short && clips.some((c) => (c.text_variants?.length ?? 0) > 1);
}

export function shelfCards(sections: Section[], settings: Settings): ShelfCard[] {
  const cards: Omit<ShelfCard, "next">[] = [];
  for (const s of DEMO_CONTENT) {
    const starts = s.clips.filter((c) => c.start).length;
    const further = s.clips.length - starts;
    if (starts === 0 || further === 0) continue;
    const section = sectionOf(sections, s.key);
    const have = new Set(section?.clips.map((c) => fileName(c.path)) ?? []);
    cards.push({
      id: `more:${s.key}`,
      group: "multiply",
      effect: s.clips.length % starts === 0 ? `×${s.clips.length / starts}` : `+${further}`,
      title: tn(MORE_TITLE[s.key], further),
      desc: t(MORE_DESC[s.key]),
      done: !!section && s.clips.every((c) => have.has(c.file)),
    });
  }
  const most = largestVariantCount();
  if (most > 1) {
    cards.push({
      id: "headline",
      group: "multiply",
      effect: `×${most}`,
      title: t("shelf.headline"),
      desc: t("shelf.headlineDesc"),
      done: headlineDone(sections),
    });
  }
  cards.push(
    {
      id: "transition",
      group: "vary",
      effect: "⇄",
      title: t("shelf.transition"),
      desc: t("shelf.transitionDesc"),
      done: sections.some((s) => !!s.exit_transition && s.exit_transition.kind !== "cut"),
    },
    {
      id: "unique",
      group: "vary",
      effect: "✦",
      title: t("shelf.unique"),
      desc: t("shelf.uniqueDesc"),
      done: settings.uniqueness.enabled,
    },
    {
      id: "captions",
      group: "vary",
      effect: "Aa",
      title: t("shelf.captions"),
      desc: t("shelf.captionsDesc"),
      done: settings.captions.enabled,
    },
  );
  const next = cards.find((c) => !c.done)?.id;
  return cards.map((c) => ({ ...c, next: c.id === next }));
}

type ShelfModel = Pick<ProjectModelCore, "getState" | "setSections" | "setSettings" | "updateClipVariants" | "setSectionExit">;

/** One card's step on the project; the captions card hands over to the shell. */
export async function applyShelfCard(id: string, m: ShelfModel, enableCaptions: () => void): Promise<void> {
  const { sections } = m.getState();
  if (id.startsWith("more:")) {
    const key = id.slice(5) as DemoKey;
    const table = DEMO_CONTENT.find((s) => s.key === key);
    const section = sectionOf(sections, key);
    if (!table || !section) return;
    const all = headlineDone(sections);
    const have = new Set(section.clips.map((c) => fileName(c.path)));
    for (const entry of table.clips) {
      if (have.has(entry.file)) continue;
      const clip = await loadDemoClip(entry, all);
      // Appended one by one, so a later failure leaves the earlier clips in place.
      m.setSections((list) => list.map((s) => (s.id === section.id ? { ...s, clips: [...s.clips, clip] } : s)));
    }
  } else if (id === "headline") {
    for (const s of sections) {
      for (const c of s.clips) {
        const entry = findDemoClip(c.path);
        if (entry && entry.variants.length >= 2) m.updateClipVariants(c.id, demoVariants(entry, true));
      }
    }
  } else if (id === "transition") {
    const target = sectionOf(sections, "hook") ?? sections[0];
    if (target) m.setSectionExit(target.id, { kind: "crossfade", secs: 0.4 });
  } else if (id === "unique") {
    m.setSettings((s) => ({ ...s, uniqueness: { ...s.uniqueness, enabled: true, mirror: { ...s.uniqueness.mirror, on: false } } }));
  } else if (id === "captions") {
    enableCaptions();
  }
}

/** `demoShelf`: the cards of the open project and one card applied at a time. */
export function useDemoShelf(m: ShelfModel & { sections: Section[]; settings: Settings }, enableCaptions: () => void) {
  const [busy, setBusy] = useState<string | null>(null);
  const running = useRef(false);
  const apply = async (id: string) => {
    if (running.current) return;
    running.current = true;
    setBusy(id);
    try {
      await applyShelfCard(id, m, enableCaptions);
    } catch (err) {
      console.warn("Demo shelf:", err);
    } finally {
      running.current = false;
      setBusy(null);
    }
  };
  return { cards: shelfCards(m.sections, m.settings), apply, busy };
}
