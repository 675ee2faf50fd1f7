import { describe, expect, it, vi } from "vitest";
import type { ProjectDocument, Section } from "../project/types";
import { defaultSettings } from "../project/defaults";
import { normaliseDocument } from "../project/normalise";
import { argChoice, argClipVolume, argNumber, argString, findClip, findSection, ToolRefusal } from "./args";
import { createAgentBridge, HISTORY_LIMIT, MESSAGES, type WindowState, type WindowTool } from "./bridge";
import { changedIds, confirmToken, fnvHex, undoHash } from "./hash";

const clip = (id: string, name = id, extra: object = {}) => ({ id, path: `/v/${id}.mp4`, display_name: name, ...extra });
const doc = (sections: Section[]): ProjectDocument => ({ name: "P", sections, settings: defaultSettings() });

describe("hashes", () => {
  it("hashes UTF-16 code units with FNV-1a", () => {
    expect(fnvHex("")).toBe("811c9dc5");
    expect(fnvHex("a")).toBe("e40c292c");
    // One code point outside the BMP is two code units: not the code-point or byte-wise hash.
    const astral = "😀";
    let h = 2166136261;
    for (const u of [0xd83d, 0xde00]) h = Math.imul(h ^ u, 16777619) >>> 0;
    expect(fnvHex(astral)).toBe(h.toString(16));
  });

  it("keeps the user's caption edits in the undo hash and drops the queue's transcripts", () => {
    const base = doc([{ id: "s1", name: "Hook", clips: [clip("c1", "c1", { captions: { source: "clip", words: [{ text: "hi", start: 0, end: 1 }] } })] }]);
    const withTranscript = structuredClone(base);
    withTranscript.sections[0].clips[0].captions!.words.push({ text: "there", start: 1, end: 2 });
    (withTranscript.sections[0].clips[0] as { loudness?: unknown }).loudness = { lufs: -16 };
    expect(undoHash(withTranscript)).toBe(undoHash(base));

    const edited = structuredClone(base);
    edited.sections[0].clips[0].captions!.words[0] = { text: "Hi!", start: 0, end: 1, original: "hi" };
    expect(undoHash(edited)).not.toBe(undoHash(base));
    const off = structuredClone(base);
    off.sections[0].clips[0].captions!.off = true;
    expect(undoHash(off)).not.toBe(undoHash(base));
    const style = structuredClone(base);
    style.settings.captions = { ...style.settings.captions, enabled: !style.settings.captions.enabled };
    expect(undoHash(style)).not.toBe(undoHash(base));
    const renamed = structuredClone(base);
    renamed.sections[0].clips[0].display_name = "other";
    expect(undoHash(renamed)).not.toBe(undoHash(base));
  });

  it("hashes a document and its loaded form alike", () => {
    const made = doc([{ id: "s1", name: "Hook", clips: [clip("c1")] }]);
    const sound = { id: "snd", name: "vo", kind: "file", takes: [{ path: "/s/vo.wav", secs: 2 }], take: 0, offset_secs: 0 };
    made.sections[0].sounds = [sound as never];
    expect(undoHash(normaliseDocument(made))).toBe(undoHash(made));
    const renamed = structuredClone(made);
    renamed.sections[0].sounds![0].name = "other";
    expect(undoHash(normaliseDocument(renamed))).not.toBe(undoHash(made));
  });

  it("changes the confirm token with anything but thumbnails and probe facts", () => {
    const a = doc([{ id: "s1", name: "Hook", clips: [clip("c1")] }]);
    const b = structuredClone(a);
    b.sections[0].clips[0].thumbnail = "/tmp/x.jpg";
    expect(confirmToken(b, 1)).toBe(confirmToken(a, 1));
    (b.sections[0].clips[0] as { loudness?: unknown }).loudness = { lufs: -20 };
    expect(confirmToken(b, 1)).not.toBe(confirmToken(a, 1));
    expect(confirmToken(a, 3).startsWith("3-")).toBe(true);
  });

  it("reports new and changed sections and clips, not removed ones", () => {
    const a = doc([{ id: "s1", name: "Hook", clips: [clip("c1"), clip("c2")] }, { id: "s2", name: "Body", clips: [] }]);
    const b = doc([{ id: "s1", name: "Hook", clips: [clip("c1", "renamed")] }, { id: "s3", name: "New", clips: [clip("c3")] }]);
    expect(changedIds(a, b)).toEqual(["s1", "c1", "s3", "c3"]);
  });
});

