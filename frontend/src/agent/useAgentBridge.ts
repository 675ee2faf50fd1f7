// The agent bridge in the window: created once, fed the window's current state
// on every render, answering "agent-call" on every screen.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { listenWhile } from "../platform";
import type { AgentActivity } from "./ActivityPill";
import { createAgentBridge, SETTLE_LIMIT_MS } from "./bridge";
import { captionTools } from "./tools/captions";
import { checkTools } from "./tools/checks";
import { looksTools } from "./tools/looks";
import { projectTools } from "./tools/projects";
import { renderTools } from "./tools/render";
import { soundTools } from "./tools/sounds";
import type { AgentWindow } from "./window";

export const windowTools = { ...projectTools, ...renderTools, ...looksTools, ...checkTools, ...soundTools, ...captionTools };

const typing = (el: Element | null) =>
  !!el &&
  (el instanceof HTMLInputElement ||
    el instanceof HTMLTextAreaElement ||
    el instanceof HTMLSelectElement ||
    (el as HTMLElement).isContentEditable);

export function useAgentBridge(window: AgentWindow) {
  const latest = useRef(window);
  latest.current = window;
  const waiters = useRef<(() => void)[]>([]);

  const [bridge] = useState(() =>
    createAgentBridge<AgentWindow>({
      state: () => latest.current,
      tools: windowTools,
      // One macrotask after the next commit of the shell, or the bound when nothing renders.
      settle: () =>
        new Promise<void>((resolve) => {
          let done = false;
          const finish = () => {
            if (done) return;
            done = true;
            clearTimeout(bound);
            resolve();
          };
          const bound = setTimeout(finish, SETTLE_LIMIT_MS);
          waiters.current.push(() => setTimeout(finish, 0));
        }),
    }),
  );

  // Every commit of the shell lets the waiting steps read the document back.
  useEffect(() => {
    const ws = waiters.current.splice(0);
    ws.forEach((w) => w());
  });

  useEffect(() => listenWhile<{ id: number; tool: string; args?: unknown }>("agent-call", (call) => void bridge.handle(call)), [bridge]);
  useEffect(() => () => bridge.dispose(), [bridge]);
  useEffect(() => bridge.projectChanged(), [bridge, window.projectId, window.screen]);

  const view = useSyncExternalStore(bridge.subscribe, bridge.getView);
  const mine = view.projectId === window.projectId && window.screen === "board";
  const { canUndo, canRedo, undoBlocked } = bridge.undoState();

  // ⌘Z / Ctrl+Z undoes the agent's last step, with Shift redoes it.
  const keys = useRef({ canUndo, canRedo });
  keys.current = { canUndo, canRedo };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.altKey || e.key.toLowerCase() !== "z") return;
      if (typing(document.activeElement) || document.querySelector("[role=dialog]")) return;
      const redo = e.shiftKey;
      if (redo ? !keys.current.canRedo : !keys.current.canUndo) return;
      e.preventDefault();
      void (redo ? bridge.ctx.redo() : bridge.ctx.undo()).catch(() => {});
    };
    globalThis.addEventListener("keydown", onKey);
    return () => globalThis.removeEventListener("keydown", onKey);
  }, [bridge]);

  const activity: AgentActivity = {
    steps: mine ? [...view.activity].reverse() : [],
    canUndo,
    undoBlocked,
    undo: () => void bridge.ctx.undo().catch(() => {}),
  };
  return { bridge, activity, glow: view.glow, canRedo, redo: () => void bridge.ctx.redo().catch(() => {}) };
}
