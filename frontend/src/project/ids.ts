// Ids of records made in the window: a kind word, the epoch milliseconds and a
// per-kind counter that starts at 1 for each page life.

const counters = new Map<string, number>();

function next(kind: string): number {
  const k = (counters.get(kind) ?? 0) + 1;
  counters.set(kind, k);
  return k;
}

const plain = (kind: string) => () => `${kind}_${Date.now()}_${next(kind)}`;

export const newId = {
  section: plain("section"),
  agentSection: () => `section_${Date.now()}_agent${next("section")}`,
  splitSection: () => `section_${Date.now()}_split${next("section")}`,
  demoSection: (part: "hook" | "body" | "cta") => `demo_section_${part}_${Date.now()}_${next("demo_section")}`,
  clip: plain("clip"),
  agentClip: () => `clip_${Date.now()}_agent${next("clip")}`,
  demoClip: () => `demo_clip_${Date.now()}_${next("demo_clip")}`,
  sound: plain("sound"),
  audio: plain("audio"),
  part: plain("part"),
  // Variants and layers share one counter, both in base 36.
  variant: () => `variant_${Date.now().toString(36)}${next("text").toString(36)}`,
  layer: () => `layer_${Date.now().toString(36)}${next("text").toString(36)}`,
};

/** A project seed in 4096–65534; the only random draw outside the seeded plan. */
export function newSeed(random: () => number = Math.random): number {
  return 4096 + Math.floor(random() * 61439);
}

/** Section ids made by the editor; the board tells a dragged section by this prefix. */
export function isSectionId(id: string): boolean {
  return id.startsWith("section_") || id.startsWith("demo_section_");
}