describe("argument readers", () => {
  const refusal = (fn: () => unknown) => {
    try {
      fn();
    } catch (e) {
      expect(e).toBeInstanceOf(ToolRefusal);
      return (e as Error).message;
    }
    return "no refusal";
  };
  it.each([
    ["missing string", () => argString({}, "name", true), "Missing `name`."],
    ["blank string", () => argString({ name: "  " }, "name", true), "Missing `name`."],
    ["choice", () => argChoice("big", "preset", ["bold", "clean"]), "`preset` must be one of: bold, clean."],
    ["not a number", () => argNumber("3", "x"), "`x` must be a number."],
    ["out of range", () => argNumber(4000, "secs", 0.1, 3600), "`secs` must be within 0.1–3600."],
    ["clip level", () => argClipVolume(250), "clip_volume must be a number from 0 to 200."],
  ])("%s", (_, fn, text) => expect(refusal(fn)).toBe(text));

  it("keeps a given string as it is and rounds clip levels", () => {
    expect(argString({ name: " Hook " }, "name", true)).toBe(" Hook ");
    expect(argString({}, "name")).toBe("");
    expect(argClipVolume(87.5)).toBe(88);
  });

  const sections: Section[] = [
    { id: "s1", name: "Hook", clips: [clip("c1", "take.mp4"), clip("c2", "dup.mp4")] },
    { id: "s2", name: " hook ", clips: [clip("dup.mp4", "x.mp4"), clip("c4", "dup.mp4")] },
    { id: "s3", name: "Body", clips: [] },
  ];
  it.each([
    ["by id", () => findSection(sections, "s3").id, "s3"],
    ["by name ignoring case and blanks", () => findSection(sections, " BODY").id, "s3"],
    ["ambiguous", () => refusal(() => findSection(sections, "hook")), 'Several sections are called "hook"; use its id.'],
    [
      "unknown",
      () => refusal(() => findSection(sections, "CTA")),
      'No section "CTA". Sections: Hook (s1),  hook  (s2), Body (s3).',
    ],
    ["none at all", () => refusal(() => findSection([], "x")), 'No section "x". Sections: none.'],
    ["clip id wins over a name", () => findClip(sections, "dup.mp4").clip.id, "dup.mp4"],
    ["clip by name", () => findClip(sections, "take.mp4").index, 0],
    ["clip name is exact", () => refusal(() => findClip(sections, "Take.mp4")), 'No clip "Take.mp4". get_state lists the clips.'],
  ])("%s", (_, fn, want) => expect(fn()).toBe(want));
});

// An in-memory window: one project document, a screen, a render flag.
function windowWith(sections: Section[]) {
  let document = doc(sections);
  const state: WindowState = {
    ready: true,
    screen: "board",
    demoOpen: false,
    projectId: "p1",
    generating: false,
    projectFile: () => document,
    applyProjectFile: (d) => void (document = structuredClone(d)),
  };
  const set = (fn: (d: ProjectDocument) => ProjectDocument) => void (document = fn(document));
  return { state, set, doc: () => document };
}

function bridgeFor(w: ReturnType<typeof windowWith>, tools: Record<string, WindowTool>) {
  const replies: { id: number; ok: boolean; result: unknown }[] = [];
  const bridge = createAgentBridge({
    state: () => w.state,
    tools,
    settle: () => Promise.resolve(),
    reply: async (id, ok, result) => void replies.push({ id, ok, result }),
    setTimeout: () => 0,
    clearTimeout: () => {},
  });
  return { bridge, replies };
}

const rename: WindowTool = (args, ctx) =>
  ctx.mutate(
    () => {
      const name = argString(args, "name", true);
      return name;
    },
    (name) => ({ key: "agentLog.renameSection", vars: { name } }),
  );

