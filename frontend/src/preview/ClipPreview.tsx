// "Preview and trim": plays a clip at the level it has in the videos, sets where it
// starts and ends, and can show one example of the per-video variation.
import { Shuffle, Type } from "lucide-react";
import { useEffect, useMemo, useRef, useState } from "react";
import { applyLevel } from "../audio/graph";
import { t } from "../i18n";
import { convertFileSrc } from "../platform";
import { seededRandom } from "../plan/random";
import { previewTreatment, treatmentPreviewStyle } from "../plan/treatments";
import type { Clip, TextLayer, Uniqueness } from "../project/types";
import { LayerView } from "../overlay/LayerView";
import { Modal } from "../ui/Dialog";
import { Switch } from "../ui/Switch";
import { useSize } from "../ui/useSize";
import {
  clickTime,
  dragEnd,
  dragStart,
  factsText,
  isWholeFile,
  keptText,
  openingTrim,
  savedTrim,
  seekAfterEnd,
  treatmentChips,
  trimChanged,
  trimTimeText,
  type Trim,
} from "./trim";

export type ClipPreviewProps = {
  clip: Clip;
  uniqueness: Uniqueness;
  width: number;
  height: number;
  scaleMode: "fit" | "cover";
  /** The clip's effective level in percent. */
  level: number;
  noMirror: boolean;
  onSaveTrim: (start: number | undefined, end: number | undefined) => void;
  onOpenOverlays?: () => void;
  onNoMirror: (on: boolean) => void;
  onClose: () => void;
};

