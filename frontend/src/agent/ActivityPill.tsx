// The board's activity pill: which app is connected and what the agent changed
// in the open project, with "Undo last".
import * as PO from "@radix-ui/react-popover";
import { useState } from "react";
import { t, tn, useI18n } from "../i18n";
import { en } from "../i18n/en";
import { invoke } from "../platform";
import { Tip } from "../ui/Tooltip";
import { usePoll } from "./AgentPanel";
import { agentStatus, clientLabel, shortAge, type AgentInfo } from "./status";

/** One agent step of the open project, as the window's agent history records it. */
export type AgentStep = { at: number; key: string; vars?: Record<string, string | number> };

/** A step's line; a line with a count takes the singular or plural form of its text. */
export function stepText(s: Pick<AgentStep, "key" | "vars">): string {
  const count = s.vars?.count;
  return typeof count === "number" && `${s.key}.other` in en ? tn(s.key, count, s.vars) : t(s.key, s.vars);
}

/** The undo shortcut as this computer's keyboard names it. */
export function undoShortcut(platform = globalThis.navigator?.platform ?? ""): string {
  return /^Mac|^iP/.test(platform) ? "⌘Z" : "Ctrl+Z";
}

/** What the pill needs of the window's agent history. */
export type AgentActivity = {
  steps: readonly AgentStep[];
  canUndo: boolean;
  undoBlocked: boolean;
  undo(): void;
};

/** The pill's view of a project the agent has not changed (before the window's agent history exists). */
export const NO_AGENT_ACTIVITY: AgentActivity = { steps: [], canUndo: false, undoBlocked: false, undo: () => {} };

/** The newest `n` steps, newest first. */
export function newestSteps(steps: readonly AgentStep[], n = 8): AgentStep[] {
  return steps.slice(-n).reverse();
}

export function ActivityPill({ activity, onOpenSettings, now = Date.now }: {
  activity: AgentActivity;
  onOpenSettings: () => void;
  now?: () => number;
}) {
  useI18n();
  const [info, setInfo] = useState<AgentInfo | null>(null);
  const [open, setOpen] = useState(false);
  const [clock, setClock] = useState(now);
  usePoll(
    () => invoke<AgentInfo>("agent_info"),
    4000,
    (v) => {
      setInfo(v);
      setClock(now());
    },
  );
  const connected = agentStatus(info) === "connected";
  const count = activity.steps.length;
  if (!connected && count === 0) return null;
  const name = connected && info?.client ? clientLabel(info.client) : t("agent.pillIdle");

  return (
    <PO.Root
      open={open}
      onOpenChange={(o) => {
        setOpen(o);
        setClock(now());
      }}
    >
      <Tip content={t("agent.pillTip")}>
        <PO.Trigger asChild>
          <button
            type="button"
            data-testid="agent-pill"
            className="flex h-8 items-center gap-1.5 rounded-full border border-border px-3 text-xs text-ink-2 hover:bg-muted"
          >
            <span className={`h-2 w-2 rounded-full ${connected ? "animate-pulse bg-primary" : "bg-ink-4"}`} />
            {name}
            {count > 0 && <span className="rounded bg-muted px-1 font-mono">{count}</span>}
          </button>
        </PO.Trigger>
      </Tip>
      <PO.Portal>
        <PO.Content
          align="end"
          sideOffset={6}
          className="z-50 w-[330px] rounded-md border border-border bg-popover p-3 text-sm shadow-xl"
          data-testid="agent-pill-popover"
        >
          <div className="flex items-center gap-2">
            <span className={`h-2 w-2 rounded-full ${connected ? "bg-green-500" : "bg-ink-4"}`} />
            <span className="flex-1 font-medium">
              {connected ? t("agent.connected", { name }) : t("agent.notConnected")}
            </span>
            {connected && info?.seen_secs != null && (
              <span className="text-xs text-ink-3">{t("agent.secsAgo", { n: info.seen_secs })}</span>
            )}
          </div>
          {count === 0 ? (
            <p className="mt-3 text-xs text-ink-3">{t("agent.noChanges")}</p>
          ) : (
            <ul className="mt-3 flex flex-col gap-1.5" data-testid="agent-steps">
              {newestSteps(activity.steps).map((s, i) => (
                <li key={`${s.at}-${i}`} className="flex gap-2 text-xs">
                  <span className="w-8 shrink-0 text-right font-mono text-ink-4">{shortAge(clock - s.at)}</span>
                  <span className="text-ink-2">{stepText(s)}</span>
                </li>
              ))}
            </ul>
          )}
          <div className="mt-3 flex items-center justify-between border-t border-border pt-2">
            {count > 0 ? (
              <Tip content={activity.undoBlocked ? t("agent.undoBlocked") : null}>
                <span>
                  <button
                    type="button"
                    disabled={!activity.canUndo}
                    onClick={activity.undo}
                    className="rounded px-2 py-1 text-xs text-ink-2 hover:bg-muted disabled:opacity-40"
                  >
                    {t("agent.undoLast")} <span className="text-ink-4">{undoShortcut()}</span>
                  </button>
                </span>
              </Tip>
            ) : (
              <span />
            )}
            <button
              type="button"
              onClick={() => {
                setOpen(false);
                onOpenSettings();
              }}
              className="rounded px-2 py-1 text-xs text-primary hover:bg-muted"
            >
              {t("agent.settingsLink")}
            </button>
          </div>
          {count > 0 && activity.undoBlocked && <p className="mt-2 text-xs text-ink-3">{t("agent.undoBlocked")}</p>}
        </PO.Content>
      </PO.Portal>
    </PO.Root>
  );
}
