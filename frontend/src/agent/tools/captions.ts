// Window-side tools for captions: the speech model, the project's caption
// style, what the queue has transcribed, and corrections of the words.
import { editWord } from "../../captions/chunks";
import { CAPTION_Y_BY_POSITION } from "../../project/defaults";
import type { CaptionSettings, CaptionWord, Clip } from "../../project/types";
import { argChoice, findClip, given, isColour, refuse } from "../args";
import type { WindowTool } from "../bridge";
import type { AgentWindow } from "../window";
import { withCaptionPreset } from "./checks";
import { changing } from "./projects";

type Tool = WindowTool<AgentWindow>;

const PRESETS = ["pop", "clean", "boxed", "karaoke", "punch"] as const;
const POSITIONS = ["top", "middle", "bottom"] as const;
const CHUNKING = ["one", "three", "sentence"] as const;
const OUTLINES = ["none", "thin", "medium", "thick"] as const;
const WORDS_SHOWN = 120;

const normal = (s: string) =>
  s
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s]/gu, "")
    .trim();

/**
 * A script laid over a transcription by edit distance: paired words that differ take
 * the script's spelling, script words with no partner join the word before them.
 * Timings stay; returns the new list and the number of changed words.
 */
export function alignScript(words: CaptionWord[], script: string): { words: CaptionWord[]; changed: number } {
  const at = words.flatMap((w, i) => (w.text.trim() ? [i] : []));
  const said = script.split(/\s+/).filter((s) => s !== "");
  const a = at.map((i) => normal(words[i].text));
  const b = said.map(normal);
  const n = a.length;
  const m = b.length;
  const d: number[][] = Array.from({ length: n + 1 }, (_, i) => Array.from({ length: m + 1 }, (_, j) => (i === 0 ? j : j === 0 ? i : 0)));
  for (let i = 1; i <= n; i++)
    for (let j = 1; j <= m; j++)
      d[i][j] = Math.min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
  const out = [...words];
  const extra = new Map<number, string[]>();
  let changed = 0;
  let i = n;
  let j = m;
  while (i > 0 && j > 0) {
    const same = a[i - 1] === b[j - 1];
    if (d[i][j] === d[i - 1][j - 1] + (same ? 0 : 1)) {
      if (!same) {
        const k = at[i - 1];
        out[k] = editWord(out[k], said[j - 1]);
        changed++;
      }
      i--;
      j--;
    } else if (d[i][j] === d[i][j - 1] + 1) {
      extra.set(i - 1, [said[j - 1], ...(extra.get(i - 1) ?? [])]);
      j--;
    } else i--;
  }
  for (const [w, added] of extra) {
    const k = at[w];
    out[k] = editWord(out[k], [out[k].text, ...added].join(" "));
    changed += added.length;
  }
  return { words: out, changed };
}

/** The words a clip shows within its trim, with their place in the whole list. */
function trimmedWords(c: Clip) {
  const start = (c.trim_start_secs ?? 0) - 0.05;
  const end = c.trim_end_secs ?? c.info?.duration_secs ?? Infinity;
  return (c.captions?.words ?? [])
    .map((w, index) => ({ index, text: w.text, start: w.start }))
    .filter((w) => w.text !== "" && w.start >= start && w.start <= end)
    .slice(0, WORDS_SHOWN);
}

export const captionTools: Record<string, Tool> = {
  captions_setup(_, ctx) {
    ctx.requireBoard();
    const w = ctx.h();
    if (w.captionsReady) return { ready: true };
    w.askCaptionModel();
    return {
      ready: false,
      asked: true,
      note: "Montavo is asking the user to download the speech model (Standard 57 MB or Accurate 190 MB). Tell them to accept it in Montavo, then call captions_setup again.",
    };
  },

  set_caption_style: (args, ctx) => {
    changing(ctx);
    const w = ctx.h();
    if (args.enabled === true && !w.captionsReady) refuse("The speech model isn't downloaded yet: call captions_setup first.");
    const preset = given(args, "preset") ? argChoice(args.preset, "preset", PRESETS) : undefined;
    const position = given(args, "position") ? argChoice(args.position, "position", POSITIONS) : undefined;
    const chunking = given(args, "chunking") ? argChoice(args.chunking, "chunking", CHUNKING) : undefined;
    const outline = given(args, "outline") ? argChoice(args.outline, "outline", OUTLINES) : undefined;
    for (const key of ["color", "highlight"] as const)
      if (given(args, key) && !isColour(args[key])) refuse(`\`${key}\` must be "#RRGGBB".`);
    return ctx.mutate(
      () => {
        ctx.h().model.setCaptionSettings((old) => {
          let c: CaptionSettings = old;
          if (preset) c = withCaptionPreset(c, preset);
          if (typeof args.enabled === "boolean") c = { ...c, enabled: args.enabled };
          if (position) c = { ...c, position, x: 50, y: CAPTION_Y_BY_POSITION[position] };
          if (chunking) c = { ...c, chunking };
          if (outline) c = { ...c, outline };
          if (typeof args.uppercase === "boolean") c = { ...c, uppercase: args.uppercase };
          if (typeof args.shadow === "boolean") c = { ...c, shadow: args.shadow };
          if (given(args, "color")) c = { ...c, color: args.color as string };
          if (given(args, "highlight")) c = { ...c, highlight: args.highlight as string };
          return c;
        });
        return {};
      },
      () => ({ key: "agentLog.captionStyle" }),
    );
  },

  caption_status(_, ctx) {
    ctx.requireBoard();
    const w = ctx.h();
    const { sections, settings } = w.model.getState();
    return {
      model_ready: w.captionsReady,
      enabled: settings.captions.enabled,
      pending: w.captionsPending,
      clips: sections.flatMap((s) =>
        s.clips.map((c) => ({
          clip: c.id,
          name: c.display_name,
          section: s.name,
          status: w.statusOf(c).kind,
          words: trimmedWords(c),
        })),
      ),
    };
  },

  fix_captions: (args, ctx) => {
    const { clip } = findClip(changing(ctx), args.clip);
    const words = clip.captions?.words;
    if (!clip.captions || clip.captions.off || !words?.length)
      refuse(`${clip.display_name} has no words yet (captions off, or still transcribing).`);
    let next = [...words!];
    let changed = 0;
    if (Array.isArray(args.edits))
      for (const raw of args.edits) {
        const e = (raw && typeof raw === "object" ? raw : {}) as Record<string, unknown>;
        const index = e.index;
        if (typeof index !== "number" || !Number.isInteger(index) || index < 0 || index >= next.length)
          refuse(`No word at index ${String(index)} (0–${next.length - 1}).`);
        next[index as number] = editWord(next[index as number], typeof e.text === "string" ? e.text : "");
        changed++;
      }
    if (typeof args.script === "string" && args.script.trim()) {
      const aligned = alignScript(next, args.script);
      next = aligned.words;
      changed += aligned.changed;
    }
    return ctx.mutate(
      () => {
        if (changed > 0) ctx.h().model.patchClip(clip.id, { captions: { ...clip.captions!, words: next } });
        return { name: clip.display_name, changed };
      },
      (r) => ({ key: "agentLog.fixCaptions", vars: { name: r.name, count: r.changed } }),
    );
  },
};
