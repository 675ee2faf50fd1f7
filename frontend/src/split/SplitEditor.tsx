// "Split a recording": the full-window editor that paints parts of one recording
// onto a filmstrip with one brush per section.
import { useEffect, useMemo, useRef, useState } from "react";
import { ArrowLeft, Pause, Play, Scissors, X } from "lucide-react";
import { getLocale, t, tn, useI18n } from "../i18n";
import { convertFileSrc, invoke } from "../platform";
import { fileName } from "../project/derive";
import { thumbnailPath } from "../project/thumbnails";
import { playQuietly } from "../audio/graph";
import type { Section } from "../project/types";
import {
  brushColour,
  ERASER_COLOUR,
  frameAt,
  FRAMES,
  frameStep,
  frameTime,
  moveEdge,
  moveToSection,
  newSplitSection,
  paintStroke,
  partAt,
  partNumber,
  partTime,
  rulerTicks,
  snapToFrame,
  sourceDuration,
  splitAt,
  splitClipName,
  existingOfSource,
  unmarkedSecs,
  videoCounts,
  ZOOMS,
  type Part,
  type SplitSource,
} from "./split";

const CLICK_PX = 4;

/** "{count} clips added to Hook and Body" in the window's language. */
export function splitNotice(outcome: { clipIds: string[]; sectionNames: string[] }): string {
  const list = new Intl.ListFormat(getLocale(), { type: "conjunction" }).format(outcome.sectionNames);
  return tn("split.added", outcome.clipIds.length, { sections: list });
}