/** Rebuilt for every clip: the caller keys it by clip id. */
export function ClipPreview(p: ClipPreviewProps) {
  const { clip: c } = p;
  const video = useRef<HTMLVideoElement>(null);
  const [trim, setTrim] = useState<Trim>(() => openingTrim(c));
  const [playhead, setPlayhead] = useState(trim.start);
  const [videoDuration, setVideoDuration] = useState(0);
  const [variation, setVariation] = useState(false);
  const [seed, setSeed] = useState(() => Math.random());
  const duration = c.info?.duration_secs || videoDuration || 0;
  const latest = useRef({ trim, variation });
  latest.current = { trim, variation };
  const setTrimNow = (next: Trim) => {
    latest.current.trim = next;
    setTrim(next);
  };

  useEffect(() => {
    if (video.current) applyLevel(video.current, p.level);
  }, [p.level]);

  const example = useMemo(
    () => previewTreatment({ ...c, no_mirror: p.noMirror }, p.uniqueness, seededRandom(seed)),
    [c, p.noMirror, p.uniqueness, seed],
  );

  const seek = (time: number) => {
    setPlayhead(time);
    if (video.current) video.current.currentTime = time;
  };

  const onMetadata = () => {
    const el = video.current!;
    applyLevel(el, p.level);
    const d = Number.isFinite(el.duration) ? el.duration : 0;
    setVideoDuration(d);
    if (!c.info?.duration_secs) setTrim((tr) => (tr.end === 0 ? { ...tr, end: d } : tr));
    const start = c.trim_start_secs ?? 0;
    if (start > 0 && el.currentTime < start) el.currentTime = start;
  };

  const onTime = () => {
    const el = video.current!;
    const { trim: tr, variation: looping } = latest.current;
    if (tr.end > 0 && el.currentTime >= tr.end) {
      el.currentTime = tr.start;
      if (!looping) el.pause();
    }
    setPlayhead(el.currentTime);
  };

  // timeupdate comes only a few times a second; while playing, the end is watched every frame.
  const frame = useRef(0);
  const watch = () => {
    cancelAnimationFrame(frame.current);
    const tick = () => {
      const el = video.current;
      if (!el || el.paused) return;
      onTime();
      frame.current = requestAnimationFrame(tick);
    };
    frame.current = requestAnimationFrame(tick);
  };
  useEffect(() => () => cancelAnimationFrame(frame.current), []);

  const aspect = p.width > 0 && p.height > 0 ? p.width / p.height : 16 / 9;
  const box = aspect >= 16 / 9 ? { width: "100%", height: `${((16 / 9) / aspect) * 100}%` } : { height: "100%", width: `${(aspect / (16 / 9)) * 100}%` };
  const variants = c.text_variants?.length ?? 0;
  const chips = variation ? treatmentChips(example.treatment, example.variant, p.uniqueness) : [];
  const layers = variation && example.variant !== null ? (c.text_variants?.[example.variant]?.layers ?? []) : [];

  return (
    <Modal
      open
      onOpenChange={(o) => !o && p.onClose()}
      title={
        <span className="flex items-center gap-3">
          <span className="min-w-0 flex-1 truncate">{c.display_name}</span>
          <span className="flex items-center gap-2 text-xs font-normal text-ink-3">
            {variation && (
              <button type="button" onClick={() => setSeed(Math.random())} className="flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-muted">
                <Shuffle size={12} />
                {t("preview.tryAnother")}
              </button>
            )}
            {t("preview.uniqueness")}
            <Switch
              checked={variation}
              label={t("preview.uniqueness")}
              onChange={(on) => {
                if (on) setSeed(Math.random());
                setVariation(on);
              }}
            />
          </span>
        </span>
      }
      width="max-w-3xl"
    >
      <div className="mt-3 flex flex-col gap-3" data-testid="clip-preview">
        <div className="relative grid aspect-video w-full place-items-center overflow-hidden rounded-md bg-black">
          <div className="relative overflow-hidden" style={variation ? box : { width: "100%", height: "100%" }}>
            <video
              ref={video}
              src={convertFileSrc(c.path)}
              crossOrigin="anonymous"
              controls={!variation}
              loop={variation}
              playsInline
              onLoadedMetadata={onMetadata}
              onTimeUpdate={onTime}
              onPlay={watch}
              onClick={variation ? (e) => (e.currentTarget.paused ? void e.currentTarget.play().catch(() => {}) : e.currentTarget.pause()) : undefined}
              className="h-full w-full"
              style={{
                objectFit: variation && p.scaleMode === "cover" ? "cover" : "contain",
                ...(variation ? { ...treatmentPreviewStyle(example.treatment), transition: "transform 450ms ease" } : {}),
              }}
              data-testid="preview-video"
            />
            {variation && (
              <>
                <div className="pointer-events-none absolute border border-dashed border-white/40" style={{ inset: "6% 5%" }} />
                <LayersPreview
                  layers={layers}
                  offsetY={example.treatment.caption_offset_y}
                  scale={example.treatment.caption_scale}
                />
              </>
            )}
          </div>
        </div>

        {chips.length > 0 && (
          <div className="flex flex-wrap gap-1.5" data-testid="preview-chips">
            {chips.map((ch) => (
              <span key={ch.label} className="rounded-md border border-border px-2 py-0.5 text-[11px]">
                <span className="text-ink-4">{ch.label} </span>
                <span className={ch.accent ? "text-primary" : "text-ink-2"}>{ch.value}</span>
              </span>
            ))}
          </div>
        )}

        {duration > 0 && (
          <TrimBar
            duration={duration}
            trim={trim}
            playhead={playhead}
            onStart={(time) => {
              const next = { ...latest.current.trim, start: dragStart(time, latest.current.trim) };
              setTrimNow(next);
              seek(next.start);
            }}
            onEnd={(time) => {
              const next = { ...latest.current.trim, end: dragEnd(time, latest.current.trim, duration) };
              setTrimNow(next);
              const to = seekAfterEnd(video.current?.currentTime ?? playhead, next);
              if (to !== null) seek(to);
            }}
            onSeek={(time) => seek(clickTime(time, trim))}
          />
        )}

        {c.info && (
          <div className="flex flex-wrap gap-x-3 font-mono text-[11px] text-ink-4" data-testid="preview-facts">
            {factsText(c.info).map((f, i) => (
              <span key={i}>{f}</span>
            ))}
          </div>
        )}

        <label className="flex cursor-pointer items-start gap-2 text-xs">
          <input type="checkbox" checked={p.noMirror} onChange={(e) => p.onNoMirror(e.currentTarget.checked)} className="mt-0.5 accent-primary" />
          <span className="flex flex-col">
            <span className="text-ink-2">{t("clip.noMirror")}</span>
            <span className="text-[11px] text-ink-4">{t("preview.noMirrorHint")}</span>
          </span>
        </label>

        <div className="flex items-center gap-2 border-t border-border pt-3">
          {p.onOpenOverlays && (
            <button type="button" onClick={p.onOpenOverlays} className="flex h-8 items-center gap-1.5 rounded-md border border-border px-3 text-xs text-ink-2 hover:bg-muted">
              <Type size={12} />
              {t("preview.textOverlays")}
              {variants > 0 && <span className="font-mono text-ink-4">×{variants}</span>}
            </button>
          )}
          <span className="ml-auto" />
          {!isWholeFile(trim, duration) && (
            <button
              type="button"
              onClick={() => {
                setTrim({ start: 0, end: duration });
                seek(0);
              }}
              className="h-8 rounded-md px-3 text-xs text-ink-3 hover:bg-muted"
            >
              {t("preview.reset")}
            </button>
          )}
          <button
            type="button"
            disabled={!trimChanged(trim, c, duration)}
            onClick={() => {
              const s = savedTrim(trim, duration);
              p.onSaveTrim(s.start, s.end);
              p.onClose();
            }}
            className="h-8 rounded-md bg-primary px-3 text-xs font-medium text-primary-foreground disabled:opacity-40"
          >
            {t("preview.saveTrim")}
          </button>
        </div>
      </div>
    </Modal>
  );
}

