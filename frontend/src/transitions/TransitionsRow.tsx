// The transitions row of the audio lane: one chip per cut between sections, with a
// bar whose ends drag the length, and the editor or the random-mode note above it.
import * as PO from "@radix-ui/react-popover";
import { Shuffle, X } from "lucide-react";
import { useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { t } from "../i18n";
import { COLUMN_GAP, COLUMN_W } from "../board/cards";
import {
  clampTransitionSecs,
  exitTransition,
  randomTransitionList,
  randomTransitionsOn,
  transitionLabel,
} from "../plan/transitions";
import { secsText } from "../wall/treatments";
import { TRANSITION_KINDS, type Section, type Transition, type TransitionSettings, type Uniqueness } from "../project/types";
import { TransitionMiniature } from "./TransitionMiniature";

export const PX_PER_SEC = 150;
const PRESETS = [
  ["transitions.short", 0.2],
  ["transitions.medium", 0.33],
  ["transitions.long", 0.5],
] as const;

export const cutX = (i: number) => (i + 1) * COLUMN_W + i * COLUMN_GAP + COLUMN_GAP / 2;

/** A dragged length: start ± pointer travel at 150 px/s, to a step of 0.05 s, kept in 0.1–1 s. */
export function draggedSecs(startSecs: number, dx: number, side: "left" | "right"): number {
  const raw = startSecs + (side === "right" ? dx : -dx) / PX_PER_SEC;
  return clampTransitionSecs(Math.round(raw / 0.05) * 0.05);
}

type Props = {
  sections: Section[];
  uniqueness: Uniqueness;
  transitions: TransitionSettings;
  onExitChange: (sectionId: string, exit: Transition) => void;
  onEveryExit: (exit: Transition) => void;
  onUseMine: () => void;
  onEditRandomList: () => void;
};

export function TransitionsRow(props: Props) {
  const { sections, uniqueness, transitions } = props;
  const [open, setOpen] = useState<number | null>(null);
  const [drag, setDrag] = useState<{ cut: number; side: "left" | "right"; x: number; secs: number } | null>(null);
  const n = sections.length;
  if (n < 2) return null;
  const random = randomTransitionsOn(uniqueness, transitions);
  const width = n * COLUMN_W + (n - 1) * COLUMN_GAP;

  const startDrag = (e: ReactPointerEvent, cut: number, side: "left" | "right") => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.currentTarget.setPointerCapture?.(e.pointerId);
    setOpen(null);
    setDrag({ cut, side, x: e.clientX, secs: exitTransition(sections[cut]).secs });
  };
  const moveDrag = (e: ReactPointerEvent) => {
    if (!drag) return;
    const e0 = exitTransition(sections[drag.cut]);
    const secs = draggedSecs(drag.secs, e.clientX - drag.x, drag.side);
    if (secs !== e0.secs) props.onExitChange(sections[drag.cut].id, { kind: e0.kind, secs });
  };
  const endDrag = () => setDrag(null);

  return (
    <div className="relative h-14" style={{ width }} data-testid="transitions-row">
      {sections.map((s, i) => (
        <div
          key={s.id}
          className="absolute inset-y-2 rounded bg-white/[0.02]"
          style={{ left: i * (COLUMN_W + COLUMN_GAP), width: COLUMN_W }}
        />
      ))}
      {random && <div className="absolute inset-x-0 top-1/2 border-t border-dashed border-ink-6" />}
      {sections.slice(0, -1).map((s, i) => {
        const x = cutX(i);
        const from = s.name;
        const to = sections[i + 1].name;
        const e = exitTransition(s);
        const L = e.secs * PX_PER_SEC;
        const dragging = drag?.cut === i;
        return (
          <div key={s.id}>
            {!random && e.kind !== "cut" && (
              <>
                <div className="absolute top-1/2 h-1.5 -translate-y-1/2 rounded bg-primary/40" style={{ left: x - L, width: 2 * L }} />
                {(["left", "right"] as const).map((side) => (
                  <button
                    key={side}
                    type="button"
                    aria-label={t("tx.dragTitle")}
                    title={t("tx.dragTitle")}
                    onPointerDown={(ev) => startDrag(ev, i, side)}
                    onPointerMove={moveDrag}
                    onPointerUp={endDrag}
                    onPointerCancel={endDrag}
                    className="absolute top-1/2 h-3 w-3 -translate-x-1/2 -translate-y-1/2 cursor-ew-resize rounded-full border border-primary bg-background"
                    style={{ left: side === "left" ? x - L : x + L }}
                  />
                ))}
              </>
            )}
            {!random && <div className="absolute top-1/2 h-4 w-px -translate-y-1/2 bg-ink-4" style={{ left: x }} data-testid="cut-tick" />}
            <PO.Root open={open === i} onOpenChange={(o) => setOpen(o ? i : null)}>
              <PO.Trigger asChild>
                <button
                  type="button"
                  title={
                    random
                      ? t("tx.randomTitle", { from, to })
                      : t("tx.chipTitle", { from, to, name: t(transitionLabel(e.kind)) })
                  }
                  className="absolute top-1/2 flex h-6 -translate-x-1/2 -translate-y-1/2 items-center gap-1.5 rounded-full border border-border bg-card px-2 text-[11px] text-ink-2 hover:border-ink-4"
                  style={{ left: x }}
                  data-testid={`transition-chip-${i}`}
                >
                  {random ? (
                    <>
                      <Shuffle size={11} />
                      {t("tx.random")}
                    </>
                  ) : (
                    <>
                      <TransitionMiniature kind={e.kind} className={`h-3 w-5 ${e.kind === "cut" ? "opacity-40" : ""}`} />
                      {t(transitionLabel(e.kind))}
                      {e.kind !== "cut" && <span className="font-mono text-ink-4">{secsText(e.secs)}s</span>}
                    </>
                  )}
                </button>
              </PO.Trigger>
              <PO.Portal>
                <PO.Content side="top" sideOffset={8} className="z-50 rounded-lg border border-border bg-popover p-3 text-sm shadow-xl">
                  {random ? (
                    <RandomTransitionInfo
                      from={from}
                      to={to}
                      transitions={transitions}
                      mine={e}
                      onClose={() => setOpen(null)}
                      onEditList={() => {
                        setOpen(null);
                        props.onEditRandomList();
                      }}
                      onUseMine={() => {
                        setOpen(null);
                        props.onUseMine();
                      }}
                    />
                  ) : (
                    <TransitionEditor
                      from={from}
                      to={to}
                      cut={i}
                      cuts={n - 1}
                      exit={e}
                      onChange={(x) => props.onExitChange(s.id, x)}
                      onEvery={() => props.onEveryExit(e)}
                      onClose={() => setOpen(null)}
                    />
                  )}
                </PO.Content>
              </PO.Portal>
            </PO.Root>
            {dragging && (
              <div className="absolute bottom-0 -translate-x-1/2 whitespace-nowrap font-mono text-[10px] text-ink-3" style={{ left: x }}>
                {t("tx.lengthValue", { secs: `${secsText(e.secs)}s`, half: `${secsText(e.secs / 2)}s` })}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}

function Header({ from, to, extra, onClose }: { from: string; to: string; extra: ReactNode; onClose: () => void }) {
  return (
    <div className="mb-3 flex items-center gap-2">
      <span className="truncate font-medium">
        {from} → {to}
      </span>
      {extra}
      <button type="button" aria-label={t("tx.close")} title={t("tx.close")} onClick={onClose} className="ml-auto text-ink-4 hover:text-foreground">
        <X size={14} />
      </button>
    </div>
  );
}

export function TransitionEditor(p: {
  from: string;
  to: string;
  cut: number;
  cuts: number;
  exit: Transition;
  onChange: (e: Transition) => void;
  onEvery: () => void;
  onClose: () => void;
}) {
  const { exit } = p;
  return (
    <div className="w-[420px]" data-testid="transition-editor">
      <Header
        from={p.from}
        to={p.to}
        onClose={p.onClose}
        extra={<span className="font-mono text-[10px] text-ink-4">{t("tx.cutOf", { n: String(p.cut + 1), count: String(p.cuts) })}</span>}
      />
      <div className="grid grid-cols-3 gap-2">
        {TRANSITION_KINDS.map((k) => (
          <button
            key={k}
            type="button"
            aria-pressed={exit.kind === k}
            onClick={() => p.onChange({ kind: k, secs: exit.secs || 0.33 })}
            className={
              "flex flex-col items-center gap-1 rounded-md border p-2 text-[11px] " +
              (exit.kind === k ? "border-primary bg-primary/10 text-foreground" : "border-border text-ink-3 hover:bg-muted")
            }
          >
            <TransitionMiniature kind={k} letters className="h-9 w-16" />
            {t(transitionLabel(k))}
          </button>
        ))}
      </div>
      {exit.kind !== "cut" && (
        <div className="mt-3">
          <div className="flex justify-between text-xs text-ink-3">
            <span>{t("tx.length")}</span>
            <span className="font-mono">{t("tx.lengthValue", { secs: `${secsText(exit.secs)}s`, half: `${secsText(exit.secs / 2)}s` })}</span>
          </div>
          <input
            type="range"
            min={0.1}
            max={1}
            step={0.05}
            value={exit.secs}
            aria-label={t("tx.length")}
            onChange={(e) => p.onChange({ kind: exit.kind, secs: clampTransitionSecs(Number(e.target.value)) })}
            className="mt-1 w-full accent-primary"
          />
          <div className="mt-1 flex gap-2">
            {PRESETS.map(([key, secs]) => (
              <button
                key={key}
                type="button"
                aria-pressed={Math.abs(exit.secs - secs) < 0.001}
                onClick={() => p.onChange({ kind: exit.kind, secs })}
                className={
                  "rounded border px-2 py-1 text-[11px] " +
                  (Math.abs(exit.secs - secs) < 0.001 ? "border-primary text-foreground" : "border-border text-ink-3")
                }
              >
                {t(key)} · {secsText(secs)}s
              </button>
            ))}
          </div>
        </div>
      )}
      <div className="mt-3 flex items-center gap-2 text-xs text-ink-4">
        <span className="flex-1">
          {exit.kind === "cut" ? t("transitions.cutsOnly") : t("tx.shorterHere", { secs: `${secsText(exit.secs)}s` })}
        </span>
        {p.cuts > 1 && (
          <button type="button" onClick={p.onEvery} className="rounded border border-border px-2 py-1 text-ink-2 hover:bg-muted">
            {t("tx.every")}
          </button>
        )}
      </div>
    </div>
  );
}

export function RandomTransitionInfo(p: {
  from: string;
  to: string;
  transitions: TransitionSettings;
  mine: Transition;
  onClose: () => void;
  onEditList: () => void;
  onUseMine: () => void;
}) {
  const list = randomTransitionList(p.transitions);
  const pick =
    p.mine.kind === "cut"
      ? t("transition.cut").toLowerCase()
      : `${t(transitionLabel(p.mine.kind)).toLowerCase()} ${secsText(p.mine.secs)}s`;
  return (
    <div className="w-[340px]" data-testid="random-transition-info">
      <Header
        from={p.from}
        to={p.to}
        onClose={p.onClose}
        extra={<span className="rounded bg-primary/15 px-1.5 text-[10px] text-primary">{t("tx.random")}</span>}
      />
      {list.length ? (
        <>
          <p className="text-xs text-ink-3">{t("tx.randomFrom")}</p>
          <div className="mt-2 flex flex-wrap gap-1.5">
            {list.map((k) => (
              <span key={k} className="flex items-center gap-1 rounded-full border border-border px-2 py-0.5 text-[11px]">
                <TransitionMiniature kind={k} className="h-3 w-5" />
                {t(transitionLabel(k))}
              </span>
            ))}
          </div>
        </>
      ) : (
        <p className="text-xs text-ink-3">{t("tx.randomNone")}</p>
      )}
      <p className="mt-3 text-xs text-ink-4">{t("tx.yourPick", { pick })}</p>
      <div className="mt-3 flex justify-end gap-2">
        <button type="button" onClick={p.onEditList} className="rounded border border-border px-2 py-1 text-xs hover:bg-muted">
          {t("tx.editList")}
        </button>
        <button type="button" onClick={p.onUseMine} className="rounded bg-primary px-2 py-1 text-xs text-primary-foreground">
          {t("tx.useMine")}
        </button>
      </div>
    </div>
  );
}
