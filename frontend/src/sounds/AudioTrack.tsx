// The Audio track: one section's placed sounds on a timeline as long as its longest
// clip, played over the watched clip, with voice recording at the playhead.
import { useEffect, useMemo, useRef, useState } from "react";
import { ArrowLeft, Loader2, Pause, Play } from "lucide-react";
import { t, useI18n } from "../i18n";
import { applyLevel, playQuietly } from "../audio/graph";
import { captionSource } from "../captions/chunks";
import { dialog, errorText, invoke } from "../platform";
import { currentTake, effectiveClipLevel, fileName } from "../project/derive";
import type { ProjectModel } from "../project/projectModel";
import type { Sound } from "../project/types";
import { musicSpans } from "../plan/plan";
import {
  AUDIO_EXTENSIONS,
  clipsCuttingSound,
  clockText,
  duplicateSound,
  addTake,
  fitSound,
  keptLength,
  longestClip,
  moveSoundToSection,
  newFileSound,
  newRecordingSound,
  replaceSoundFile,
  sectionLength,
  soundAudible,
  soundEnd,
  ZOOMS,
  type Side,
} from "./sounds";
import { createSoundPlayer, decodeTake, releaseTakes, type DecodedTake } from "./player";
import { base64Of, createMicrophone, createRecordingFlow, type RecState } from "./recorder";
import { RecorderPanel } from "./RecorderPanel";
import { SoundDetails, SoundInspector, type TakeCaptions } from "./SoundInspector";
import { Timeline } from "./Timeline";

const stem = (name: string) => {
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
};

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
  const [level, setLevel] = useState(0);
  const [, setDevicesTick] = useState(0);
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

  const span = musicSpans(m.settings.audio_groups, m.sections).find(
    (sp) => sp.group.tracks.length > 0 && sp.first <= m.sections.indexOf(section) && m.sections.indexOf(section) <= sp.last,
  );
  const under = !recording ? sounds.find((s) => s.offset_secs <= playhead && playhead < soundEnd(s)) : undefined;
  const captionClock = () => {
    const c = clock.current;
    const at = c ? c.from + (performance.now() - c.at) / 1000 : live.current.playhead;
    return at >= K ? -1 : (watched?.trim_start_secs ?? 0) + at;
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
        <RecorderPanel
          settings={m.settings}
          section={section}
          watched={watched}
          ended={ended}
          previewWords={previewWords}
          captionClock={captionClock}
          rec={rec}
          playhead={playhead}
          under={under}
          videoRef={video}
          mic={mic}
          idle={idle}
          onDevices={() => setDevicesTick((n) => n + 1)}
          level={level}
          monitor={monitor}
          onMonitor={() => setMonitor((v) => !v)}
          error={error}
        />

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

          <Timeline
            section={section}
            watched={watched}
            L={L}
            K={K}
            zoom={zoom}
            playhead={playhead}
            selected={selected}
            idle={idle}
            recording={recording}
            recStart={recStart}
            receiving={receiving}
            span={span}
            onSeek={setPlayhead}
            onSelect={setSelected}
            setSounds={setSounds}
          />
          <p className="mt-2 text-ink-5">{t("sound.hint")}</p>
        </main>

        <SoundInspector section={section}>
          {sel && (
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
          )}
        </SoundInspector>
      </div>
    </div>
  );
}
