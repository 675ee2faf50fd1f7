// The caption editor of one clip: the clip playing with its captions, the word
// timeline for retiming, and the side panel with the source, style and lines.
import * as RP from "@radix-ui/react-popover";
import { Loader2, Pause, Play } from "lucide-react";
import { useEffect, useMemo, useRef, useState, type PointerEvent as ReactPointerEvent, type ReactNode } from "react";
import { t, tn } from "../i18n";
import { convertFileSrc } from "../platform";
import type { CaptionSettings, CaptionWord, Clip, ClipCaptions, Section } from "../project/types";
import { Modal } from "../ui/Dialog";
import { Switch } from "../ui/Switch";
import { Tip } from "../ui/Tooltip";
import { useSize } from "../ui/useSize";
import { captionChunks, captionSource, editCaptionLine, editWord, isBlank } from "./chunks";
import { addCaption, deleteWord, editorRange, endsChunkWithoutBreak, restoreWord, retimeWord, timelineTicks, visibleWords, type RetimeGesture } from "./edits";
import { CaptionCanvas } from "./Preview";
import type { ClipStatus } from "./queue";
import { chunkingLabel, positionLabel, presetLabel } from "./style";
import { PlaceGuides, useCaptionDrag } from "./StylePanel";

const PAD = 10;
const TIMELINE_H = 86;

const inTextField = (e: KeyboardEvent) => {
  const el = e.target as HTMLElement | null;
  return !!el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.isContentEditable);
};

export type CaptionEditorProps = {
  clip: Clip;
  section: Section;
  clipNumber: number;
  clipTotal: number;
  style: CaptionSettings;
  onStyleChange: (fn: (old: CaptionSettings) => CaptionSettings) => void;
  status: ClipStatus;
  width: number;
  height: number;
  scaleMode: "fit" | "cover";
  stylePanel: (words: CaptionWord[] | null, thumbnail: string | null) => ReactNode;
  onCaptions: (captions: ClipCaptions) => void;
  onCaptionSource: (source: "auto" | "clip" | "audio") => void;
  onRetranscribe: () => void;
  onTurnOn: () => void;
  onOpenModel: () => void;
  onOpenOverlays: () => void;
  onOpenAudioTrack?: () => void;
  onClose: () => void;
};

