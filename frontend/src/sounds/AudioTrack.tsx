// The Audio track: one section's placed sounds on a timeline as long as its longest
// clip, played over the watched clip, with voice recording at the playhead.
import { useEffect, useMemo, useRef, useState } from "react";
import { ArrowLeft, Loader2, Pause, Play } from "lucide-react";
import { t, tn, useI18n } from "../i18n";
import { applyLevel, playQuietly } from "../audio/graph";
import { captionSource } from "../captions/chunks";
import { CaptionCanvas } from "../captions/Preview";
import { convertFileSrc, dialog, errorText, invoke } from "../platform";
import { currentTake, effectiveClipLevel, fileName } from "../project/derive";
import type { ProjectModel } from "../project/projectModel";
import type { Section, Sound } from "../project/types";
import { musicSpans } from "../plan/plan";
import {
  AUDIO_EXTENSIONS,
  clipsCuttingSound,
  clockText,
  DRAG_PX,
  dragModeAt,
  dragSound,
  duplicateSound,
  chooseTake,
  deleteTake,
  addTake,
  fitSound,
  keptLength,
  longestClip,
  monoChoice,
  moveSoundToSection,
  newFileSound,
  newRecordingSound,
  pixelsPerSecond,
  replaceSoundFile,
  sectionLength,
  snapTargets,
  soundAudible,
  soundEnd,
  soundRows,
  SOUND_COLOURS,
  tickLabel,
  tickStep,
  waveformBars,
  ZOOMS,
  type Side,
} from "./sounds";
import { createSoundPlayer, decodeTake, peaksOf, releaseTakes, type DecodedTake } from "./player";
import { base64Of, createMicrophone, createRecordingFlow, type RecState } from "./recorder";

const ROW_H = 34;
const BLOCK_H = 30;
const INNER_H = 22;

export type TakeCaptions = {
  enabled: boolean;
  modelReady: boolean;
  takeStatus(path: string): { kind: "queued" | "running" | "error"; message: string } | null;
  retranscribeTake(path: string): void;
};

const stem = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
};

function Waveform({ path, snd, width }: { path: string | undefined; snd: Sound; width: number }) {
  const p = path ? peaksOf(path) : null;
  const bars = Math.max(1, Math.floor(width / 3));
  const shown = p ? waveformBars(p, snd.in_secs, snd.duration_secs, bars) : null;
  return (
    <svg className="pointer-events-none absolute inset-x-0 top-1" width={width} height={INNER_H} aria-hidden>
      {Array.from({ length: bars }, (_, i) => {
        const v = shown ? shown[i] : 0.25 + 0.2 * Math.abs(Math.sin(i * 1.7));
        const h = Math.max(1, v * INNER_H);
        return <rect key={i} x={i * 3} y={(INNER_H - h) / 2} width={2} height={h} fill="rgba(0,0,0,0.35)" />;
      })}
    </svg>
  );
}

