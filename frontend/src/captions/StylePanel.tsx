// The project's caption style: the toolbar switch, the style panel with its live
// preview, the speech-model dialog, the status strip and the clip badge.
import * as RP from "@radix-ui/react-popover";
import { Loader2 } from "lucide-react";
import { useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { t, tn } from "../i18n";
import { convertFileSrc } from "../platform";
import { FontPicker } from "../overlay/FontPicker";
import { OVERLAY_FAMILIES, SWATCHES, WEIGHTS } from "../overlay/layers";
import { CAPTION_Y_BY_POSITION } from "../project/defaults";
import type { CaptionSettings, CaptionWord, Section } from "../project/types";
import { Switch } from "../ui/Switch";
import { Tip } from "../ui/Tooltip";
import { isBlank } from "./chunks";
import { CaptionCanvas, useLoopClock } from "./Preview";
import type { CaptionQueue, ClipStatus } from "./queue";
import {
  HIGHLIGHT_SWATCHES,
  POSITIONS,
  PRESETS,
  SAMPLE_LOOP_SECS,
  SAMPLE_WORDS,
  applyCaptionPreset,
  atPosition,
  modelInfo,
  presetLabel,
  previewLoop,
  snapCaptionPosition,
} from "./style";

type StyleChange = (fn: (old: CaptionSettings) => CaptionSettings) => void;

const mb = (bytes: number) => Math.round(bytes / 1_000_000);

/** The captions' place follows the pointer over a preview box, snapped; a press without a 4-pixel move is a click. */
export function useCaptionDrag(onPlace: (x: number, y: number) => void, onClick?: () => void) {
  const [dragging, setDragging] = useState(false);
  const start = useRef<{ x: number; y: number; moved: boolean } | null>(null);
  const place = (e: ReactPointerEvent<HTMLElement>) => {
    const r = e.currentTarget.getBoundingClientRect();
    if (r.width <= 0 || r.height <= 0) return;
    const p = snapCaptionPosition(((e.clientX - r.left) / r.width) * 100, ((e.clientY - r.top) / r.height) * 100);
    onPlace(p.x, p.y);
  };
  return {
    dragging,
    handlers: {
      onPointerDown: (e: ReactPointerEvent<HTMLElement>) => {
        if (e.button !== 0) return;
        start.current = { x: e.clientX, y: e.clientY, moved: false };
        e.currentTarget.setPointerCapture?.(e.pointerId);
      },
      onPointerMove: (e: ReactPointerEvent<HTMLElement>) => {
        const s = start.current;
        if (!s) return;
        if (!s.moved && Math.hypot(e.clientX - s.x, e.clientY - s.y) < 4) return;
        s.moved = true;
        setDragging(true);
        place(e);
      },
      onPointerUp: (e: ReactPointerEvent<HTMLElement>) => {
        const s = start.current;
        start.current = null;
        setDragging(false);
        e.currentTarget.releasePointerCapture?.(e.pointerId);
        if (s && !s.moved) onClick?.();
      },
    },
  };
}

/** Dashed guides through the captions' place. */
export function PlaceGuides({ x, y }: { x: number; y: number }) {
  return (
    <>
      <span className="pointer-events-none absolute inset-y-0 border-l border-dashed border-primary/70" style={{ left: `${x}%` }} />
      <span className="pointer-events-none absolute inset-x-0 border-t border-dashed border-primary/70" style={{ top: `${y}%` }} />
    </>
  );
}

/** The words and thumbnail the main preview uses: the first clip with shown words, else the sample. */
export function previewSource(sections: Section[]): { words: CaptionWord[] | null; thumbnail: string | null } {
  const clips = sections.flatMap((s) => s.clips);
  const speaking = clips.find((c) => !c.captions?.off && c.captions?.words.some((w) => !isBlank(w)));
  if (speaking) return { words: speaking.captions!.words, thumbnail: speaking.thumbnail ?? null };
  return { words: null, thumbnail: clips.find((c) => c.thumbnail)?.thumbnail ?? null };
}

function Row({ label, aside, children }: { label: string; aside?: ReactNode; children: ReactNode }) {
  return (
    <div className="mt-3">
      <div className="mb-1 flex items-center justify-between text-[10px] uppercase tracking-wider text-ink-5">
        <span>{label}</span>
        {aside}
      </div>
      <div className="flex flex-wrap items-center gap-1">{children}</div>
    </div>
  );
}

function Chip({ on, dim, onClick, children, label }: { on: boolean; dim?: boolean; onClick: () => void; children: ReactNode; label?: string }) {
  return (
    <button
      type="button"
      aria-pressed={on}
      aria-label={label}
      onClick={onClick}
      className={
        "h-7 rounded border px-2 text-xs " +
        (on ? "border-primary bg-primary/15 text-foreground" : "border-border text-ink-3 hover:bg-muted") +
        (dim ? " opacity-50" : "")
      }
    >
      {children}
    </button>
  );
}

function Swatches({ colors, value, onPick, label }: { colors: readonly string[]; value: string; onPick: (c: string) => void; label: string }) {
  return (
    <>
      {colors.map((c) => (
        <button
          key={c}
          type="button"
          aria-label={c}
          aria-pressed={value.toUpperCase() === c}
          onClick={() => onPick(c)}
          className={"h-6 w-6 rounded-full border " + (value.toUpperCase() === c ? "border-primary ring-2 ring-primary/40" : "border-border")}
          style={{ background: c }}
        />
      ))}
      <input
        type="color"
        aria-label={label}
        value={value.toLowerCase()}
        onChange={(e) => onPick(e.target.value.toUpperCase())}
        className="h-6 w-8 cursor-pointer rounded border border-border bg-transparent"
      />
    </>
  );
}

export function StylePanel({
  style,
  onChange,
  sections,
  width,
  height,
  scaleMode,
  words,
  thumbnail,
  onToggle,
  onOpenModel,
}: {
  style: CaptionSettings;
  onChange: StyleChange;
  sections: Section[];
  width: number;
  height: number;
  scaleMode: "fit" | "cover";
  /** Words and picture to preview instead of the project's first speaking clip (the caption editor's clip). */
  words?: CaptionWord[] | null;
  thumbnail?: string | null;
  onToggle: (on: boolean) => void;
  onOpenModel: () => void;
}) {
  const [appZone, setAppZone] = useState(true);
  const source = words !== undefined ? { words, thumbnail: thumbnail ?? null } : previewSource(sections);
  const shown = source.words && source.words.some((w) => !isBlank(w)) ? source.words : null;
  const loop = previewLoop(shown);
  const clock = useLoopClock(loop.from, shown ? loop.length : SAMPLE_LOOP_SECS);
  const sampleClock = useLoopClock(0, SAMPLE_LOOP_SECS);
  const set = (fields: Partial<CaptionSettings>) => onChange((s) => ({ ...s, ...fields }));
  const drag = useCaptionDrag((x, y) => set({ x, y }));

  let pw = 200;
  let ph = (200 * height) / Math.max(1, width);
  if (ph > 330) {
    pw = (330 * width) / Math.max(1, height);
    ph = 330;
  }
  const highlightOn = style.preset === "pop" || style.preset === "karaoke";
  const model = modelInfo(style.model);
  return (
    <div className="w-[372px] text-xs text-ink-2" data-testid="caption-style-panel">
      <div className="flex items-center gap-2">
        <span className="text-sm font-medium text-foreground">{t("captions.switch")}</span>
        <span className="rounded bg-muted px-1.5 py-0.5 font-mono text-[9px] text-ink-3">{t("captions.english")}</span>
        <span className="ml-auto" />
        <Switch checked={style.enabled} onChange={onToggle} label={t("captions.switch")} />
      </div>
      <div className="mt-3 flex flex-col items-center">
        <Tip content={t("captions.dragHint")}>
          <div
            className="relative cursor-move touch-none overflow-hidden rounded-md bg-black"
            style={{ width: pw, height: ph }}
            data-testid="caption-style-preview"
            {...drag.handlers}
          >
            {source.thumbnail && (
              <img
                src={convertFileSrc(source.thumbnail)}
                alt=""
                draggable={false}
                className={"absolute inset-0 h-full w-full " + (scaleMode === "cover" ? "object-cover" : "object-contain")}
              />
            )}
            {appZone && style.y > 60 && (
              <span
                className="pointer-events-none absolute inset-x-0 bottom-0 h-[17%]"
                style={{ background: "repeating-linear-gradient(45deg, rgba(255,255,255,0.12) 0 6px, transparent 6px 12px)" }}
                data-testid="app-zone"
              />
            )}
            <CaptionCanvas words={shown ?? SAMPLE_WORDS} style={style} width={pw} height={ph} clock={clock} className="absolute inset-0" />
            {drag.dragging && <PlaceGuides x={style.x} y={style.y} />}
          </div>
        </Tip>
        <div className="mt-1 text-[10px] text-ink-4">
          {shown ? t("captions.previewClip") : t("captions.previewSample")} · {t("captions.dragShort")}
        </div>
      </div>

      <Row label={t("captions.style")}>
        <div className="flex w-full flex-wrap gap-1">
          {PRESETS.map((p) => {
            const look = { ...applyCaptionPreset(style, p.id), chunking: "three" as const, system_font: null, x: 50, y: 50 };
            return (
              <button
                key={p.id}
                type="button"
                aria-pressed={style.preset === p.id}
                onClick={() => onChange((s) => applyCaptionPreset(s, p.id))}
                className={"flex flex-col items-center gap-0.5 rounded border p-0.5 " + (style.preset === p.id ? "border-primary" : "border-border hover:bg-muted")}
                data-testid={`caption-preset-${p.id}`}
              >
                <span className="relative block overflow-hidden rounded-sm bg-black/80" style={{ width: 84, height: 58 }}>
                  <CaptionCanvas words={SAMPLE_WORDS} style={look} width={84} height={58} clock={sampleClock} boost={2.3} />
                </span>
                <span className="text-[10px]">{t(p.label)}</span>
              </button>
            );
          })}
        </div>
      </Row>

      <Row label={t("overlay.font")}>
        {OVERLAY_FAMILIES.map((f) => (
          <Chip key={f.id} on={style.font === f.id} onClick={() => set({ font: f.id, system_font: null })}>
            <span style={{ fontFamily: f.css }}>{f.label}</span>
          </Chip>
        ))}
        <FontPicker value={style.font === "system" ? style.system_font : null} onPick={(f) => set({ font: "system", system_font: f })} />
      </Row>
      <div className="mt-1 flex flex-wrap gap-1">
        {WEIGHTS.map((wt) => (
          <Chip key={wt.weight} on={style.weight === wt.weight} onClick={() => set({ weight: wt.weight })}>
            {t(wt.key)}
          </Chip>
        ))}
      </div>
      <Row label={t("captions.outline")}>
        {(["none", "thin", "medium", "thick"] as const).map((o) => (
          <Chip key={o} on={style.outline === o} onClick={() => set({ outline: o })}>
            {t(`captions.outline.${o}`)}
          </Chip>
        ))}
      </Row>
      <Row label={t("captions.textColor")} aside={<span className="font-mono normal-case">{style.color}</span>}>
        <Swatches colors={SWATCHES} value={style.color} onPick={(color) => set({ color })} label={t("overlay.customColor")} />
      </Row>
      <div className={highlightOn ? "" : "opacity-50"}>
        <Row
          label={t("captions.highlight")}
          aside={<span className="font-mono normal-case">{highlightOn ? style.highlight : t("captions.highlightOnly")}</span>}
        >
          <Swatches colors={HIGHLIGHT_SWATCHES} value={style.highlight} onPick={(highlight) => set({ highlight })} label={t("overlay.customColor")} />
        </Row>
      </div>
      <Row label={t("captions.position")}>
        {POSITIONS.map((p) => (
          <Chip key={p} on={atPosition(style, p)} onClick={() => set({ position: p, x: 50, y: CAPTION_Y_BY_POSITION[p] })}>
            {t(`captions.pos.${p}`)}
          </Chip>
        ))}
      </Row>
      <Row label={t("captions.wordsPer")}>
        {(["one", "three", "sentence"] as const).map((c) => (
          <Chip
            key={c}
            on={style.preset === "punch" ? c === "one" : style.chunking === c}
            dim={style.preset === "punch"}
            onClick={() => set({ chunking: c })}
          >
            {t(`captions.chunk.${c}`)}
          </Chip>
        ))}
      </Row>
      <div className="mt-3 flex flex-col gap-2">
        {(
          [
            ["captions.allCaps", style.uppercase, (v: boolean) => set({ uppercase: v })],
            ["captions.shadow", style.shadow, (v: boolean) => set({ shadow: v })],
            ["captions.appZone", appZone, setAppZone],
          ] as const
        ).map(([key, on, change]) => (
          <label key={key} className="flex items-center justify-between">
            <span>{t(key)}</span>
            <Switch checked={on} onChange={change} label={t(key)} />
          </label>
        ))}
      </div>
      <div className="mt-3 border-t border-border pt-2 text-[11px] text-ink-4">
        <p>
          {t("captions.styleNote")} {t("captions.styleNoteUnique", { option: t("unique.nudge") })}
        </p>
        <button type="button" className="mt-1 text-primary hover:underline" onClick={onOpenModel} data-testid="caption-model-button">
          {t("captions.modelLine", { model: t(model.label), mb: model.mb })}
        </button>
      </div>
    </div>
  );
}

/** The toolbar's "Captions" switch and the button that opens the style panel. */
export function CaptionsToolbar({
  style,
  busy,
  panel,
  onToggle,
}: {
  style: CaptionSettings;
  busy: boolean;
  panel: ReactNode;
  onToggle: (on: boolean) => void;
}) {
  const on = style.enabled;
  return (
    <div className={"flex h-8 items-center gap-1 rounded-md border px-1.5 " + (on ? "border-primary/60 bg-primary/10" : "border-border")}>
      <Tip content={t("captions.switchTip")}>
        <button
          type="button"
          role="switch"
          aria-checked={on}
          aria-label={t("captions.switch")}
          onClick={() => onToggle(!on)}
          className={"flex items-center gap-1.5 px-1 text-xs " + (on ? "text-primary" : "text-ink-3")}
          data-testid="captions-switch"
        >
          {busy ? <Loader2 size={10} className="animate-spin" /> : <span className={"h-2 w-2 rounded-full " + (on ? "bg-primary" : "bg-ink-5")} />}
          {t("captions.switch")}
        </button>
      </Tip>
      <RP.Root>
        <RP.Trigger asChild>
          <button
            type="button"
            aria-label={t("captions.styleButton")}
            title={t("captions.styleButton")}
            className="rounded px-1.5 py-0.5 text-[11px] text-ink-3 hover:bg-muted hover:text-foreground"
            data-testid="captions-style-button"
          >
            {presetLabel(style.preset)}
          </button>
        </RP.Trigger>
        <RP.Portal>
          <RP.Content
            align="end"
            sideOffset={6}
            collisionPadding={8}
            className="z-50 max-h-[calc(100vh-80px)] overflow-y-auto rounded-lg border border-border bg-popover p-3 shadow-xl"
          >
            {panel}
          </RP.Content>
        </RP.Portal>
      </RP.Root>
    </div>
  );
}

export function ModelDialogBody({
  queue,
  style,
  clipCount,
  onUse,
  onClose,
}: {
  queue: Pick<CaptionQueue, "modelReady" | "download" | "downloadError" | "downloadModel">;
  style: CaptionSettings;
  clipCount: number;
  /** The chosen model is present: set it and turn captions on. */
  onUse: (model: CaptionSettings["model"]) => void;
  onClose: () => void;
}) {
  // Reopened during a download, the dialog shows the model being downloaded.
  const [chosen, setChosen] = useState<CaptionSettings["model"]>(queue.download?.model ?? style.model);
  const downloading = queue.download !== null;
  const present = queue.modelReady[chosen] === true;
  const total = queue.download?.total || modelInfo(chosen).mb * 1_000_000;
  const start = async () => {
    if (present) {
      onUse(chosen);
      onClose();
      return;
    }
    if (await queue.downloadModel(chosen)) {
      onUse(chosen);
      onClose();
    }
  };
  return (
    <div data-testid="caption-model-dialog">
      <div role="radiogroup" aria-label={t("captions.modelLabel")} className="mt-4 flex flex-col gap-2">
        {(["standard", "accurate"] as const).map((id) => {
          const m = modelInfo(id);
          return (
            <label
              key={id}
              className={"flex cursor-pointer items-center gap-3 rounded-md border p-3 " + (chosen === id ? "border-primary bg-primary/10" : "border-border")}
            >
              <input type="radio" name="caption-model" checked={chosen === id} disabled={downloading} onChange={() => setChosen(id)} />
              <span className="flex-1">
                <span className="block text-sm text-foreground">{t(m.long)}</span>
                <span className="block text-xs text-ink-4">{t(m.sub)}</span>
              </span>
              <span className="font-mono text-xs text-ink-4">{queue.modelReady[id] ? t("captions.modelHere") : `${m.mb} MB`}</span>
            </label>
          );
        })}
      </div>
      {downloading && (
        <div className="mt-4" data-testid="caption-model-progress">
          <div className="flex justify-between text-xs text-ink-3">
            <span>{t("captions.downloading")}</span>
            <span>{t("captions.mbOf", { got: mb(queue.download!.received), total: mb(total) })}</span>
          </div>
          <div className="mt-1 h-1.5 overflow-hidden rounded bg-muted">
            <div
              className="h-full bg-primary"
              style={{ width: `${queue.download!.total > 0 ? Math.min(100, (queue.download!.received / queue.download!.total) * 100) : 2}%` }}
            />
          </div>
        </div>
      )}
      {queue.downloadError && !downloading && (
        <p className="mt-3 text-xs text-destructive" role="alert">
          {queue.downloadError}
        </p>
      )}
      <div className="mt-5 flex justify-end gap-2">
        <button type="button" className="h-9 rounded-md px-3.5 text-sm text-ink-2 hover:bg-muted" onClick={onClose}>
          {downloading ? t("captions.inBackground") : t("common.notNow")}
        </button>
        <button
          type="button"
          disabled={downloading}
          onClick={() => void start()}
          className="h-9 rounded-md bg-primary px-3.5 text-sm font-medium text-primary-foreground disabled:opacity-40"
          data-testid="caption-model-go"
        >
          {present ? tn("captions.captionN", clipCount) : tn("captions.downloadAndCaption", clipCount)}
        </button>
      </div>
    </div>
  );
}

/** The strip under the toolbar while a download runs or captions are still being written. */
export function CaptionStrip({ queue, style }: { queue: CaptionQueue; style: CaptionSettings }) {
  const d = queue.download;
  const show = d !== null || (style.enabled && (queue.pending > 0 || queue.failed > 0));
  if (!show) return null;
  let text: string;
  let bar: number;
  const working = d !== null || (queue.ready && queue.pending > 0);
  if (d) {
    text = t("captions.stripModel", { got: mb(d.received), total: d.total > 0 ? mb(d.total) : "…" });
    bar = d.total > 0 ? d.received / d.total : 0;
  } else if (queue.ready && queue.pending > 0) {
    text = t("captions.stripRunning", { n: Math.min(queue.done + 1, queue.total), total: queue.total });
    bar = queue.total > 0 ? queue.done / queue.total : 0;
  } else if (queue.ready) {
    text = tn("captions.stripFailed", queue.failed);
    bar = 1;
  } else {
    text = t("captions.stripNoModel");
    bar = 0;
  }
  return (
    <div className="relative flex h-8 shrink-0 items-center gap-2 border-b border-border bg-bar px-4 text-xs text-ink-2" data-testid="caption-strip">
      {working ? <Loader2 size={12} className="animate-spin text-primary" /> : <span className="h-2 w-2 rounded-full bg-destructive" />}
      <span data-testid="caption-strip-text">{text}</span>
      {working ? (
        <span className="text-ink-4">{t("captions.keepEditing")}</span>
      ) : (
        queue.failed > 0 && (
          <button type="button" className="text-primary hover:underline" onClick={queue.retryFailed}>
            {t("captions.retry")}
          </button>
        )
      )}
      <span className="absolute inset-x-0 bottom-0 h-0.5 bg-muted">
        <span className="block h-full bg-primary" style={{ width: `${Math.min(1, Math.max(0, bar)) * 100}%` }} />
      </span>
    </div>
  );
}

/** Label and tooltip of a clip's caption badge. */
export function badgeText(status: ClipStatus): { label: string; tip: string } | null {
  switch (status.kind) {
    case "hidden":
      return null;
    case "queued":
      return { label: "CC", tip: t("captions.tagQueued") };
    case "running":
      return { label: "CC", tip: t("captions.tagRunning") };
    case "ready":
      return { label: `CC ${status.count}`, tip: tn("captions.tagReady", status.count) };
    case "edited":
      return { label: "CC ✎", tip: tn("captions.tagEdited", status.count) };
    case "audio":
      return { label: `CC ♪ ${status.count}`, tip: tn("captions.tagAudio", status.count) };
    case "none":
      return { label: "CC –", tip: t("captions.tagNone") };
    case "off":
      return { label: "CC", tip: t("captions.tagOff") };
    case "error":
      return { label: "CC !", tip: t("captions.tagError", { error: status.message }) };
  }
}

export function CaptionBadge({ status, onOpen }: { status: ClipStatus; onOpen?: () => void }) {
  const text = badgeText(status);
  if (!text) return null;
  const cls =
    "flex h-5 shrink-0 items-center gap-0.5 rounded border px-1 font-mono text-[9px] " +
    (status.kind === "queued" ? "border-dashed border-ink-5 text-ink-4" : "border-border text-ink-3") +
    (status.kind === "error" ? " border-destructive/60 text-destructive" : "") +
    (status.kind === "off" ? " line-through" : "") +
    (status.kind === "ready" || status.kind === "edited" || status.kind === "audio" ? " text-primary" : "");
  return (
    <button type="button" title={text.tip} aria-label={text.tip} onClick={onOpen} className={cls + " hover:bg-muted"} data-testid="caption-badge" data-status={status.kind}>
      {status.kind === "running" && <Loader2 size={8} className="animate-spin" />}
      {text.label}
    </button>
  );
}

