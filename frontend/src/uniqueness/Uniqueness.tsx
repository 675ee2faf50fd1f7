// Uniqueness controls: the top bar's switch with its card, and the dialog with the
// strength presets, the four kinds of change and the random transitions list.
import * as HC from "@radix-ui/react-popover";
import { Shuffle, SlidersHorizontal } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import { t, tn } from "../i18n";
import { newSeed } from "../project/ids";
import { TRANSITION_KINDS, type Section, type Strength, type TransitionKind, type TransitionSettings, type Uniqueness } from "../project/types";
import { applyStrength, boardTransitionCount, randomTransitionList, randomTransitionSecs, transitionLabel } from "../plan/transitions";
import { Modal } from "../ui/Dialog";
import { Button } from "../ui/Button";
import { Switch } from "../ui/Switch";
import { secsText } from "../wall/treatments";
import { seedLabel, uniquenessStateLine } from "./texts";

const STRENGTHS: Strength[] = ["light", "medium", "strong"];
const STRENGTH_KEYS = { light: "unique.strengthLight", medium: "unique.strengthMedium", strong: "unique.strengthStrong" } as const;
const DURATIONS = [
  ["short", "transitions.short"],
  ["medium", "transitions.medium"],
  ["long", "transitions.long"],
] as const;

export function UniqueSwitch({
  uniqueness,
  transitions,
  onChange,
  onOpenSettings,
}: {
  uniqueness: Uniqueness;
  transitions: TransitionSettings;
  onChange: (u: Uniqueness) => void;
  onOpenSettings: () => void;
}) {
  const [card, setCard] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // A focus that a press brought is no keyboard focus: the card waits for the hover delay.
  const pressing = useRef(false);
  const on = uniqueness.enabled;
  const hover = (show: boolean) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = show ? setTimeout(() => setCard(true), 300) : null;
    if (!show) setCard(false);
  };
  return (
    <HC.Root open={card} onOpenChange={setCard}>
      <HC.Anchor asChild>
        <div
          className={"flex h-8 items-center gap-1 rounded-md border px-1.5 " + (on ? "border-primary/60 bg-primary/10" : "border-border")}
          onPointerEnter={() => hover(true)}
          onPointerLeave={() => hover(false)}
          onPointerDown={() => (pressing.current = true)}
          onPointerUp={() => (pressing.current = false)}
          onFocus={() => {
            if (!pressing.current) setCard(true);
          }}
          onBlur={() => setCard(false)}
        >
          <button
            type="button"
            role="switch"
            aria-checked={on}
            aria-label={t("topbar.uniqueSwitch")}
            onClick={() => onChange({ ...uniqueness, enabled: !on })}
            className={"flex items-center gap-1.5 px-1 text-xs " + (on ? "text-primary" : "text-ink-3")}
          >
            <span className={"h-2 w-2 rounded-full " + (on ? "bg-primary" : "bg-ink-5")} />
            {t("topbar.unique")}
          </button>
          <button
            type="button"
            aria-label={t("topbar.uniqueSettings")}
            onClick={onOpenSettings}
            className={"grid h-6 w-6 place-items-center rounded " + (on ? "text-primary" : "text-ink-3") + " hover:bg-muted"}
          >
            <SlidersHorizontal size={13} />
          </button>
        </div>
      </HC.Anchor>
      <HC.Portal>
        <HC.Content
          side="bottom"
          align="end"
          sideOffset={6}
          onOpenAutoFocus={(e) => e.preventDefault()}
          className="z-50 w-72 rounded-lg border border-border bg-popover p-3 text-xs text-ink-3 shadow-xl"
        >
          <p className="text-sm font-medium text-foreground">{t("topbar.uniqueSwitch")}</p>
          <p className="mt-1">{t("topbar.uniqueTip")}</p>
          <p className="mt-2 text-ink-2" data-testid="unique-state">
            {uniquenessStateLine(uniqueness, transitions)}
          </p>
          <p className="mt-2">{t("topbar.uniqueTipHint")}</p>
        </HC.Content>
      </HC.Portal>
    </HC.Root>
  );
}

export type UniquenessDialogProps = {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  uniqueness: Uniqueness;
  transitions: TransitionSettings;
  sections: Section[];
  shuffleCount: number;
  noMirrorCount: number;
  onChange: (u: Uniqueness) => void;
  onTransitionsChange: (tr: TransitionSettings) => void;
};

