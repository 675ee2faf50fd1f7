// The Audio track's timeline: the ruler, the watched clip, the rows of sounds with the
// block being recorded, the music row and the playhead. Clicking seeks; dragging a
// sound moves or trims it.
import { t } from "../i18n";
import { convertFileSrc } from "../platform";
import { currentTake } from "../project/derive";
import type { Clip, Section, Sound } from "../project/types";
import type { MusicSpan } from "../plan/plan";
import { useSize } from "../ui/useSize";
import { DRAG_PX, dragModeAt, dragSound, keptLength, pixelsPerSecond, snapTargets, soundRows, SOUND_COLOURS, tickLabel, tickStep, type ZOOMS } from "./sounds";
import { Waveform } from "./Waveform";

const ROW_H = 34;
const BLOCK_H = 30;

export function Timeline({
  section,
  watched,
  L,
  K,
  zoom,
  playhead,
  selected,
  idle,
  recording,
  recStart,
  receiving,
  span,
  onSeek,
  onSelect,
  setSounds,
}: {
  section: Section;
  watched: Clip | null;
  /** The section's length and the watched clip's kept length, in seconds. */
  L: number;
  K: number;
  zoom: (typeof ZOOMS)[number];
  playhead: number;
  selected: string | null;
  idle: boolean;
  recording: boolean;
  recStart: number;
  /** The recording sound that takes the next take, if any. */
  receiving: string | null;
  span: MusicSpan | undefined;
  onSeek: (secs: number) => void;
  onSelect: (id: string | null) => void;
  setSounds: (fn: (old: Sound[]) => Sound[]) => void;
}) {
  const [timeline, box] = useSize<HTMLDivElement>();
  // Until the timeline has a width of its own (never, under jsdom).
  const width = box.width > 0 ? box.width : 800;
  const sounds = section.sounds ?? [];
  const pps = pixelsPerSecond(width, zoom, L);
  const trackW = Math.max(width - 2, L * pps);
  const rows = soundRows(sounds);
  const ticks = Array.from({ length: Math.floor(L / tickStep(pps)) + 1 }, (_, i) => i * tickStep(pps));

  const onTimelineDown = (e: React.PointerEvent) => {
    if (e.button !== 0 || !idle) return;
    const box = timeline.current!.getBoundingClientRect();
    const at = (x: number) => Math.min(Math.max(0, (x - box.left + timeline.current!.scrollLeft) / pps), L);
    onSelect(null);
    onSeek(at(e.clientX));
    const move = (ev: PointerEvent) => onSeek(at(ev.clientX));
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
    onSelect(snd.id);
    const rect = (e.currentTarget as HTMLElement).getBoundingClientRect();
    const mode = dragModeAt(e.clientX - rect.left, Math.max(rect.width, snd.duration_secs * pps));
    const x0 = e.clientX;
    const targets = snapTargets(section, snd.id, playhead);
    let moving = false;
    const move = (ev: PointerEvent) => {
      if (!moving && Math.abs(ev.clientX - x0) < DRAG_PX) return;
      moving = true;
      const next = dragSound(snd, mode, (ev.clientX - x0) / pps, { L, pps, targets, alt: ev.altKey });
      setSounds((list) => list.map((s) => (s.id === snd.id ? next : s)));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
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
  );
}