export function CaptionEditor(p: CaptionEditorProps) {
  const { clip, section, style } = p;
  const captions = clip.captions;
  const words = useMemo(() => captions?.words ?? [], [captions]);
  const { s, e, len } = editorRange(clip);
  const shownWords = useMemo(() => visibleWords(words, s, e), [words, s, e]);
  const chunks = useMemo(() => captionChunks(shownWords, style.chunking, style.preset), [shownWords, style.chunking, style.preset]);
  const firstVisible = shownWords.findIndex((w) => !isBlank(w));
  const [selected, setSelected] = useState<number | null>(firstVisible >= 0 ? firstVisible : null);
  const [confirmRedo, setConfirmRedo] = useState(false);
  const videoRef = useRef<HTMLVideoElement>(null);
  const [now, setNow] = useState(s);
  const [playing, setPlaying] = useState(false);
  const wordField = useRef<HTMLInputElement>(null);

  const setWords = (next: CaptionWord[]) => {
    if (!captions) return;
    p.onCaptions({ ...captions, words: next });
  };

  // ------------------------------------------------------------------ player
  const seek = (t: number) => {
    const v = videoRef.current;
    const to = Math.min(e - 0.01, Math.max(s, t));
    if (v) v.currentTime = to;
    setNow(to);
  };
  const togglePlay = () => {
    const v = videoRef.current;
    if (!v) return;
    if (v.paused) {
      if (v.currentTime < s || v.currentTime >= e - 0.02) v.currentTime = s;
      void v.play().catch((err) => console.warn("Couldn't play the clip:", err));
    } else v.pause();
  };
  useEffect(() => {
    let raf = 0;
    let last = 0;
    const tick = (ts: number) => {
      const v = videoRef.current;
      if (v) {
        if (!v.paused && v.currentTime >= e - 0.02) v.currentTime = s;
        if (ts - last >= 80) {
          last = ts;
          setNow(v.currentTime);
          setPlaying(!v.paused);
        }
      }
      raf = requestAnimationFrame(tick);
    };
    raf = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(raf);
  }, [s, e]);

  const latest = useRef({ togglePlay, selected, shownWords, onClose: p.onClose });
  latest.current = { togglePlay, selected, shownWords, onClose: p.onClose };
  useEffect(() => {
    const onKey = (ev: KeyboardEvent) => {
      const l = latest.current;
      if (ev.key === "Escape") {
        // A popover or question over the editor took this Escape for itself.
        if (ev.defaultPrevented) return;
        ev.preventDefault();
        l.onClose();
      } else if (inTextField(ev)) return;
      else if (ev.key === " ") {
        ev.preventDefault();
        l.togglePlay();
      } else if ((ev.key === "Backspace" || ev.key === "Delete") && l.selected !== null && !isBlank(l.shownWords[l.selected])) {
        ev.preventDefault();
        removeSelected();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  // ------------------------------------------------------------------ word edits
  const removeSelected = () => {
    if (selected === null) return;
    const r = deleteWord(words, selected);
    setWords(r.words);
    setSelected(r.selected);
  };
  const add = (at: number) => {
    if (!captions) return;
    const r = addCaption(words, at, s, e, t("captions.newText"));
    setWords(r.words);
    setSelected(r.index);
    seek(r.words[r.index].start + 0.01);
    requestAnimationFrame(() => {
      wordField.current?.focus();
      wordField.current?.select();
    });
  };

  // ------------------------------------------------------------------ stage
  const [areaRef, area] = useSize<HTMLDivElement>();
  const freeW = Math.max(0, area.width - 40);
  const freeH = Math.max(0, area.height - 32);
  let stageH = Math.min(freeH, 600);
  let stageW = (stageH * p.width) / Math.max(1, p.height);
  if (stageW > freeW) {
    stageW = freeW;
    stageH = (stageW * p.height) / Math.max(1, p.width);
  }
  const active = style.enabled && !captions?.off;
  const src = captionSource(clip, section);
  const stageWords: CaptionWord[] =
    src.origin === "audio" ? src.words : clip.caption_source === "audio" ? [] : shownWords;
  const drag = useCaptionDrag((x, y) => p.onStyleChange((st) => ({ ...st, x, y })), togglePlay);
  const clock = () => videoRef.current?.currentTime ?? s;

  // ------------------------------------------------------------------ timeline
  const [lineRef, line] = useSize<HTMLDivElement>();
  const span = Math.max(1, line.width - 2 * PAD);
  const xOf = (time: number) => PAD + ((time - s) / len) * span;
  const timeAt = (clientX: number) => {
    const r = lineRef.current?.getBoundingClientRect();
    return s + ((clientX - (r?.left ?? 0) - PAD) / span) * len;
  };
  const press = useRef<{ index: number; kind: RetimeGesture["kind"]; x0: number; t0: number; start0: number; moved: boolean; base: CaptionWord[] } | null>(null);
  const onBlockDown = (ev: ReactPointerEvent, index: number, kind: RetimeGesture["kind"]) => {
    if (ev.button !== 0) return;
    ev.stopPropagation();
    (ev.currentTarget as HTMLElement).setPointerCapture?.(ev.pointerId);
    press.current = { index, kind, x0: ev.clientX, t0: timeAt(ev.clientX), start0: words[index].start, moved: kind !== "move", base: words };
    setSelected(index);
  };
  const onBlockMove = (ev: ReactPointerEvent) => {
    const pr = press.current;
    if (!pr) return;
    if (!pr.moved && Math.abs(ev.clientX - pr.x0) < 4) return;
    pr.moved = true;
    const time = timeAt(ev.clientX);
    const g: RetimeGesture = pr.kind === "move" ? { kind: "move", time, pressTime: pr.t0, pressStart: pr.start0 } : { kind: pr.kind, time };
    const next = retimeWord(pr.base, pr.index, g, s, e);
    setWords(next);
    const w = next[pr.index];
    seek(pr.kind === "end" ? w.end - 0.02 : w.start + 0.01);
  };
  const onBlockUp = (ev: ReactPointerEvent) => {
    const pr = press.current;
    press.current = null;
    (ev.currentTarget as HTMLElement).releasePointerCapture?.(ev.pointerId);
    if (pr && pr.kind === "move" && !pr.moved) seek(words[pr.index].start + 0.01);
  };

  const sel = selected !== null ? words[selected] : undefined;
  const selDeleted = !!sel && isBlank(sel) && sel.original !== undefined && sel.original !== "";
  const selShown = !!sel && !isBlank(shownWords[selected!]);
  const playingWord = shownWords.findIndex((w) => !isBlank(w) && w.start <= now && now < w.end);
  const busy = p.status.kind === "queued" || p.status.kind === "running";

  let message: ReactNode = null;
  if (!style.enabled)
    message = (
      <span className="flex items-center gap-2">
        {t("captions.editorOff")}
        <button type="button" className="text-primary hover:underline" onClick={p.onTurnOn}>
          {t("captions.turnOn")}
        </button>
      </span>
    );
  else if (busy)
    message = (
      <span className="flex items-center gap-2">
        <Loader2 size={12} className="animate-spin" />
        {t("captions.editorBusy")}
      </span>
    );
  else if (p.status.kind === "error")
    message = (
      <span className="flex items-center gap-2">
        {t("captions.editorError", { error: p.status.message })}
        <button type="button" className="text-primary hover:underline" onClick={p.onRetranscribe}>
          {t("captions.retry")}
        </button>
      </span>
    );
  else if (captions && firstVisible < 0) message = t("captions.noSpeech");
  else if (!captions) message = t("captions.editorBusy");

  const edited = words.some((w) => w.original !== undefined || w.br);
  // A selected word in no caption (a deleted one) belongs to the caption where it stood: the
  // first one that has not ended by its start.
  const selWord = selected !== null ? shownWords[selected] : undefined;
  const activeChunk =
    selected === null || !selWord
      ? chunks.findIndex((c) => c.start <= now && now < c.until)
      : isBlank(selWord)
        ? chunks.findIndex((c) => c.until > selWord.start)
        : chunks.findIndex((c) => c.indices.includes(selected));
  const sectionName = section.name;
  const audioSounds = src.origin === "audio" ? src.sounds.map((x) => x.name).join(", ") : "";

  return (
    <div className="fixed inset-0 z-40 flex flex-col bg-background text-foreground" data-testid="caption-editor">
      <header className="flex h-12 shrink-0 items-center gap-3 border-b border-border px-4">
        <button type="button" className="rounded px-2 py-1 text-sm text-ink-3 hover:bg-muted" onClick={p.onClose}>
          {t("common.back")}
        </button>
        <div className="min-w-0">
          <div className="text-[10px] uppercase tracking-wider text-ink-5">
            {t("captions.editorEyebrow", { section: sectionName, n: p.clipNumber, total: p.clipTotal })}
          </div>
          <div className="truncate text-sm">{clip.display_name}</div>
        </div>
        <div role="tablist" className="mx-auto flex rounded-md border border-border p-0.5 text-xs">
          <button type="button" role="tab" aria-selected="false" className="rounded px-3 py-1 text-ink-3 hover:text-foreground" onClick={p.onOpenOverlays}>
            {t("overlay.title")}
          </button>
          <button type="button" role="tab" aria-selected="true" className="rounded bg-muted px-3 py-1 text-foreground">
            {t("captions.switch")}
          </button>
        </div>
        <button type="button" className="rounded-md bg-primary px-3 py-1.5 text-sm text-primary-foreground" onClick={p.onClose} data-testid="caption-editor-done">
          {t("common.done")}
        </button>
      </header>

      <div className="flex min-h-0 flex-1">
        <div className="flex min-w-0 flex-1 flex-col">
          <div ref={areaRef} className="grid min-h-0 flex-1 place-items-center">
            <div
              className="relative touch-none overflow-hidden rounded-md bg-black"
              style={{ width: stageW, height: stageH }}
              title={active ? t("captions.dragStage") : undefined}
              data-testid="caption-stage"
              {...(active ? drag.handlers : { onClick: togglePlay })}
            >
              <video
                ref={videoRef}
                src={convertFileSrc(clip.path)}
                className={"absolute inset-0 h-full w-full " + (p.scaleMode === "cover" ? "object-cover" : "object-contain")}
                onLoadedMetadata={() => seek(s)}
                playsInline
                preload="auto"
              />
              {active && stageW > 0 && (
                <CaptionCanvas words={stageWords} style={style} width={stageW} height={stageH} clock={clock} className="absolute inset-0" testId="caption-stage-canvas" />
              )}
              {active && drag.dragging && (
                <>
                  <PlaceGuides x={style.x} y={style.y} />
                  <span
                    className="pointer-events-none absolute h-3 w-3 -translate-x-1/2 -translate-y-1/2 rounded-full border-2 border-primary"
                    style={{ left: `${style.x}%`, top: `${style.y}%` }}
                  />
                </>
              )}
            </div>
          </div>

          <div className="flex shrink-0 flex-wrap items-center gap-3 border-t border-border px-4 py-2 text-xs">
            <button
              type="button"
              aria-label={playing ? t("captions.pause") : t("captions.play")}
              title={playing ? t("captions.pause") : t("captions.play")}
              onClick={togglePlay}
              className="grid h-8 w-8 place-items-center rounded-full bg-muted hover:bg-white/10"
            >
              {playing ? <Pause size={14} /> : <Play size={14} />}
            </button>
            <span className="font-mono text-ink-3" data-testid="caption-time">
              {Math.max(0, now - s).toFixed(1)}s / {len.toFixed(1)}s
            </span>
            {sel && selShown && (
              <>
                <span className="text-[10px] uppercase tracking-wider text-ink-5">{t("captions.word")}</span>
                <input
                  ref={wordField}
                  aria-label={t("captions.word")}
                  value={sel.text}
                  onChange={(ev) => setWords(words.map((w, k) => (k === selected ? editWord(w, ev.target.value) : w)))}
                  className="h-7 w-32 rounded border border-border bg-background px-2"
                  data-testid="caption-word-field"
                />
                <span className="font-mono text-ink-4" data-testid="caption-word-times">
                  {(sel.start - s).toFixed(2)}s–{(sel.end - s).toFixed(2)}s
                </span>
                <button type="button" className="rounded border border-border px-2 py-1 hover:bg-muted" onClick={removeSelected}>
                  {t("captions.deleteWord")}
                </button>
                <BreakButton
                  word={sel}
                  disabled={endsChunkWithoutBreak(shownWords, selected!, style.chunking, style.preset)}
                  onClick={() => setWords(words.map((w, k) => (k === selected ? (w.br ? withoutBreak(w) : { ...w, br: true }) : w)))}
                />
              </>
            )}
            {sel && selDeleted && (
              <>
                <span className="text-ink-3">{t("captions.wordDeleted", { word: sel.original! })}</span>
                <button type="button" className="text-primary hover:underline" onClick={() => setWords(restoreWord(words, selected!))}>
                  {t("captions.restore")}
                </button>
              </>
            )}
            {captions && style.enabled && (
              <Tip content={t("captions.addCaptionTip")}>
                <button type="button" className="ml-auto rounded border border-border px-2 py-1 hover:bg-muted" onClick={() => add(now)} data-testid="caption-add">
                  {t("captions.addCaption")}
                </button>
              </Tip>
            )}
          </div>

          <div className="shrink-0 px-4 pb-3">
            <div
              ref={lineRef}
              className="relative select-none overflow-hidden rounded-md border border-border bg-card"
              style={{ height: TIMELINE_H }}
              data-testid="caption-timeline"
              onDoubleClick={(ev) => {
                if (ev.target === ev.currentTarget && captions) add(timeAt(ev.clientX));
              }}
            >
              {timelineTicks(len).map((tk) => (
                <span key={tk.at} className="pointer-events-none absolute top-0 font-mono text-[9px] text-ink-5" style={{ left: xOf(s + tk.at) }}>
                  {tk.label}
                </span>
              ))}
              {chunks.map((c, k) => {
                const x0 = xOf(Math.max(s, c.start));
                return (
                  <span
                    key={`b${k}`}
                    className="pointer-events-none absolute bottom-1 top-3 rounded text-[9px] text-ink-5"
                    style={{
                      left: x0 - 3,
                      width: Math.max(6, xOf(Math.min(e, c.end)) - x0 + 6),
                      background: k % 2 === 0 ? "rgba(232,123,53,0.08)" : "rgba(139,156,247,0.08)",
                    }}
                  >
                    #{k + 1}
                  </span>
                );
              })}
              {shownWords.map((w, i) => {
                if (isBlank(w)) return null;
                const left = xOf(Math.max(s, w.start));
                const width = Math.max(14, xOf(Math.min(e, w.end)) - left - 2);
                const isSel = i === selected;
                return (
                  <div
                    key={i}
                    title={t("captions.dragToRetime")}
                    className={
                      "absolute top-6 flex h-9 cursor-grab items-center overflow-hidden rounded px-1 text-[11px] " +
                      (isSel ? "z-10 bg-primary text-primary-foreground" : i === playingWord ? "bg-white/25" : "bg-white/10")
                    }
                    style={{ left, width }}
                    onPointerDown={(ev) => onBlockDown(ev, i, "move")}
                    onPointerMove={onBlockMove}
                    onPointerUp={onBlockUp}
                    data-testid="caption-word"
                    data-index={i}
                  >
                    <span className="truncate">{style.uppercase ? w.text.toUpperCase() : w.text}</span>
                    {isSel &&
                      (["start", "end"] as const).map((edge) => (
                        <span
                          key={edge}
                          className="absolute inset-y-0 w-1.5 cursor-ew-resize bg-primary-foreground/70"
                          style={{ left: edge === "start" ? 0 : Math.max(14, width - 2) - 6 }}
                          onPointerDown={(ev) => onBlockDown(ev, i, edge)}
                          onPointerMove={onBlockMove}
                          onPointerUp={onBlockUp}
                          data-testid={`caption-handle-${edge}`}
                        />
                      ))}
                  </div>
                );
              })}
              <span className="pointer-events-none absolute inset-y-0 w-px bg-primary" style={{ left: xOf(Math.min(e, Math.max(s, now))) }} />
              {message && <div className="absolute inset-x-0 bottom-1 flex justify-center text-xs text-ink-3">{message}</div>}
            </div>
            <p className="mt-1 text-[11px] text-ink-5">{t("captions.timelineHint")}</p>
          </div>
        </div>

        <aside className="flex w-[320px] shrink-0 flex-col gap-4 overflow-y-auto border-l border-border p-4 text-xs">
          <section>
            <h3 className="mb-2 text-[10px] uppercase tracking-wider text-ink-5">{t("captions.thisClip")}</h3>
            <label className="flex items-center justify-between">
              <span>{t("captions.showOnClip")}</span>
              <Switch
                checked={!!captions && !captions.off}
                disabled={!captions}
                onChange={(on) => {
                  if (!captions) return;
                  const { off: _off, ...rest } = captions;
                  p.onCaptions(on ? rest : { ...rest, off: true });
                }}
                label={t("captions.showOnClip")}
              />
            </label>
            {!captions?.off && (
              <div className="mt-2">
                <div className="mb-1 text-ink-4">{t("captions.from")}</div>
                <div className="flex gap-1">
                  {(
                    [
                      ["auto", "captions.fromAuto"],
                      ["clip", "captions.fromClip"],
                      ["audio", "captions.fromAudio"],
                    ] as const
                  ).map(([id, key]) => (
                    <button
                      key={id}
                      type="button"
                      aria-pressed={(clip.caption_source ?? "auto") === id}
                      onClick={() => p.onCaptionSource(id)}
                      className={
                        "h-7 rounded border px-2 " +
                        ((clip.caption_source ?? "auto") === id ? "border-primary bg-primary/15" : "border-border text-ink-3 hover:bg-muted")
                      }
                    >
                      {t(key)}
                    </button>
                  ))}
                </div>
                {src.origin === "audio" && (
                  <p className="mt-2 text-ink-3">
                    {t("captions.audioBanner", { sounds: audioSounds, section: sectionName })}{" "}
                    {p.onOpenAudioTrack && (
                      <button type="button" className="text-primary hover:underline" onClick={p.onOpenAudioTrack}>
                        {t("captions.openAudio")}
                      </button>
                    )}
                  </p>
                )}
                {clip.caption_source === "audio" && src.origin !== "audio" && (
                  <p className="mt-2 text-ink-3">
                    {t("captions.audioNone", { section: sectionName })}{" "}
                    {p.onOpenAudioTrack && (
                      <button type="button" className="text-primary hover:underline" onClick={p.onOpenAudioTrack}>
                        {t("captions.openAudio")}
                      </button>
                    )}
                  </p>
                )}
              </div>
            )}
          </section>

          <section>
            <h3 className="mb-2 text-[10px] uppercase tracking-wider text-ink-5">{t("captions.styleProject")}</h3>
            <RP.Root>
              <RP.Trigger asChild>
                <button type="button" className="flex w-full items-center gap-2 rounded-md border border-border px-2 py-1.5 text-left hover:bg-muted" data-testid="caption-editor-style">
                  <span className="rounded bg-muted px-1 font-mono text-[9px]">CC</span>
                  <span className="flex-1 truncate">
                    {presetLabel(style.preset)} · {positionLabel(style)} · {chunkingLabel(style)}
                  </span>
                  <span className="text-primary">{t("captions.change")}</span>
                </button>
              </RP.Trigger>
              <RP.Portal>
                <RP.Content side="left" align="start" sideOffset={8} collisionPadding={8} className="z-50 max-h-[calc(100vh-40px)] overflow-y-auto rounded-lg border border-border bg-popover p-3 shadow-xl">
                  {p.stylePanel(firstVisible >= 0 ? shownWords : null, clip.thumbnail ?? null)}
                </RP.Content>
              </RP.Portal>
            </RP.Root>
          </section>

          <section className="flex min-h-0 flex-col">
            <div className="mb-2 flex items-center justify-between">
              <h3 className="text-[10px] uppercase tracking-wider text-ink-5">{tn("captions.wordsCount", chunks.length)}</h3>
              {style.enabled && captions && !busy && (
                <button
                  type="button"
                  className="text-primary hover:underline"
                  onClick={() => (edited ? setConfirmRedo(true) : p.onRetranscribe())}
                  data-testid="caption-redo"
                >
                  {t("captions.transcribeAgain")}
                </button>
              )}
            </div>
            {message ? (
              <div className="text-ink-3">{message}</div>
            ) : (
              <div className="flex flex-col gap-1" data-testid="caption-lines">
                {chunks.map((c, k) => (
                  <div key={k} className={"flex items-center gap-2 rounded px-1 py-0.5 " + (k === activeChunk ? "bg-muted" : "")}>
                    <button
                      type="button"
                      title={t("captions.jumpTo")}
                      className="w-12 shrink-0 text-left font-mono text-ink-4 hover:text-foreground"
                      onClick={() => seek(c.start + 0.01)}
                    >
                      {Math.max(0, c.start - s).toFixed(2)}
                    </button>
                    <input
                      aria-label={t("captions.lineLabel", { n: k + 1 })}
                      value={c.words.map((w) => w.text).join(" ")}
                      onFocus={() => {
                        if (selected === null || !c.indices.includes(selected)) setSelected(c.indices[0]);
                      }}
                      onChange={(ev) => setWords(editCaptionLine(words, c.indices, ev.target.value))}
                      className="h-7 min-w-0 flex-1 rounded border border-border bg-background px-2"
                    />
                  </div>
                ))}
              </div>
            )}
            <p className="mt-2 text-[11px] text-ink-5">{t("captions.linesHint")}</p>
          </section>
        </aside>
      </div>

      <Modal
        open={confirmRedo}
        onOpenChange={setConfirmRedo}
        title={t("captions.transcribeAgain")}
        description={t("captions.redoConfirm")}
        actions={
          <>
            <button type="button" className="h-9 rounded-md px-3.5 text-sm text-ink-2 hover:bg-muted" onClick={() => setConfirmRedo(false)}>
              {t("common.cancel")}
            </button>
            <button
              type="button"
              className="h-9 rounded-md bg-primary px-3.5 text-sm text-primary-foreground"
              onClick={() => {
                setConfirmRedo(false);
                p.onRetranscribe();
              }}
            >
              {t("captions.transcribeAgain")}
            </button>
          </>
        }
      />
    </div>
  );
}

const withoutBreak = (w: CaptionWord): CaptionWord => {
  const { br: _br, ...rest } = w;
  return rest;
};

function BreakButton({ word, disabled, onClick }: { word: CaptionWord; disabled: boolean; onClick: () => void }) {
  const tip = word.br ? t("captions.joinAgain") : disabled ? t("captions.alreadyEnds") : null;
  return (
    <Tip content={tip}>
      <span>
        <button
          type="button"
          aria-pressed={!!word.br}
          disabled={disabled}
          onClick={onClick}
          className={"rounded border px-2 py-1 disabled:opacity-40 " + (word.br ? "border-primary bg-primary/15" : "border-border hover:bg-muted")}
        >
          {t("captions.newCaptionAfter")}
        </button>
      </span>
    </Tip>
  );
}