export function UniquenessDialog(p: UniquenessDialogProps) {
  const u = p.uniqueness;
  return (
    <Modal
      open={p.open}
      onOpenChange={p.onOpenChange}
      width="max-w-lg"
      title={
        <span className="flex items-center gap-2">
          {t("settings.uniqueness")}
          {u.enabled && (
            <button
              type="button"
              title={t("unique.reshuffleTitle")}
              onClick={() => p.onChange({ ...u, seed: newSeed() })}
              className="ml-auto flex items-center gap-1.5 rounded border border-border px-2 py-0.5 text-xs font-normal text-ink-2 hover:bg-muted"
            >
              <Shuffle size={12} />
              {t("unique.reshuffle")}
              <span className="font-mono text-ink-4">{seedLabel(u.seed)}</span>
            </button>
          )}
        </span>
      }
      actions={<Button onClick={() => p.onOpenChange(false)}>{t("common.done")}</Button>}
    >
      <UniquenessPanel {...p} />
    </Modal>
  );
}

function Row({
  label,
  checked,
  onCheck,
  summary,
  children,
}: {
  label: string;
  checked: boolean;
  onCheck: (on: boolean) => void;
  summary: string;
  children?: ReactNode;
}) {
  return (
    <div className="border-t border-border py-2.5">
      <label className="flex items-center gap-2 text-sm">
        <input type="checkbox" checked={checked} onChange={(e) => onCheck(e.target.checked)} className="accent-primary" />
        {label}
        {checked && <span className="ml-auto font-mono text-xs text-ink-4">{summary}</span>}
      </label>
      {checked && children && <div className="mt-2 space-y-2 pl-6 text-xs text-ink-3">{children}</div>}
    </div>
  );
}

function Slider({
  label,
  shown,
  children,
  onChange,
  ...range
}: {
  label: string;
  /** The value as shown beside the label. */
  shown: string;
  min: number;
  max: number;
  step: number;
  value: number;
  onChange: (value: number) => void;
  children?: ReactNode;
}) {
  return (
    <label className="block">
      <span className="flex justify-between">
        {label}
        <span className="font-mono">{shown}</span>
      </span>
      <input
        type="range"
        {...range}
        aria-label={label}
        onChange={(e) => onChange(Number(e.target.value))}
        className="w-full accent-primary"
      />
      {children}
    </label>
  );
}

export function UniquenessPanel(p: UniquenessDialogProps) {
  const u = p.uniqueness;
  const set = (patch: Partial<Uniqueness>) => p.onChange({ ...u, ...patch });
  const shuffleNote =
    p.shuffleCount > 0 ? tn("unique.shuffleNote", p.shuffleCount) : t("unique.shuffleNone");
  return (
    <div className="mt-4 text-sm" data-testid="uniqueness-panel">
      <div className="flex items-start gap-3">
        <div className="flex-1">
          <p className="font-medium">{t("unique.switch")}</p>
          <p className="mt-0.5 text-xs text-ink-3">{t("unique.switchHint")}</p>
        </div>
        <Switch checked={u.enabled} onChange={(enabled) => set({ enabled })} label={t("unique.switch")} />
      </div>
      {!u.enabled ? (
        <p className="mt-3 flex items-center gap-2 text-xs text-ink-3">
          <Shuffle size={12} />
          {shuffleNote}
        </p>
      ) : (
        <>
          <div className="mt-4">
            <div className="flex justify-between text-xs">
              <span>{t("unique.strength")}</span>
              <span className="text-ink-3">{u.custom ? t("unique.strengthCustom") : t(STRENGTH_KEYS[u.strength])}</span>
            </div>
            <input
              type="range"
              min={0}
              max={2}
              step={1}
              value={Math.max(0, STRENGTHS.indexOf(u.strength))}
              aria-label={t("unique.strength")}
              onChange={(e) => p.onChange(applyStrength(u, STRENGTHS[Number(e.target.value)]))}
              className="mt-1 w-full accent-primary"
            />
            <div className="flex justify-between text-[10px] text-ink-4">
              {STRENGTHS.map((s) => (
                <span key={s}>{t(STRENGTH_KEYS[s])}</span>
              ))}
            </div>
          </div>
          <div className="mt-3">
            <Row
              label={t("unique.crop")}
              checked={u.crop.on}
              onCheck={(on) => set({ crop: { ...u.crop, on } })}
              summary={t("unique.cropSum", { pct: String(u.crop.max_zoom_pct) })}
            >
              <Slider
                label={t("unique.maxZoom")}
                shown={`${100 + u.crop.max_zoom_pct}%`}
                min={1}
                max={12}
                step={1}
                value={u.crop.max_zoom_pct}
                onChange={(v) => set({ custom: true, crop: { ...u.crop, max_zoom_pct: v } })}
              >
                <span className="flex justify-between text-[10px] text-ink-4">
                  <span>{t("unique.zoomBarely")}</span>
                  <span>{t("unique.zoomNoticeable")}</span>
                </span>
              </Slider>
              <label className="flex items-center gap-2">
                <input
                  type="checkbox"
                  checked={u.crop.slow_zoom}
                  onChange={(e) => set({ crop: { ...u.crop, slow_zoom: e.target.checked } })}
                  className="accent-primary"
                />
                {t("unique.slowZoom")}
              </label>
            </Row>
            <Row
              label={t("unique.mirror")}
              checked={u.mirror.on}
              onCheck={(on) => set({ mirror: { ...u.mirror, on } })}
              summary={t("unique.mirrorSum", { pct: String(u.mirror.share_pct) })}
            >
              <Slider
                label={t("unique.mirrorShare")}
                shown={`${u.mirror.share_pct}%`}
                min={10}
                max={90}
                step={10}
                value={u.mirror.share_pct}
                onChange={(v) => set({ mirror: { ...u.mirror, share_pct: v } })}
              />
              <p>{p.noMirrorCount > 0 ? tn("unique.mirrorExcluded", p.noMirrorCount) : t("unique.mirrorHint")}</p>
            </Row>
            <Row
              label={t("unique.caption")}
              checked={u.caption.on}
              onCheck={(on) => set({ caption: { ...u.caption, on } })}
              summary={tn("unique.captionSum", p.shuffleCount)}
            >
              <p>
                {shuffleNote} {t("unique.captionMenuHint")}
              </p>
              <label className="flex items-center gap-2">
                <input
                  type="checkbox"
                  checked={u.caption.nudge}
                  onChange={(e) => set({ caption: { ...u.caption, nudge: e.target.checked } })}
                  className="accent-primary"
                />
                {t("unique.nudge")}
              </label>
            </Row>
            <Row
              label={t("unique.pitch")}
              checked={u.pitch.on}
              onCheck={(on) => set({ pitch: { ...u.pitch, on } })}
              summary={t("unique.pitchSum", { st: u.pitch.range_semitones.toFixed(1) })}
            >
              <Slider
                label={t("unique.pitchRange")}
                shown={t("unique.pitchValue", { st: u.pitch.range_semitones.toFixed(1) })}
                min={0.1}
                max={2}
                step={0.1}
                value={u.pitch.range_semitones}
                onChange={(v) => set({ custom: true, pitch: { ...u.pitch, range_semitones: Math.round(v * 10) / 10 } })}
              />
              <p>{t("unique.pitchHint")}</p>
            </Row>
            <Row
              label={t("unique.transitions")}
              checked={p.transitions.mode === "random"}
              onCheck={(on) => p.onTransitionsChange({ ...p.transitions, mode: on ? "random" : "same" })}
              summary={t("unique.transitionsSum", { count: String(p.transitions.list.length) })}
            >
              <RandomListEditor sections={p.sections} transitions={p.transitions} onChange={p.onTransitionsChange} />
            </Row>
          </div>
        </>
      )}
    </div>
  );
}