export function SplitEditor({
  source,
  sections,
  startSectionId,
  onCancel,
  onMake,
}: {
  source: SplitSource;
  sections: Section[];
  startSectionId: string | null;
  onCancel: () => void;
  onMake: (parts: Part[], created: Section[]) => void;
}) {
  useI18n();
  const D = sourceDuration(source);
  const step = frameStep(source);
  const [parts, setParts] = useState<Part[]>([]);
  const [created, setCreated] = useState<Section[]>([]);
  const brushes = useMemo(() => [...sections, ...created], [sections, created]);
  const [brush, setBrush] = useState<string | null>(
    () => (sections.find((s) => s.id === startSectionId) ?? sections[0])?.id ?? null,
  );
  const [selected, setSelected] = useState<string | null>(null);
  const [time, setTime] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [zoom, setZoom] = useState<(typeof ZOOMS)[number]>(1);
  const [frames, setFrames] = useState<(string | null)[]>(() => new Array(FRAMES).fill(null));
  const [stroke, setStroke] = useState<{ a: number; b: number } | null>(null);
  const [asking, setAsking] = useState(false);
  const [form, setForm] = useState<string | null>(null);
  const video = useRef<HTMLVideoElement>(null);
  const strip = useRef<HTMLDivElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const stopAt = useRef<number | null>(null);

  const colourOf = (id: string) => brushColour(Math.max(0, brushes.findIndex((s) => s.id === id)));
  const nameOf = (id: string) => brushes.find((s) => s.id === id)?.name ?? "";
  const sel = parts.find((p) => p.id === selected) ?? null;

  // The filmstrip, one frame after the other; leaving stops the requests.
  useEffect(() => {
    let live = true;
    void (async () => {
      for (let n = 0; n < FRAMES && live; n++) {
        try {
          const path = await invoke<string>("generate_thumbnail", {
            videoPath: source.path,
            outputPath: thumbnailPath(`split_${source.id}_${n}`),
            atSecs: frameTime(n, D),
          });
          if (live) setFrames((f) => f.map((x, i) => (i === n ? path : x)));
        } catch (err) {
          console.warn("Couldn't make a filmstrip frame:", err);
        }
      }
    })();
    return () => {
      live = false;
    };
  }, [source.path, source.id, D]);

  const seek = (x: number) => {
    const v = Math.min(Math.max(0, x), D);
    setTime(v);
    if (video.current) video.current.currentTime = v;
  };
  const togglePlay = () => {
    const v = video.current;
    if (!v) return;
    if (v.paused) {
      stopAt.current = null;
      playQuietly(v);
    } else v.pause();
  };
  const playPart = (p: Part) => {
    seek(p.start);
    stopAt.current = p.end;
    if (video.current) playQuietly(video.current);
  };

  // While zoomed the playhead stays in view, a third from the left.
  useEffect(() => {
    const sc = scroller.current;
    if (!sc || zoom === 1) return;
    const x = (time / D) * sc.scrollWidth;
    if (x < sc.scrollLeft || x > sc.scrollLeft + sc.clientWidth) sc.scrollLeft = Math.max(0, x - sc.clientWidth / 3);
  }, [time, zoom, D]);

  const leave = () => (parts.length ? setAsking(true) : onCancel());
  const doSplit = () => {
    const r = splitAt(parts, time);
    if (!r) return;
    setParts(r.parts);
    setSelected(r.selected);
  };
  const edge = (which: "start" | "end", to: number) => {
    if (!sel) return;
    const next = moveEdge(parts, sel.id, which, D, to, to);
    setParts(next);
    const p = next.find((x) => x.id === sel.id)!;
    seek(which === "start" ? p.start : p.end);
  };
  const removeSelected = () => {
    if (!sel) return;
    setParts(parts.filter((p) => p.id !== sel.id));
    setSelected(null);
  };
  const moveSelected = (sectionId: string) => {
    if (!sel) return;
    const next = moveToSection(parts, sel.id, sectionId, D);
    setParts(next);
    setSelected(partAt(next, sel.start + 0.0001)?.id ?? null);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const target = e.target as HTMLElement | null;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return;
      // Escape in the question answers it "keep marking"; the editor stays.
      if (asking && e.key === "Escape") {
        e.preventDefault();
        return setAsking(false);
      }
      if (e.metaKey || e.ctrlKey || e.altKey || asking || form !== null) return;
      const k = e.key;
      if (k === "Escape") {
        if (selected) setSelected(null);
        else leave();
      } else if (k === " ") togglePlay();
      else if (k === "ArrowLeft" || k === "ArrowRight") {
        const d = (e.shiftKey ? 1 : step) * (k === "ArrowLeft" ? -1 : 1);
        seek((video.current?.currentTime ?? time) + d);
      } else if (k === "s" || k === "S") doSplit();
      else if (k === "e" || k === "E") setBrush(null);
      else if (k === "Backspace" || k === "Delete") removeSelected();
      else if (/^[1-9]$/.test(k)) {
        const b = brushes[Number(k) - 1];
        if (!b) return;
        if (sel) moveSelected(b.id);
        else setBrush(b.id);
      } else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const timeAt = (clientX: number) => {
    const r = strip.current!.getBoundingClientRect();
    return Math.min(Math.max(0, ((clientX - r.left) / r.width) * D), D);
  };
  const onStripDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    const x0 = e.clientX;
    const a = timeAt(x0);
    let painting = false;
    (e.target as Element).setPointerCapture?.(e.pointerId);
    const move = (ev: PointerEvent) => {
      if (!painting && Math.abs(ev.clientX - x0) < CLICK_PX) return;
      painting = true;
      const b = timeAt(ev.clientX);
      setStroke({ a, b });
      seek(b);
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setStroke(null);
      if (painting) {
        setParts((ps) => paintStroke(ps, brush, a, timeAt(ev.clientX), D));
        setSelected(null);
      } else {
        setSelected(partAt(parts, a)?.id ?? null);
        seek(a);
      }
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const onHandleDown = (which: "start" | "end") => (e: React.PointerEvent) => {
    e.stopPropagation();
    if (e.button !== 0) return;
    const move = (ev: PointerEvent) => edge(which, snapToFrame(timeAt(ev.clientX), step));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const under = partAt(parts, time);
  const counts = videoCounts(sections, source, parts, created);
  const ticks = rulerTicks(D, zoom);
  const info = source.info;
  const aspect = info && info.width > 0 && info.height > 0 ? `${info.width} / ${info.height}` : "9 / 16";
  const durationText = partTime(D).padStart(4, "0");
  const clipName = (p: Part) => {
    const s = brushes.find((x) => x.id === p.section_id)!;
    return splitClipName(source, s.name, existingOfSource(s, source) + partNumber(parts, p));
  };
  const addBrushSection = (name: string) => {
    const s = newSplitSection(name.trim() || t("split.sectionPlaceholder", { n: brushes.length + 1 }));
    setCreated((c) => [...c, s]);
    if (sel) setParts(moveToSection(parts, sel.id, s.id, D));
    else setBrush(s.id);
    setForm(null);
  };

  return (
    <div className="fixed inset-0 z-40 flex flex-col bg-background text-foreground" data-testid="split-editor">
      <header className="flex items-center gap-3 border-b border-border px-4 py-2">
        <button type="button" onClick={leave} className="flex items-center gap-1 text-sm text-ink-2 hover:text-foreground">
          <ArrowLeft size={14} />
          {t("common.back")}
        </button>
        <div className="min-w-0">
          <div className="text-[10px] uppercase tracking-wider text-ink-4">{t("split.title")}</div>
          <div className="truncate text-sm font-medium" data-testid="split-file">
            {fileName(source.path)} {durationText}
            {info && info.width > 0 ? ` · ${info.width}×${info.height}` : ""}
          </div>
        </div>
        <p className="ml-auto max-w-xl text-xs text-ink-4">{t("split.hint")}</p>
      </header>

      <div className="flex min-h-0 flex-1 gap-4 p-4">
        <div className="flex min-w-0 flex-1 flex-col gap-3">
          <div className="relative mx-auto h-[42vh]" style={{ aspectRatio: aspect }}>
            <video
              ref={video}
              src={convertFileSrc(source.path)}
              className="h-full w-full rounded bg-black object-contain"
              onClick={togglePlay}
              onPlay={() => setPlaying(true)}
              onPause={() => setPlaying(false)}
              onTimeUpdate={(e) => {
                const v = e.currentTarget;
                setTime(v.currentTime);
                if (stopAt.current !== null && v.currentTime >= stopAt.current) {
                  v.pause();
                  stopAt.current = null;
                }
              }}
            />
            <span className="absolute left-2 top-2 flex items-center gap-1 rounded bg-black/70 px-2 py-0.5 text-xs text-white" data-testid="split-badge">
              {under ? (
                <>
                  <span className="h-2 w-2 rounded-full" style={{ background: colourOf(under.section_id) }} />
                  {nameOf(under.section_id)} {partNumber(parts, under)}
                </>
              ) : (
                t("split.notMarked")
              )}
            </span>
          </div>

          <div className="flex items-center gap-3 text-xs">
            <button type="button" onClick={togglePlay} className="flex items-center gap-1 rounded bg-muted px-2 py-1">
              {playing ? <Pause size={12} /> : <Play size={12} />}
              {playing ? t("split.pause") : t("split.play")}
              <kbd className="text-ink-4">Space</kbd>
            </button>
            <span className="tabular-nums text-ink-3" data-testid="split-time">
              {partTime(time)} / {partTime(D)}
            </span>
            <button
              type="button"
              onClick={doSplit}
              disabled={!splitAt(parts, time)}
              title={t("split.splitHereHint")}
              className="flex items-center gap-1 rounded bg-muted px-2 py-1 disabled:opacity-40"
            >
              <Scissors size={12} />
              {t("split.splitHere")}
              <kbd className="text-ink-4">S</kbd>
            </button>
            <span className="ml-auto text-ink-4">{t("split.zoom")}</span>
            {ZOOMS.map((z) => (
              <button
                key={z}
                type="button"
                aria-pressed={zoom === z}
                onClick={() => setZoom(z)}
                className={"rounded px-1.5 py-0.5 " + (zoom === z ? "bg-primary text-primary-foreground" : "bg-muted")}
              >
                {z}×
              </button>
            ))}
          </div>

          <div ref={scroller} className="overflow-x-auto">
            <div style={{ width: `${zoom * 100}%` }}>
              <div className="relative h-4 text-[10px] text-ink-4">
                {ticks.map(({ at, label }) => (
                  <span key={at} className="absolute" style={{ left: `${(at / D) * 100}%` }}>
                    {label}
                  </span>
                ))}
              </div>
              <div
                ref={strip}
                data-testid="split-strip"
                className="relative h-20 cursor-crosshair select-none overflow-hidden rounded bg-muted"
                onPointerDown={onStripDown}
              >
                <div className="absolute inset-0 flex">
                  {frames.map((f, i) => (
                    <div key={i} className="h-full flex-1 bg-black/40 bg-cover bg-center" style={f ? { backgroundImage: `url("${convertFileSrc(f)}")` } : undefined} />
                  ))}
                </div>
                {parts.map((p) => {
                  const c = colourOf(p.section_id);
                  const w = (p.end - p.start) / D;
                  return (
                    <div
                      key={p.id}
                      data-testid="split-part"
                      className={"absolute inset-y-0 " + (p.id === selected ? "outline outline-2 outline-white" : "")}
                      style={{ left: `${(p.start / D) * 100}%`, width: `${w * 100}%`, background: `${c}55`, borderTop: `4px solid ${c}` }}
                    >
                      {w * zoom > 0.045 && (
                        <span className="absolute left-1 top-1 truncate text-[10px] font-medium text-white">
                          {nameOf(p.section_id)} {partNumber(parts, p)}
                        </span>
                      )}
                      {p.id === selected && (
                        <>
                          <span title={t("split.trimStart")} aria-label={t("split.trimStart")} onPointerDown={onHandleDown("start")} className="absolute inset-y-0 -left-1 w-2 cursor-ew-resize bg-white" />
                          <span title={t("split.trimEnd")} aria-label={t("split.trimEnd")} onPointerDown={onHandleDown("end")} className="absolute inset-y-0 -right-1 w-2 cursor-ew-resize bg-white" />
                        </>
                      )}
                    </div>
                  );
                })}
                {stroke && (
                  <div
                    className="pointer-events-none absolute inset-y-0"
                    style={{
                      left: `${(Math.min(stroke.a, stroke.b) / D) * 100}%`,
                      width: `${(Math.abs(stroke.b - stroke.a) / D) * 100}%`,
                      border: `2px ${brush ? "solid" : "dashed"} ${brush ? colourOf(brush) : ERASER_COLOUR}`,
                      background: brush ? undefined : "rgba(0,0,0,0.5)",
                    }}
                  />
                )}
                <div className="pointer-events-none absolute inset-y-0 w-px bg-yellow-300" style={{ left: `${(time / D) * 100}%` }} />
              </div>
            </div>
          </div>

          <div className="flex flex-wrap items-center gap-2 text-xs">
            <span className="text-ink-4">{t("split.brush")}</span>
            {brushes.map((s, i) => {
              const n = parts.filter((p) => p.section_id === s.id).length;
              return (
                <button
                  key={s.id}
                  type="button"
                  aria-pressed={brush === s.id}
                  onClick={() => setBrush(s.id)}
                  className={"flex items-center gap-1 rounded-full border px-2 py-0.5 " + (brush === s.id ? "border-white" : "border-border")}
                >
                  <span className="h-2 w-2 rounded-full" style={{ background: brushColour(i) }} />
                  {s.name}
                  {n > 0 && <span className="text-ink-4">×{n}</span>}
                  {i < 9 && <kbd className="text-ink-5">{i + 1}</kbd>}
                </button>
              );
            })}
            {form === null ? (
              <button type="button" onClick={() => setForm("")} className="rounded-full border border-dashed border-border px-2 py-0.5">
                {t("split.newSection")}
              </button>
            ) : (
              <form
                className="flex items-center gap-1"
                onSubmit={(e) => {
                  e.preventDefault();
                  addBrushSection(form);
                }}
              >
                <input
                  autoFocus
                  value={form}
                  onChange={(e) => setForm(e.target.value)}
                  onKeyDown={(e) => e.key === "Escape" && setForm(null)}
                  placeholder={t("split.sectionPlaceholder", { n: brushes.length + 1 })}
                  className="w-28 rounded border border-border bg-transparent px-1 py-0.5"
                />
                <button type="submit" className="rounded bg-muted px-2 py-0.5">
                  {t("split.add")}
                </button>
              </form>
            )}
            <button
              type="button"
              aria-pressed={brush === null}
              onClick={() => setBrush(null)}
              className={"flex items-center gap-1 rounded-full border px-2 py-0.5 " + (brush === null ? "border-white" : "border-border")}
            >
              <span className="h-2 w-2 rounded-full" style={{ background: ERASER_COLOUR }} />
              {t("split.eraser")}
              <kbd className="text-ink-5">E</kbd>
            </button>
          </div>
        </div>

        <aside className="w-80 shrink-0 overflow-y-auto text-xs" data-testid="split-panel">
          {sel && (
            <div className="mb-3 rounded border p-2" style={{ borderColor: colourOf(sel.section_id) }}>
              <div className="flex items-center">
                <span className="font-medium">
                  {nameOf(sel.section_id)} {partNumber(parts, sel)}
                </span>
                <button type="button" className="ml-auto" aria-label={t("split.doneEditing")} title={t("split.doneEditing")} onClick={() => setSelected(null)}>
                  <X size={12} />
                </button>
              </div>
              {(["start", "end"] as const).map((which) => (
                <div key={which} className="mt-1 flex items-center gap-2">
                  <span className="w-10 text-ink-4">{t(which === "start" ? "split.start" : "split.end")}</span>
                  <span className="tabular-nums">{partTime(sel[which])}</span>
                  <button type="button" title={t("split.earlier")} aria-label={t("split.earlier")} onClick={() => edge(which, sel[which] - step)}>
                    ‹
                  </button>
                  <button type="button" title={t("split.later")} aria-label={t("split.later")} onClick={() => edge(which, sel[which] + step)}>
                    ›
                  </button>
                </div>
              ))}
              <div className="mt-2 flex flex-wrap gap-1">
                {brushes
                  .filter((s) => s.id !== sel.section_id)
                  .map((s) => (
                    <button key={s.id} type="button" onClick={() => moveSelected(s.id)} className="rounded-full border border-border px-2 py-0.5">
                      {s.name}
                    </button>
                  ))}
              </div>
              <div className="mt-2 flex gap-2">
                <button type="button" onClick={() => playPart(sel)} className="rounded bg-muted px-2 py-0.5">
                  {t("split.playPart")}
                </button>
                <button type="button" onClick={removeSelected} className="rounded bg-muted px-2 py-0.5">
                  {t("split.deletePart")} <kbd className="text-ink-4">⌫</kbd>
                </button>
              </div>
            </div>
          )}
          {parts.length === 0 ? (
            <p className="text-ink-4">{t("split.nothingMarked")}</p>
          ) : (
            <>
              {brushes.map((s) => {
                const mine = parts.filter((p) => p.section_id === s.id);
                return (
                  <div key={s.id} className="mb-2" data-testid="split-group">
                    <div className="flex items-center gap-1 font-medium">
                      <span className="h-2 w-2 rounded-full" style={{ background: colourOf(s.id) }} />
                      {s.name}
                      {created.includes(s) && <span className="text-[9px] text-ink-4">{t("split.new")}</span>}
                      <span className="ml-auto text-ink-4">{tn("split.clips", mine.length)}</span>
                    </div>
                    {mine.length === 0 ? (
                      <div className="text-ink-5">{t("split.empty")}</div>
                    ) : (
                      mine.map((p) => {
                        const f = frames[frameAt(p.start, D)];
                        return (
                          <button key={p.id} type="button" onClick={() => { setSelected(p.id); seek(p.start); }} className="flex w-full items-center gap-2 py-0.5 text-left">
                            <span className="h-6 w-4 shrink-0 bg-black/40 bg-cover" style={f ? { backgroundImage: `url("${convertFileSrc(f)}")` } : undefined} />
                            <span className="min-w-0 flex-1 truncate">{clipName(p)}</span>
                            <span className="tabular-nums text-ink-4">
                              {partTime(p.start)}–{partTime(p.end)} · {(p.end - p.start).toFixed(1)}s
                            </span>
                          </button>
                        );
                      })
                    )}
                  </div>
                );
              })}
              <div className="text-ink-4">{t("split.leftOut", { seconds: unmarkedSecs(parts, D).toFixed(1) })}</div>
            </>
          )}
        </aside>
      </div>

      <footer className="flex items-center gap-3 border-t border-border px-4 py-2 text-xs">
        <button type="button" onClick={leave} className="rounded bg-muted px-3 py-1">
          {t("common.cancel")}
        </button>
        <span className="ml-auto text-ink-3" data-testid="split-summary">
          {tn("split.partsToClips", parts.length)} · {t("split.videos")} {counts.before} → {counts.after}
        </span>
        <button
          type="button"
          disabled={parts.length === 0}
          onClick={() => onMake(parts, created)}
          className="rounded bg-primary px-3 py-1 text-primary-foreground disabled:opacity-40"
        >
          {parts.length === 0 ? t("split.markFirst") : tn("split.make", parts.length)}
        </button>
      </footer>

      {asking && (
        <div className="fixed inset-0 z-50 grid place-items-center bg-black/50" role="alertdialog" aria-label={t("split.discardTitle")}>
          <div className="w-96 rounded-lg bg-card p-4 text-sm">
            <h2 className="font-medium">{t("split.discardTitle")}</h2>
            <p className="mt-1 text-ink-3">{t("split.discardBody")}</p>
            <div className="mt-4 flex justify-end gap-2">
              <button type="button" onClick={() => setAsking(false)} className="rounded bg-muted px-3 py-1">
                {t("split.keepMarking")}
              </button>
              <button type="button" onClick={onCancel} className="rounded bg-red-600 px-3 py-1 text-white">
                {t("split.discard")}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