describe("agent calls", () => {
  it("answers in order, unknown tools and refusals included", async () => {
    const w = windowWith([{ id: "s1", name: "Hook", clips: [] }]);
    const order: string[] = [];
    const slow: WindowTool = async () => {
      await new Promise((r) => setTimeout(r, 20));
      order.push("slow");
      return { done: 1 };
    };
    const fast: WindowTool = () => {
      order.push("fast");
    };
    const { bridge, replies } = bridgeFor(w, { slow, fast, rename });
    await Promise.all([
      bridge.handle({ id: 1, tool: "slow", args: {} }),
      bridge.handle({ id: 2, tool: "fast", args: null }),
      bridge.handle({ id: 3, tool: "nope" }),
      bridge.handle({ id: 4, tool: "rename", args: {} }),
    ]);
    expect(order).toEqual(["slow", "fast"]);
    expect(replies).toEqual([
      { id: 1, ok: true, result: { done: 1 } },
      { id: 2, ok: true, result: null },
      { id: 3, ok: false, result: "The window doesn't know the tool nope." },
      { id: 4, ok: false, result: "Missing `name`." },
    ]);
  });

  it("guards the board and the render", async () => {
    const w = windowWith([]);
    const { bridge, replies } = bridgeFor(w, { rename });
    w.state.screen = "projects";
    await bridge.handle({ id: 1, tool: "rename", args: { name: "x" } });
    w.state.screen = "board";
    w.state.demoOpen = true;
    w.state.projectId = null;
    await bridge.handle({ id: 2, tool: "rename", args: { name: "x" } });
    w.state.demoOpen = false;
    w.state.projectId = "p1";
    w.state.generating = true;
    await bridge.handle({ id: 3, tool: "rename", args: { name: "x" } });
    expect(replies.map((r) => r.result)).toEqual([MESSAGES.noBoard, MESSAGES.demo, MESSAGES.busy]);
  });

  it("undoes and redoes agent steps, and refuses when the user edited since", async () => {
    const w = windowWith([{ id: "s1", name: "Hook", clips: [] }]);
    const renameHook: WindowTool = (args, ctx) =>
      ctx.mutate(
        () => w.set((d) => ({ ...d, sections: d.sections.map((s) => ({ ...s, name: String(args.name) })) })),
        () => ({ key: "agentLog.renameSection", vars: { name: String(args.name) } }),
      );
    const { bridge, replies } = bridgeFor(w, {
      renameHook,
      undo: (_, ctx) => ctx.undo(),
      redo: (_, ctx) => ctx.redo(),
    });
    await bridge.handle({ id: 1, tool: "renameHook", args: { name: "Intro" } });
    expect(bridge.getView().activity).toMatchObject([{ key: "agentLog.renameSection", tool: "renameHook" }]);
    expect(bridge.undoState()).toEqual({ canUndo: true, canRedo: false, undoBlocked: false });
    await bridge.handle({ id: 2, tool: "undo" });
    expect(w.doc().sections[0].name).toBe("Hook");
    await bridge.handle({ id: 3, tool: "redo" });
    expect(w.doc().sections[0].name).toBe("Intro");
    // A hand edit after the agent's step blocks the undo.
    w.set((d) => ({ ...d, sections: d.sections.map((s) => ({ ...s, name: "Mine" })) }));
    expect(bridge.undoState()).toEqual({ canUndo: false, canRedo: false, undoBlocked: true });
    await bridge.handle({ id: 4, tool: "undo" });
    expect(replies.at(-1)).toEqual({ id: 4, ok: false, result: MESSAGES.undoBlocked });
    expect(w.doc().sections[0].name).toBe("Mine");
    await bridge.handle({ id: 5, tool: "redo" });
    expect(replies.at(-1)?.result).toBe(MESSAGES.nothingToRedo);
  });

  it("keeps at most 50 steps and starts afresh for another project", async () => {
    const w = windowWith([{ id: "s1", name: "Hook", clips: [] }]);
    const { bridge } = bridgeFor(w, { rename });
    for (let i = 0; i < HISTORY_LIMIT + 1; i++) await bridge.handle({ id: i, tool: "rename", args: { name: `n${i}` } });
    expect(bridge.ctx.undoSteps()).toBe(HISTORY_LIMIT);
    expect(bridge.getView().activity[0].vars).toEqual({ name: "n50" });
    w.state.projectId = "p2";
    expect(bridge.ctx.undoSteps()).toBe(0);
  });

  it("records a step for a tool that failed after changing the document", async () => {
    const w = windowWith([{ id: "s1", name: "Hook", clips: [] }]);
    const halfway: WindowTool = (_, ctx) =>
      ctx.mutate(
        () => {
          w.set((d) => ({ ...d, name: "changed" }));
          throw new Error("disk full");
        },
        () => ({ key: "agentLog.setSection", vars: { name: "Hook" } }),
      );
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { bridge, replies } = bridgeFor(w, { halfway, undo: (_, ctx) => ctx.undo() });
    await bridge.handle({ id: 1, tool: "halfway" });
    expect(replies[0]).toEqual({ id: 1, ok: false, result: "disk full" });
    expect(bridge.getView().activity).toMatchObject([{ key: "agentLog.setSection", tool: "halfway" }]);
    await bridge.handle({ id: 2, tool: "undo" });
    expect(w.doc().name).toBe("P");
    warn.mockRestore();
  });
});
