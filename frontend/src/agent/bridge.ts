// The window side of the assistant's tools: calls forwarded by the agent service
// ("agent-call") run one at a time against the open project and are answered
// with `agent_reply`. Every change goes through `mutate`, one step of a
// per-project history that the assistant and the user can walk back; an undo
// refuses when the user edited since, so it never throws their work away.
import { invoke } from "../platform";
import type { ProjectDocument } from "../project/types";
import type { AgentStep } from "./ActivityPill";
import { refuse, ToolRefusal, type Args } from "./args";
import { changedIds, undoHash } from "./hash";

export const HISTORY_LIMIT = 50;
export const SETTLE_LIMIT_MS = 400;
export const GLOW_MS = 2000;

export type LogLine = { key: string; vars?: Record<string, string | number> };

type Step = { before: ProjectDocument; after: string; line: LogLine; tool: string; at: number };

/** What the tools read of the window; the shell supplies it. */
export type WindowState = {
  ready: boolean;
  screen: "loading" | "projects" | "board";
  demoOpen: boolean;
  /** Library id of the open project, null when none is current. */
  projectId: string | null;
  generating: boolean;
  projectFile(): ProjectDocument;
  applyProjectFile(doc: ProjectDocument): void;
  [more: string]: unknown;
};

export type ToolContext<W extends WindowState = WindowState> = {
  h: () => W;
  settle(): Promise<void>;
  requireReady(): void;
  requireBoard(): void;
  requireIdle(): void;
  mutate<T>(change: () => Promise<T> | T, line: (result: T) => LogLine): Promise<T>;
  undo(): Promise<void>;
  redo(): Promise<void>;
  undoSteps(): number;
};

export type WindowTool<W extends WindowState = WindowState> = (args: Args, ctx: ToolContext<W>) => Promise<unknown> | unknown;

export type AgentCall = { id: number; tool: string; args?: unknown };

export type AgentView = {
  projectId: string | null;
  activity: AgentStep[];
  lastAfter: string | null;
  nextAfter: string | null;
  glow: ReadonlySet<string>;
};

export type BridgeDeps<W extends WindowState> = {
  state: () => W;
  tools: Record<string, WindowTool<W>>;
  /** Resolves after the window has drawn its pending changes (bounded). */
  settle: () => Promise<void>;
  reply?: (id: number, ok: boolean, result: unknown) => Promise<unknown>;
  now?: () => number;
  setTimeout?: (fn: () => void, ms: number) => unknown;
  clearTimeout?: (h: unknown) => void;
};

export const MESSAGES = {
  loading: "Montavo is still starting. Try again in a moment.",
  noBoard: "No project is open. Call list_projects then open_project, or new_project.",
  demo: "The demo project is open. Open or create one of the user's own projects first.",
  busy: "A render is running. Wait for it (job_status) or cancel_render.",
  nothingToUndo: "Nothing to undo.",
  undoBlocked:
    "The user changed the project after the last agent change, so undo would throw their edits away. Make the change you want instead.",
  nothingToRedo: "Nothing to redo.",
  redoBlocked: "The project changed after the undo, so there is nothing to redo.",
};