export function AudioTrack({
  model: m,
  sectionId: firstSectionId,
  soundId,
  projectId,
  captions,
  onClose,
}: {
  model: ProjectModel;
  sectionId: string;
  soundId?: string | null;
  projectId: string | null;
  captions?: TakeCaptions;
  onClose: () => void;
}) {
  useI18n();
  const [sectionId, setSectionId] = useState(firstSectionId);
  const section = m.sections.find((s) => s.id === sectionId) ?? m.sections[0];
  const L = section ? sectionLength(section) : 5;
  const [selected, setSelected] = useState<string | null>(soundId ?? null);
  const [playhead, setPlayhead] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [zoom, setZoom] = useState<(typeof ZOOMS)[number]>(1);
  const [watchedId, setWatchedId] = useState<string | null>(null);
  const [rec, setRec] = useState<RecState>({ kind: "idle" });
  const [error, setError] = useState<string | null>(null);
  const [monitor, setMonitor] = useState(false);
  const [takes, setTakes] = useState<Record<string, DecodedTake | null>>({});
  const [width, setWidth] = useState(800);
  const [level, setLevel] = useState(0);
  const [, setDevicesTick] = useState(0);
  const timeline = useRef<HTMLDivElement>(null);
  const video = useRef<HTMLVideoElement>(null);
  const player = useMemo(createSoundPlayer, []);
  const mic = useMemo(() => createMicrophone(() => setDevicesTick((n) => n + 1)), []);
  const idle = rec.kind === "idle";

  const sounds = section?.sounds ?? [];
  const watched = section?.clips.find((c) => c.id === watchedId) ?? (section ? longestClip(section) : null);
  const sel = sounds.find((s) => s.id === selected) ?? null;
  const K = watched ? (keptLength(watched) ?? L) : L;
  // Only a clip shorter than the section ends before it; the longest one runs to its end.
  const ended = K < L - 0.01 && playhead >= K;
  // The watched clip's caption words as its videos will show them, sounds as edited here.
  const captionsOn = m.settings.captions.enabled;
  const previewWords = useMemo(
    () => (captionsOn && watched && section ? captionSource(watched, section).words : []),
    [captionsOn, watched, section],
  );

  // Latest values for the recording flow, which outlives renders.
  const live = useRef({ playhead, L, section, selected, sounds: m.sections });
  live.current = { playhead, L, section, selected, sounds: m.sections };
  const clock = useRef<{ from: number; at: number } | null>(null);

  const setSounds = (fn: (old: Sound[]) => Sound[]) => section && m.setSectionSounds(section.id, fn);
  const patch = (id: string, fn: (s: Sound) => Sound) => setSounds((list) => list.map((s) => (s.id === id ? fitSound(fn(s), L) : s)));

  const startClock = () => {
    clock.current = { from: live.current.playhead, at: performance.now() };
    setPlaying(true);
  };
  const stopClock = () => {
    clock.current = null;
    setPlaying(false);
  };

  const flow = useMemo(
    () =>
      createRecordingFlow({
        mic,
        wait: (ms) => new Promise((res) => setTimeout(res, ms)),
        playhead: () => live.current.playhead,
        length: () => live.current.L,
        seek: (x) => setPlayhead(x),
        play: startClock,
        stop: stopClock,
        save: async (r) => invoke("save_recording", { data: base64Of(r.bytes), extension: r.extension, projectId }),
        analyse: async (path) => (await decodeTake(path))?.side ?? null,
        take(take, start, receiving, side: Side | null) {
          const s = live.current.section;
          if (!s) return;
          const len = sectionLength(s);
          const target = s.sounds?.find((x) => x.id === receiving);
          if (target) m.patchSound(target.id, (old) => addTake(old, take, start, side, len));
          else {
            const made = fitSound(newRecordingSound(live.current.sounds, take, start, side), len);
            m.setSectionSounds(s.id, (list) => [...list, made]);
            setSelected(made.id);
          }
        },
        error: setError,
        state: setRec,
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [mic, projectId],
  );

  // The input list, refreshed on device changes; everything is released on close.
  useEffect(() => {
    void mic.listInputs().catch(() => {});
    const unwatch = mic.watchDevices();
    return () => {
      unwatch();
      flow.cancel(true);
      mic.cancel();
      player.stopAll();
      releaseTakes();
    };
  }, [mic, flow, player]);

  // Every take of the section decoded once, for playback, waveforms and channels.
  useEffect(() => {
    for (const s of sounds)
      for (const tk of s.takes)
        if (!(tk.path in takes))
          void decodeTake(tk.path).then((d) => setTakes((all) => (tk.path in all ? all : { ...all, [tk.path]: d })));
  }, [sounds, takes]);

  useEffect(() => {
    const el = timeline.current;
    if (!el) return;
    const measure = () => el.clientWidth > 0 && setWidth(el.clientWidth);
    measure();
    const ro = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  // The playhead runs at real time while playing or recording.
  useEffect(() => {
    if (!playing) return;
    let raf = 0;
    const tickFn = () => {
      const c = clock.current;
      if (!c) return;
      const now = c.from + (performance.now() - c.at) / 1000;
      if (now >= live.current.L) {
        setPlayhead(live.current.L);
        if (flow.state.kind === "rec") void flow.stop();
        else stopClock();
        return;
      }
      setPlayhead(now);
      raf = requestAnimationFrame(tickFn);
    };
    raf = requestAnimationFrame(tickFn);
    return () => cancelAnimationFrame(raf);
  }, [playing, flow]);

  // The input meter moves only while recording.
  useEffect(() => {
    if (rec.kind !== "rec") {
      setLevel(0);
      return;
    }
    const id = setInterval(() => setLevel(mic.level()), 50);
    return () => clearInterval(id);
  }, [rec.kind, mic]);

  const recording = rec.kind === "rec";
  const silenced = recording && !monitor;
  const audible = silenced
    ? []
    : sounds.filter((s) => takes[currentTake(s)?.path ?? ""] && soundAudible(s, playhead, watched, selected, recording));

  // Sounds and the watched clip follow the playhead.
  useEffect(() => {
    if (!playing || silenced) player.stopAll();
    else player.sync(audible.map((snd) => ({ snd, take: takes[currentTake(snd)!.path]! })), playhead);
    const v = video.current;
    if (!v || !watched || !section) return;
    const under = audible.reduce((g, s) => (g * s.clip_volume) / 100, 1);
    applyLevel(v, silenced ? 0 : effectiveClipLevel(section, watched) * under);
    const pos = (watched.trim_start_secs ?? 0) + playhead;
    if (playhead >= K) {
      if (!v.paused) v.pause();
      return;
    }
    if (Math.abs(v.currentTime - pos) > (playing ? 0.25 : 0.05)) v.currentTime = pos;
    if (playing && v.paused) playQuietly(v);
    if (!playing && !v.paused) v.pause();
  });

  const togglePlay = () => {
    if (rec.kind === "rec") return void flow.stop();
    if (!idle) return;
    if (playing) stopClock();
    else {
      if (playhead >= L - 0.05) {
        setPlayhead(0);
        live.current.playhead = 0;
      }
      startClock();
    }
  };
  const receiving = sel?.kind === "recording" ? sel.id : null;
  const record = () => void flow.press(receiving);

  const switchSection = (id: string) => {
    if (!idle) return;
    stopClock();
    setSectionId(id);
    setSelected(null);
    setPlayhead(0);
    setWatchedId(null);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const el = e.target as HTMLElement | null;
      if (el && (el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT" || el.isContentEditable)) return;
      if (e.key === "r" || e.key === "R") record();
      else if (e.key === " ") togglePlay();
      else if ((e.key === "Delete" || e.key === "Backspace") && idle && sel) {
        setSounds((list) => list.filter((s) => s.id !== sel.id));
        setSelected(null);
      } else if (e.key === "Escape") {
        if (e.defaultPrevented) return; // a layer over the editor closed instead
        if (rec.kind === "count") flow.cancel();
        else if (idle) onClose();
      } else return;
      e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const addFiles = async () => {
    if (!idle || !section) return;
    const chosen = await dialog
      .open({ multiple: true, filters: [{ name: t("sound.fileFilter"), extensions: AUDIO_EXTENSIONS }] })
      .catch(() => null);
    const paths = chosen === null ? [] : Array.isArray(chosen) ? chosen : [chosen];
    const made: Sound[] = [];
    for (const path of paths) {
      try {
        const info = await invoke<{ duration_secs: number }>("get_audio_info", { path });
        made.push(fitSound(newFileSound(path, info.duration_secs, playhead), L));
      } catch (err) {
        setError(t("sound.fileError", { file: fileName(path), error: errorText(err) }));
      }
    }
    if (made.length) {
      setSounds((list) => [...list, ...made]);
      setSelected(made[made.length - 1].id);
    }
  };
  const replaceFile = async (snd: Sound) => {
    const chosen = await dialog
      .open({ multiple: false, filters: [{ name: t("sound.fileFilter"), extensions: AUDIO_EXTENSIONS }] })
      .catch(() => null);
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    try {
      const info = await invoke<{ duration_secs: number }>("get_audio_info", { path });
      m.patchSound(snd.id, (s) => replaceSoundFile(s, path, info.duration_secs, L));
    } catch (err) {
      setError(t("sound.fileError", { file: fileName(path), error: errorText(err) }));
    }
  };

  if (!section) return null;

  const pps = pixelsPerSecond(width, zoom, L);
  const trackW = Math.max(width - 2, L * pps);
  const rows = soundRows(sounds);
  const ticks = Array.from({ length: Math.floor(L / tickStep(pps)) + 1 }, (_, i) => i * tickStep(pps));
  const span = musicSpans(m.settings.audio_groups, m.sections).find(
    (sp) => sp.group.tracks.length > 0 && sp.first <= m.sections.indexOf(section) && m.sections.indexOf(section) <= sp.last,
  );
  const under = !recording ? sounds.find((s) => s.offset_secs <= playhead && playhead < soundEnd(s)) : undefined;
  const aspect = `${m.settings.target_width} / ${m.settings.target_height}`;
  const captionStyle = m.settings.captions;
  const previewH = Math.min(420, (224 * m.settings.target_height) / Math.max(1, m.settings.target_width));
  const captionClock = () => {
    const c = clock.current;
    const at = c ? c.from + (performance.now() - c.at) / 1000 : live.current.playhead;
    return at >= K ? -1 : (watched?.trim_start_secs ?? 0) + at;
  };

  const onTimelineDown = (e: React.PointerEvent) => {
    if (e.button !== 0 || !idle) return;
    const box = timeline.current!.getBoundingClientRect();
    const at = (x: number) => Math.min(Math.max(0, (x - box.left + timeline.current!.scrollLeft) / pps), L);
    setSelected(null);
    setPlayhead(at(e.clientX));
    const move = (ev: PointerEvent) => setPlayhead(at(ev.clientX));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const onSoundDown = (snd: Sound) => (e: React.PointerEvent) => {
    e.stopPropagation();
    if (e.button !== 0 || !idle) return;
    setSelected(snd.id);
    const rect = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const mode = dragModeAt(e.clientX - rect.left, Math.max(rect.width, snd.duration_secs * pps));
    const x0 = e.clientX;
    const targets = snapTargets(section, snd.id, playhead);
    let moving = false;
    const move = (ev: PointerEvent) => {
      if (!moving && Math.abs(ev.clientX - x0) < DRAG_PX) return;
      moving = true;
      const next = dragSound(snd, mode, (ev.clientX - x0) / pps, { L, pps, targets, alt: ev.altKey });
      m.setSectionSounds(section.id, (list) => list.map((s) => (s.id === snd.id ? next : s)));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const warn = sel && sel.only_clip_id === null ? clipsCuttingSound(section, sel) : null;
  const decodedSel = sel ? takes[currentTake(sel)?.path ?? ""] : null;
  const showChannels = !!decodedSel && (decodedSel.channels >= 2 || sel?.mono !== null);
  const recordLabel =
    rec.kind === "count" ? t("sound.getReady", { n: rec.n }) : rec.kind === "rec" ? t("sound.stop") : rec.kind === "saving" ? t("sound.saving") : t("sound.record");
  const recStart = rec.kind === "rec" ? rec.start : 0;

  return (
    <div className="fixed inset-0 z-40 flex flex-col bg-background text-foreground" data-testid="audio-track">
      <header className="flex items-center gap-3 border-b border-border px-4 py-2 text-sm">
        <button type="button" disabled={!idle} onClick={onClose} className="flex items-center gap-1 text-ink-2 disabled:opacity-40">
          <ArrowLeft size={14} />
          {t("common.back")}
        </button>
        <div>
          <div className="text-[10px] uppercase tracking-wider text-ink-4">{t("sound.eyebrow")}</div>
          <div className="font-medium">{t("sound.screenTitle")}</div>
        </div>
        <div className="ml-4 flex gap-1" role="tablist">
          {m.sections.map((s) => (
            <button
              key={s.id}
              type="button"
              role="tab"
              aria-selected={s.id === section.id}
              disabled={!idle}
              onClick={() => switchSection(s.id)}
              className={"rounded px-2 py-0.5 text-xs " + (s.id === section.id ? "bg-primary text-primary-foreground" : "bg-muted")}
            >
              {s.name} {s.sounds?.length ?? 0}
            </button>
          ))}
        </div>
        <div className="ml-auto flex items-center gap-1 text-xs">
          <span className="text-ink-4">{t("sound.watch")}</span>
          {section.clips.map((c) => {
            const k = keptLength(c);
            return (
              <button
                key={c.id}
                type="button"
                disabled={!idle}
                aria-pressed={c.id === watched?.id}
                onClick={() => setWatchedId(c.id)}
                className={"rounded-full px-2 py-0.5 " + (c.id === watched?.id ? "bg-primary text-primary-foreground" : "bg-muted")}
              >
                {stem(c.display_name)}
                {k !== null ? ` · ${k.toFixed(1)}s` : ""}
              </button>
            );
          })}
          <button type="button" disabled={!idle} onClick={onClose} className="ml-2 rounded bg-primary px-3 py-1 text-primary-foreground disabled:opacity-40">
            {t("common.done")}
          </button>
        </div>
      </header>

      <div className="flex min-h-0 flex-1">
        <aside className="w-[260px] shrink-0 overflow-y-auto border-r border-border p-3 text-xs">
          <div className="relative mx-auto w-[224px] overflow-hidden rounded bg-black" style={{ aspectRatio: aspect, maxHeight: 420 }}>
            {watched && (
              <video
                ref={video}
                src={convertFileSrc(watched.path)}
                className={"h-full w-full " + (m.settings.scale_mode === "cover" ? "object-cover" : "object-contain") + (ended ? " invisible" : "")}
                playsInline
              />
            )}
            {previewWords.length > 0 && (
              <CaptionCanvas
                words={previewWords}
                style={captionStyle}
                width={224}
                height={previewH}
                clock={captionClock}
                className="absolute inset-0"
                testId="audio-caption-preview"
              />
            )}
            {watched && ended && (
              <p className="absolute inset-0 grid place-items-center p-3 text-center text-[11px] text-white/80">
                {t("sound.clipEnded", { clip: watched.display_name, section: section.name })}
              </p>
            )}
            {rec.kind === "count" && <span className="absolute inset-0 grid place-items-center text-6xl font-bold text-white">{rec.n}</span>}
            {recording && (
              <span className="absolute left-2 top-2 rounded bg-red-600 px-1.5 text-[11px] font-semibold text-white" data-testid="rec-badge">
                {t("sound.rec", { secs: (playhead - recStart).toFixed(1) })}
              </span>
            )}
            {under && <span className="absolute bottom-2 left-2 rounded bg-black/60 px-1.5 text-[11px] text-white">{t("sound.nowPlaying", { name: under.name })}</span>}
          </div>

          <div className="mt-3 space-y-2 rounded border border-border p-2">
            <label className="flex flex-col gap-1">
              <span className="text-ink-4">{t("sound.mic")}</span>
              <select
                disabled={!idle}
                value={mic.deviceId}
                onChange={(e) => {
                  mic.setDeviceId(e.target.value);
                  setDevicesTick((n) => n + 1);
                }}
                className="rounded border border-border bg-transparent px-1 py-0.5"
              >
                <option value="">{t("sound.micDefault")}</option>
                {mic.devices().map((d, i) => (
                  <option key={d.id} value={d.id}>
                    {d.label || `${t("sound.mic")} ${i + 1}`}
                  </option>
                ))}
              </select>
            </label>
            <div className="h-1.5 rounded bg-muted" data-testid="mic-level">
              <div
                className="h-full rounded"
                style={{ width: `${level * 100}%`, background: level > 0.85 ? "#EF4444" : level > 0.6 ? "#EAB308" : "#22C55E" }}
              />
            </div>
            <div className="flex items-center gap-2">
              <span className="text-ink-4">{t("sound.whileRecording")}</span>
              <button type="button" onClick={() => setMonitor((v) => !v)} aria-pressed={monitor} className="rounded bg-muted px-2 py-0.5">
                {monitor ? t("sound.monitorOn") : t("sound.monitorOff")}
              </button>
            </div>
            <p className="text-ink-5">{t("sound.headphones")}</p>
          </div>
          {error && (
            <p className="mt-2 text-red-400" role="alert">
              {error}
            </p>
          )}
        </aside>

        <main className="flex min-w-0 flex-1 flex-col p-3 text-xs">
          <div className="flex items-center gap-2">
            <button
              type="button"
              onClick={record}
              disabled={rec.kind === "saving"}
              className={"flex items-center gap-1 rounded px-3 py-1 font-medium " + (rec.kind === "count" || recording ? "bg-red-600 text-white" : "bg-red-500/20 text-red-300")}
            >
              {rec.kind === "saving" && <Loader2 size={12} className="animate-spin" />}
              {recordLabel}
              <kbd className="opacity-60">R</kbd>
            </button>
            <button type="button" onClick={togglePlay} disabled={rec.kind === "count" || rec.kind === "saving"} className="flex items-center gap-1 rounded bg-muted px-3 py-1 disabled:opacity-40">
              {playing ? <Pause size={12} /> : <Play size={12} />}
              {playing ? t("sound.pause") : t("sound.play")}
            </button>
            <span className="tabular-nums text-ink-3" data-testid="audio-time">
              {clockText(playhead)} / {clockText(L)}
            </span>
            <button type="button" disabled={!idle} onClick={() => void addFiles()} className="rounded bg-muted px-3 py-1 disabled:opacity-40">
              {t("sound.addFile")}
            </button>
            <span className="ml-auto text-ink-4">{t("sound.zoom")}</span>
            {ZOOMS.map((z) => (
              <button key={z} type="button" aria-pressed={zoom === z} onClick={() => setZoom(z)} className={"rounded px-1.5 py-0.5 " + (zoom === z ? "bg-primary text-primary-foreground" : "bg-muted")}>
                {z}×
              </button>
            ))}
          </div>
          <p className="mt-1 text-ink-4" data-testid="rec-target">
            {sel?.kind === "recording"
              ? t("sound.recTargetTake", { name: sel.name })
              : t("sound.recTargetNew", { time: playhead.toFixed(1), end: L.toFixed(1) })}
          </p>

          <div className="mt-3 flex">
            <div className="w-14 shrink-0 text-[10px] uppercase tracking-wider text-ink-5">
              <div className="h-4" />
              <div className="flex h-10 items-center">{t("sound.clipRow")}</div>
              <div className="flex items-center" style={{ height: rows.length * ROW_H }}>
                {t("sound.audioRow")}
              </div>
              <div className="flex h-8 items-center">{t("sound.musicRow")}</div>
            </div>
            <div ref={timeline} className="relative min-w-0 flex-1 select-none overflow-x-auto" data-testid="timeline" onPointerDown={onTimelineDown}>
              <div className="relative" style={{ width: trackW }}>
                <div className="relative h-4 text-[10px] text-ink-4">
                  {ticks.map((x) => (
                    // A label near the track's end ends at its tick, so that it is not cut off.
                    <span key={x} className={"absolute" + (x * pps > trackW - 32 ? " -translate-x-full" : "")} style={{ left: x * pps }}>
                      {tickLabel(x)}
                    </span>
                  ))}
                </div>
                <div className="relative h-10 overflow-hidden rounded bg-muted">
                  {watched && (
                    <div
                      className="absolute inset-y-0 left-0 flex items-center px-2 text-[11px] text-white"
                      data-testid="clip-row"
                      // Longhands only: a `background` shorthand, even an empty one, wipes the image.
                      style={{
                        width: Math.min(K, L) * pps,
                        backgroundColor: SOUND_COLOURS.clip,
                        backgroundImage: watched.thumbnail ? `url("${convertFileSrc(watched.thumbnail)}")` : undefined,
                        backgroundSize: "auto 100%",
                        backgroundRepeat: "repeat-x",
                      }}
                    >
                      <span className="truncate rounded bg-black/50 px-1">{watched.display_name}</span>
                    </div>
                  )}
                  {section.clips.map((c) => {
                    const k = keptLength(c);
                    if (k === null || k >= L - 0.01) return null;
                    return (
                      <div
                        key={c.id}
                        title={t("sound.clipEnds", { clip: c.display_name })}
                        className="absolute inset-y-0 border-l border-dashed"
                        style={{ left: k * pps, borderColor: c.id === watched?.id ? "#FACC15" : "rgba(255,255,255,0.5)" }}
                      />
                    );
                  })}
                </div>
                <div className="relative" style={{ height: rows.length * ROW_H }}>
                  {K < L && (
                    <div
                      className="pointer-events-none absolute inset-y-0"
                      style={{ left: K * pps, right: 0, background: "repeating-linear-gradient(45deg, transparent 0 6px, rgba(255,255,255,0.05) 6px 12px)" }}
                    />
                  )}
                  {rows.map((row, ri) =>
                    row.map((snd) => {
                      const w = Math.max(8, snd.duration_secs * pps);
                      const colour = snd.kind === "recording" ? SOUND_COLOURS.recording : SOUND_COLOURS.file;
                      return (
                        <div
                          key={snd.id}
                          data-testid="sound-block"
                          data-sound={snd.id}
                          title={snd.name}
                          onPointerDown={onSoundDown(snd)}
                          className={"absolute cursor-grab overflow-hidden rounded " + (snd.id === selected ? "outline outline-2 outline-white" : "")}
                          style={{ left: snd.offset_secs * pps, top: ri * ROW_H + 2, width: w, height: BLOCK_H, background: colour }}
                        >
                          <Waveform path={currentTake(snd)?.path} snd={snd} width={w} />
                          <span className="absolute bottom-0.5 left-1 truncate text-[10px] font-medium text-black/80">{snd.name}</span>
                          <span className="absolute inset-y-0 left-0 w-2 cursor-ew-resize" />
                          <span className="absolute inset-y-0 right-0 w-2 cursor-ew-resize" />
                        </div>
                      );
                    }),
                  )}
                  {recording && (
                    <div
                      className="pointer-events-none absolute rounded bg-red-600/80"
                      data-testid="rec-block"
                      style={{
                        left: recStart * pps,
                        width: Math.max(0, (playhead - recStart) * pps),
                        top: (receiving ? rows.findIndex((r) => r.some((s) => s.id === receiving)) : rows.length - 1) * ROW_H + 2,
                        height: BLOCK_H,
                      }}
                    />
                  )}
                </div>
                <div className="relative flex h-8 items-center overflow-hidden rounded px-2" style={{ background: span ? `${SOUND_COLOURS.music}33` : undefined }}>
                  {span ? (
                    <>
                      <span className="font-medium" style={{ color: SOUND_COLOURS.music }}>
                        {span.group.name}
                      </span>
                      <span className="ml-2 text-ink-4">{t("sound.musicVaries")}</span>
                      {sounds
                        .filter((s) => s.music_volume < 100)
                        .map((s) => (
                          <span
                            key={s.id}
                            className="absolute inset-y-0"
                            style={{ left: s.offset_secs * pps, width: s.duration_secs * pps, background: "repeating-linear-gradient(-45deg, transparent 0 4px, rgba(0,0,0,0.35) 4px 8px)" }}
                          />
                        ))}
                    </>
                  ) : (
                    <span className="text-ink-5">{t("sound.noMusic", { section: section.name })}</span>
                  )}
                </div>
                <div className="pointer-events-none absolute inset-y-0 w-px bg-yellow-300" style={{ left: playhead * pps }} data-testid="playhead" />
              </div>
            </div>
          </div>
          <p className="mt-2 text-ink-5">{t("sound.hint")}</p>
        </main>

        <aside className="w-[320px] shrink-0 overflow-y-auto border-l border-border p-3 text-xs" data-testid="sound-panel">
          {sel ? (
            <SoundDetails
              snd={sel}
              section={section}
              sections={m.sections}
              decoded={decodedSel ?? null}
              showChannels={showChannels}
              warn={warn}
              watchedName={watched?.display_name ?? ""}
              watchedId={watched?.id ?? null}
              captions={captions}
              disabled={!idle}
              onPatch={(fn) => patch(sel.id, fn)}
              onDuplicate={() => {
                const copy = duplicateSound(sel, L, t("sound.copyName", { name: sel.name }));
                setSounds((list) => [...list, copy]);
                setSelected(copy.id);
              }}
              onMoveTo={(targetId) => {
                const next = moveSoundToSection(m.sections, sel.id, targetId);
                const target = next.find((s) => s.id === targetId);
                const moved = target?.sounds?.find((x) => x.id === sel.id);
                if (!target || !moved) return;
                m.setSections(next);
                stopClock();
                setSectionId(targetId);
                setWatchedId(null);
                // Its start as fitted to the target, which may be earlier than here.
                setPlayhead(Math.min(moved.offset_secs, sectionLength(target)));
              }}
              onNewTake={record}
              onReplace={() => void replaceFile(sel)}
              onDelete={() => {
                setSounds((list) => list.filter((s) => s.id !== sel.id));
                setSelected(null);
              }}
              L={L}
            />
          ) : (
            <div className="space-y-2">
              <div className="font-medium">
                {section.name} · {tn("sound.count", sounds.length)}
              </div>
              <p className="text-ink-4">{t("sound.emptyHelp1")}</p>
              <p className="text-ink-4">{t("sound.emptyHelp2", { section: section.name })}</p>
              <p className="text-ink-4">{t("sound.emptyHelp3")}</p>
            </div>
          )}
        </aside>
      </div>
    </div>
  );
}

function Slider({ label, value, max, onChange }: { label: string; value: number; max: number; onChange: (v: number) => void }) {
  return (
    <label className="flex items-center gap-2">
      <span className="w-28 text-ink-4">{label}</span>
      <input type="range" min={0} max={max} step={1} value={value} onChange={(e) => onChange(Number(e.target.value))} className="flex-1 accent-primary" aria-label={label} />
      <span className="w-10 text-right tabular-nums">{Math.round(value)}%</span>
    </label>
  );
}

function Choice<T extends string | number | null>({ value, options, onChange }: { value: T; options: [T, string][]; onChange: (v: T) => void }) {
  return (
    <div className="flex gap-1">
      {options.map(([v, label]) => (
        <button key={String(v)} type="button" aria-pressed={value === v} onClick={() => onChange(v)} className={"rounded px-2 py-0.5 " + (value === v ? "bg-primary text-primary-foreground" : "bg-muted")}>
          {label}
        </button>
      ))}
    </div>
  );
}

function SoundDetails({
  snd,
  section,
  sections,
  decoded,
  showChannels,
  warn,
  watchedName,
  watchedId,
  captions,
  disabled,
  onPatch,
  onDuplicate,
  onMoveTo,
  onNewTake,
  onReplace,
  onDelete,
  L,
}: {
  snd: Sound;
  section: Section;
  sections: Section[];
  decoded: DecodedTake | null;
  showChannels: boolean;
  warn: { cut: { display_name: string }[]; missed: { display_name: string }[] } | null;
  watchedName: string;
  watchedId: string | null;
  captions?: TakeCaptions;
  disabled: boolean;
  onPatch: (fn: (s: Sound) => Sound) => void;
  onDuplicate: () => void;
  onMoveTo: (id: string) => void;
  onNewTake: () => void;
  onReplace: () => void;
  onDelete: () => void;
  L: number;
}) {
  const colour = snd.kind === "recording" ? SOUND_COLOURS.recording : SOUND_COLOURS.file;
  const bound = section.clips.find((c) => c.id === snd.only_clip_id);
  const sideText = (side: string) => t(side === "left" ? "sound.left" : "sound.right");
  const take = currentTake(snd);
  const fades: [number, string][] = [
    [0, t("sound.fadeOff")],
    [0.2, t("sound.fadeSecs", { secs: "0.2" })],
    [0.5, t("sound.fadeSecs", { secs: "0.5" })],
  ];
  const monoNote =
    snd.mono === "mix"
      ? t("sound.monoMix")
      : snd.mono
        ? t("sound.monoSide", { side: sideText(snd.mono) })
        : decoded?.side
          ? t("sound.oneSided", { side: sideText(decoded.side) })
          : t("sound.stereoHint");
  const capHint = { auto: t("sound.capHintAuto", { section: section.name }), always: t("sound.capHintAlways"), never: t("sound.capHintNever") }[snd.captions_mode];

  let capStatus: React.ReactNode = null;
  if (captions && snd.captions_mode !== "never" && take) {
    const st = captions.takeStatus(take.path);
    const words = take.captions?.words
      .filter((w) => w.end > snd.in_secs && w.start < snd.in_secs + snd.duration_secs && w.text.trim() !== "")
      .map((w) => w.text);
    if (!captions.enabled) capStatus = t("sound.capOff");
    else if (!captions.modelReady) capStatus = t("sound.capNoModel");
    else if (st?.kind === "error")
      capStatus = (
        <span className="text-red-400">
          {t("sound.capError", { error: st.message })}{" "}
          <button type="button" className="underline" onClick={() => captions.retranscribeTake(take.path)}>
            {t("sound.capRetry")}
          </button>
        </span>
      );
    else if (st || !take.captions) capStatus = t("sound.capWaiting");
    else
      capStatus = (
        <>
          {words && words.length ? t("sound.heardWords", { words: words.join(" ") }) : t("sound.capNone")}{" "}
          <button type="button" className="underline" onClick={() => captions.retranscribeTake(take.path)}>
            {t("sound.capRedo")}
          </button>
        </>
      );
  }

  return (
    <div className="space-y-3" data-testid="sound-details">
      <div className="flex items-center gap-2">
        <span className="h-3 w-3 rounded-full" style={{ background: colour }} />
        <input
          aria-label={t("sound.name")}
          value={snd.name}
          onChange={(e) => onPatch((s) => ({ ...s, name: e.target.value }))}
          className="min-w-0 flex-1 rounded border border-border bg-transparent px-1 py-0.5"
        />
        <span className="text-ink-4">{snd.kind === "recording" ? t("sound.kindRecording") : t("sound.kindFile")}</span>
        <button type="button" onClick={onDuplicate} className="rounded bg-muted px-2 py-0.5">
          {t("sound.duplicate")}
        </button>
      </div>
      <div className="text-ink-3">
        {section.name}{" "}
        {t("sound.range", { from: snd.offset_secs.toFixed(1), to: soundEnd(snd).toFixed(1), length: L.toFixed(1) })}
      </div>
      {sections.length > 1 && (
        <div className="flex flex-wrap items-center gap-1">
          <span className="text-ink-4">{t("sound.moveTo")}</span>
          {sections
            .filter((s) => s.id !== section.id)
            .map((s) => (
              <button key={s.id} type="button" disabled={disabled} onClick={() => onMoveTo(s.id)} className="rounded bg-muted px-2 py-0.5">
                {s.name}
              </button>
            ))}
        </div>
      )}
      {warn && warn.cut.length > 0 && (
        <p className="text-yellow-400">{t("sound.cutIn", { clips: warn.cut.map((c) => c.display_name).join(", "), time: soundEnd(snd).toFixed(1) })}</p>
      )}
      {warn && warn.missed.length > 0 && (
        <p className="text-yellow-400">{t("sound.missingIn", { clips: warn.missed.map((c) => c.display_name).join(", "), time: snd.offset_secs.toFixed(1) })}</p>
      )}
      {section.clips.length > 1 && (
        <div className="space-y-1">
          <span className="text-ink-4">{t("sound.playsIn")}</span>
          <Choice
            value={snd.only_clip_id === null ? "all" : "one"}
            options={[
              ["all", t("sound.everyVideo")],
              ["one", t("sound.onlyWith", { clip: bound?.display_name ?? watchedName })],
            ]}
            onChange={(v) => onPatch((s) => ({ ...s, only_clip_id: v === "all" ? null : (bound?.id ?? watchedId) }))}
          />
          <p className="text-ink-5">
            {bound ? t("sound.playsInSome", { clip: bound.display_name }) : t("sound.playsInAll", { time: snd.offset_secs.toFixed(1), section: section.name })}
          </p>
        </div>
      )}
      <Slider label={t("sound.volume")} value={snd.volume} max={150} onChange={(v) => onPatch((s) => ({ ...s, volume: v }))} />
      <Slider label={t("sound.musicUnder")} value={snd.music_volume} max={100} onChange={(v) => onPatch((s) => ({ ...s, music_volume: v }))} />
      <Slider label={t("sound.clipUnder")} value={snd.clip_volume} max={100} onChange={(v) => onPatch((s) => ({ ...s, clip_volume: v }))} />
      <div className="flex items-center gap-2">
        <span className="w-16 text-ink-4">{t("sound.fadeIn")}</span>
        <Choice value={snd.fade_in} options={fades} onChange={(v) => onPatch((s) => ({ ...s, fade_in: v }))} />
      </div>
      <div className="flex items-center gap-2">
        <span className="w-16 text-ink-4">{t("sound.fadeOut")}</span>
        <Choice value={snd.fade_out} options={fades} onChange={(v) => onPatch((s) => ({ ...s, fade_out: v }))} />
      </div>
      {showChannels && (
        <div className="space-y-1">
          <span className="text-ink-4">{t("sound.channels")}</span>
          <Choice
            value={snd.mono === null ? "stereo" : "mono"}
            options={[
              ["stereo", t("sound.stereo")],
              ["mono", t("sound.mono")],
            ]}
            onChange={(v) => onPatch((s) => ({ ...s, mono: v === "stereo" ? null : monoChoice(s, decoded?.side ?? null) }))}
          />
          <p className={snd.mono === null && decoded?.side ? "text-yellow-400" : "text-ink-5"} data-testid="channels-note">
            {monoNote}
          </p>
        </div>
      )}
      <div className="space-y-1">
        <span className="text-ink-4">{t("sound.captions")}</span>
        <Choice
          value={snd.captions_mode}
          options={[
            ["auto", t("sound.capAuto")],
            ["always", t("sound.capAlways")],
            ["never", t("sound.capNever")],
          ]}
          onChange={(v) => onPatch((s) => ({ ...s, captions_mode: v }))}
        />
        <p className="text-ink-5">{capHint}</p>
        {capStatus && <p className="text-ink-4">{capStatus}</p>}
      </div>
      {snd.kind === "recording" && (
        <div className="space-y-1">
          <span className="text-ink-4">{t("sound.takes")}</span>
          {snd.takes.map((tk, i) => (
            <button key={tk.path + i} type="button" disabled={disabled} onClick={() => onPatch((s) => chooseTake(s, i, L))} className="flex w-full items-center gap-2 rounded px-1 py-0.5 text-left hover:bg-muted">
              <span className="w-3">{tk === currentTake(snd) ? "✓" : ""}</span>
              {t("sound.take", { n: i + 1 })}
              <span className="ml-auto text-ink-4">{t("sound.takeSecs", { secs: tk.secs.toFixed(1) })}</span>
            </button>
          ))}
        </div>
      )}
      <div className="flex gap-2">
        {snd.kind === "recording" ? (
          <button type="button" onClick={onNewTake} disabled={disabled} className="rounded bg-muted px-2 py-1">
            {t("sound.newTake")}
          </button>
        ) : (
          <button type="button" onClick={onReplace} disabled={disabled} className="rounded bg-muted px-2 py-1">
            {t("sound.replaceFile")}
          </button>
        )}
        {snd.kind === "recording" && snd.takes.length >= 2 ? (
          <button type="button" disabled={disabled} onClick={() => onPatch((s) => deleteTake(s, L))} className="rounded bg-muted px-2 py-1">
            {t("sound.deleteTake")}
          </button>
        ) : (
          <button type="button" disabled={disabled} onClick={onDelete} className="rounded bg-muted px-2 py-1">
            {t("sound.delete")}
          </button>
        )}
      </div>
    </div>
  );
}