export function RandomListEditor({
  sections,
  transitions,
  onChange,
}: {
  sections: Section[];
  transitions: TransitionSettings;
  onChange: (tr: TransitionSettings) => void;
}) {
  const toggle = (k: TransitionKind) => {
    const has = transitions.list.includes(k);
    const list = TRANSITION_KINDS.filter((x) => (x === k ? !has : transitions.list.includes(x)));
    onChange({ ...transitions, list });
  };
  const secs = Math.max(1, sections.length - 1) * randomTransitionSecs(transitions);
  const board = boardTransitionCount(sections);
  return (
    <div data-testid="random-list-editor">
      <p>{t("unique.transitionsHint")}</p>
      <div className="mt-2 grid grid-cols-3 gap-1.5">
        {TRANSITION_KINDS.map((k) => {
          const on = transitions.list.includes(k);
          return (
            <button
              key={k}
              type="button"
              aria-pressed={on}
              onClick={() => toggle(k)}
              className={"flex items-center gap-1.5 rounded border px-2 py-1 text-left " + (on ? "border-primary/60 text-foreground" : "border-border")}
            >
              <span className={"h-3 w-3 rounded-sm border " + (on ? "border-primary bg-primary" : "border-ink-5")} />
              {t(transitionLabel(k))}
            </button>
          );
        })}
      </div>
      <div className="mt-2 flex items-center gap-2">
        <span>{t("transitions.duration")}</span>
        {DURATIONS.map(([d, key]) => (
          <button
            key={d}
            type="button"
            aria-pressed={transitions.duration === d}
            onClick={() => onChange({ ...transitions, duration: d })}
            className={"rounded border px-2 py-0.5 " + (transitions.duration === d ? "border-primary text-foreground" : "border-border")}
          >
            {t(key)} · {secsText(randomTransitionSecs({ duration: d }))}s
          </button>
        ))}
      </div>
      <p className="mt-2">
        {randomTransitionList(transitions).length === 0
          ? t("transitions.cutsOnly")
          : t("transitions.shorter", { secs: secs.toFixed(2) })}
      </p>
      <p className="mt-1">{board > 0 ? tn("unique.overrides", board) : t("unique.overridesNone")}</p>
    </div>
  );
}