function TrimBar({
  duration,
  trim,
  playhead,
  onStart,
  onEnd,
  onSeek,
}: {
  duration: number;
  trim: Trim;
  playhead: number;
  onStart: (time: number) => void;
  onEnd: (time: number) => void;
  onSeek: (time: number) => void;
}) {
  const bar = useRef<HTMLDivElement>(null);
  const justDragged = useRef(false);
  const pct = (x: number) => `${(x / duration) * 100}%`;
  const timeAt = (clientX: number) => {
    const r = bar.current!.getBoundingClientRect();
    return r.width > 0 ? ((clientX - r.left) / r.width) * duration : 0;
  };
  const drag = (e: React.PointerEvent, fn: (time: number) => void) => {
    e.preventDefault();
    e.stopPropagation();
    const move = (ev: PointerEvent) => fn(timeAt(ev.clientX));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      justDragged.current = true;
      setTimeout(() => (justDragged.current = false), 0);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const handle = (which: "start" | "end") => (
    <span
      title={which === "start" ? t("trim.start") : t("trim.end")}
      onPointerDown={(e) => drag(e, which === "start" ? onStart : onEnd)}
      onClick={(e) => e.stopPropagation()}
      className="absolute inset-y-0 w-[11px] cursor-ew-resize rounded-sm bg-primary"
      style={{ left: `calc(${pct(which === "start" ? trim.start : trim.end)} - ${which === "start" ? 0 : 11}px)` }}
      data-testid={which === "start" ? "trim-start" : "trim-end"}
    />
  );
  return (
    <div className="flex flex-col gap-1">
      <div
        ref={bar}
        className="relative h-8 cursor-pointer rounded bg-muted"
        onClick={(e) => {
          if (!justDragged.current) onSeek(timeAt(e.clientX));
        }}
        data-testid="trim-bar"
      >
        <div className="absolute inset-y-0 left-0 rounded-l bg-black/50" style={{ width: pct(trim.start) }} />
        <div className="absolute inset-y-0 right-0 rounded-r bg-black/50" style={{ left: pct(trim.end) }} />
        <div className="absolute inset-y-0 rounded border-2 border-primary" style={{ left: pct(trim.start), width: pct(trim.end - trim.start) }} />
        <div className="absolute inset-y-0 w-px bg-white" style={{ left: pct(playhead) }} data-testid="trim-playhead" />
        {handle("start")}
        {handle("end")}
      </div>
      <div className="flex justify-between font-mono text-[11px] text-ink-3" data-testid="trim-texts">
        <span>{trimTimeText(trim.start)}</span>
        <span className="text-ink-4">{keptText(trim)}</span>
        <span>{trimTimeText(trim.end)}</span>
      </div>
    </div>
  );
}

/**
 * The example's text layers drawn as the overlay editor draws them, then moved
 * and scaled about the frame's centre as the render places the overlay picture.
 */
function LayersPreview({ layers, offsetY, scale }: { layers: TextLayer[]; offsetY: number; scale: number }) {
  const [box, stage] = useSize<HTMLDivElement>();
  return (
    <div
      ref={box}
      data-testid="preview-layers"
      className="pointer-events-none absolute inset-0"
      style={{ transform: `translateY(${offsetY}%) scale(${scale})`, transformOrigin: "50% 50%", transition: "transform 450ms ease" }}
    >
      {layers.map((l) => (
        <LayerView key={l.id} layer={l} stage={stage} />
      ))}
    </div>
  );
}