export function createAgentBridge<W extends WindowState>(deps: BridgeDeps<W>) {
  const now = deps.now ?? Date.now;
  const later = deps.setTimeout ?? ((fn, ms) => globalThis.setTimeout(fn, ms));
  const cancel = deps.clearTimeout ?? ((h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>));
  const reply = deps.reply ?? ((id, ok, result) => invoke("agent_reply", { id, ok, result }));

  let history: { projectId: string | null; past: Step[]; future: Step[] } = { projectId: null, past: [], future: [] };
  let glow: ReadonlySet<string> = new Set();
  let glowTimer: unknown = null;
  let view: AgentView = { projectId: null, activity: [], lastAfter: null, nextAfter: null, glow };
  let chain: Promise<void> = Promise.resolve();
  const subscribers = new Set<() => void>();

  const publish = () => {
    view = {
      projectId: history.projectId,
      activity: [...history.past].reverse().map((s) => ({ key: s.line.key, vars: s.line.vars, at: s.at, tool: s.tool })),
      lastAfter: history.past.at(-1)?.after ?? null,
      nextAfter: history.future.at(-1)?.after ?? null,
      glow,
    };
    subscribers.forEach((fn) => fn());
  };

  /** The history of the open project; another project starts an empty one. */
  const own = () => {
    const id = deps.state().projectId;
    if (history.projectId !== id) {
      history = { projectId: id, past: [], future: [] };
      publish();
    }
    return history;
  };

  const setGlow = (ids: string[]) => {
    if (ids.length === 0) return;
    glow = new Set(ids);
    if (glowTimer !== null) cancel(glowTimer);
    glowTimer = later(() => {
      glowTimer = null;
      glow = new Set();
      publish();
    }, GLOW_MS);
  };

  const ctx: ToolContext<W> = {
    h: deps.state,
    settle: deps.settle,
    requireReady() {
      if (!deps.state().ready) refuse(MESSAGES.loading);
    },
    requireBoard() {
      const s = deps.state();
      if (!s.ready) refuse(MESSAGES.loading);
      if (s.screen !== "board") refuse(MESSAGES.noBoard);
      if (s.demoOpen && s.projectId === null) refuse(MESSAGES.demo);
    },
    requireIdle() {
      if (deps.state().generating) refuse(MESSAGES.busy);
    },
    async mutate(change, line) {
      ctx.requireBoard();
      ctx.requireIdle();
      const h = own();
      const before = deps.state().projectFile();
      let result: Awaited<ReturnType<typeof change>>;
      let failure: unknown = null;
      let failed = false;
      try {
        result = await change();
      } catch (err) {
        failed = true;
        failure = err;
        result = undefined as never;
      }
      const afterDoc = () => deps.state().projectFile();
      if (failed) {
        // A change that failed half-way is still one step, so it can be undone.
        await deps.settle();
        if (undoHash(afterDoc()) !== undoHash(before) && own() === h) record(h, before, lineOf(line as (r: unknown) => LogLine, undefined));
        throw failure;
      }
      await deps.settle();
      record(h, before, lineOf(line, result));
      return result;
    },
    async undo() {
      ctx.requireBoard();
      ctx.requireIdle();
      const h = own();
      const step = h.past.at(-1) ?? refuse(MESSAGES.nothingToUndo);
      if (undoHash(deps.state().projectFile()) !== step.after) refuse(MESSAGES.undoBlocked);
      h.past.pop();
      const current = deps.state().projectFile();
      deps.state().applyProjectFile(step.before);
      await deps.settle();
      const nowDoc = deps.state().projectFile();
      h.future.push({ ...step, before: current, after: undoHash(nowDoc) });
      setGlow(changedIds(current, nowDoc));
      publish();
    },
    async redo() {
      ctx.requireBoard();
      ctx.requireIdle();
      const h = own();
      const step = h.future.at(-1) ?? refuse(MESSAGES.nothingToRedo);
      if (undoHash(deps.state().projectFile()) !== step.after) refuse(MESSAGES.redoBlocked);
      h.future.pop();
      const current = deps.state().projectFile();
      deps.state().applyProjectFile(step.before);
      await deps.settle();
      const nowDoc = deps.state().projectFile();
      h.past.push({ ...step, before: current, at: now(), after: undoHash(nowDoc) });
      setGlow(changedIds(current, nowDoc));
      publish();
    },
    undoSteps: () => own().past.length,
  };

  function lineOf<T>(line: (r: T) => LogLine, result: T): LogLine {
    try {
      return line(result);
    } catch {
      return { key: "agentLog.updateClip", vars: { name: "" } };
    }
  }

  function record(h: typeof history, before: ProjectDocument, line: LogLine) {
    const afterDoc = deps.state().projectFile();
    h.past.push({ before, after: undoHash(afterDoc), line, tool: "", at: now() });
    if (h.past.length > HISTORY_LIMIT) h.past.shift();
    h.future = [];
    setGlow(changedIds(before, afterDoc));
    publish();
  }

  async function run(call: AgentCall) {
    const name = call.tool;
    const args = (call.args && typeof call.args === "object" && !Array.isArray(call.args) ? call.args : {}) as Args;
    try {
      const tool = deps.tools[name] ?? refuse(`The window doesn't know the tool ${name}.`);
      const h = own();
      const steps = h.past.length;
      const grewFrom = h.past.at(-1);
      let result: unknown;
      try {
        result = await tool(args, ctx);
      } finally {
        // The step that this call recorded carries the tool's name.
        if (history === h && (h.past.length > steps || h.past.at(-1) !== grewFrom) && h.past.length > 0) {
          h.past[h.past.length - 1].tool = name;
          publish();
        }
      }
      await reply(call.id, true, result === undefined ? null : result);
    } catch (err) {
      if (!(err instanceof ToolRefusal)) console.warn(`Agent tool ${name} failed:`, err);
      const message = err instanceof Error ? err.message : typeof err === "string" ? err : JSON.stringify(err);
      await reply(call.id, false, message).catch(() => {});
    }
  }

  return {
    /** Queues a forwarded call behind every earlier one. */
    handle(call: AgentCall): Promise<void> {
      chain = chain.then(() => run(call));
      return chain;
    },
    ctx,
    getView: () => view,
    subscribe(fn: () => void) {
      subscribers.add(fn);
      return () => subscribers.delete(fn);
    },
    /** The open project changed (opened, created, left): the view follows it. */
    projectChanged() {
      own();
    },
    /** For the pill and the keys: whether "Undo last" may run now. */
    undoState() {
      const s = deps.state();
      const h = history.projectId === s.projectId ? history : null;
      const last = h?.past.at(-1);
      const next = h?.future.at(-1);
      if (s.screen !== "board" || (!last && !next)) return { canUndo: false, canRedo: false, undoBlocked: false };
      const hash = undoHash(s.projectFile());
      return {
        canUndo: !!last && hash === last.after && !s.generating,
        canRedo: !!next && hash === next.after && !s.generating,
        undoBlocked: !!last && hash !== last.after,
      };
    },
    dispose() {
      if (glowTimer !== null) cancel(glowTimer);
      glowTimer = null;
    },
  };
}

export type AgentBridge = ReturnType<typeof createAgentBridge>;
