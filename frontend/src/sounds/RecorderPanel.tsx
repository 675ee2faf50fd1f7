// The Audio track's left column: the watched clip with its captions and the
// recording marks over it, and the microphone with its level and monitor.
import type { RefObject } from "react";
import { t } from "../i18n";
import { CaptionCanvas } from "../captions/Preview";
import { convertFileSrc } from "../platform";
import type { CaptionWord, Clip, Section, Settings, Sound } from "../project/types";
import type { RecState, WindowMicrophone } from "./recorder";

export function RecorderPanel({
  settings,
  section,
  watched,
  ended,
  previewWords,
  captionClock,
  rec,
  playhead,
  under,
  videoRef,
  mic,
  idle,
  onDevices,
  level,
  monitor,
  onMonitor,
  error,
}: {
  settings: Settings;
  section: Section;
  watched: Clip | null;
  /** The watched clip ended before the playhead. */
  ended: boolean;
  previewWords: CaptionWord[];
  /** Where the watched clip's captions are, in its own seconds; -1 once it ended. */
  captionClock: () => number;
  rec: RecState;
  playhead: number;
  /** The sound under the playhead, named over the picture. */
  under: Sound | undefined;
  videoRef: RefObject<HTMLVideoElement | null>;
  mic: WindowMicrophone;
  idle: boolean;
  onDevices: () => void;
  /** The input level, 0–1. */
  level: number;
  monitor: boolean;
  onMonitor: () => void;
  error: string | null;
}) {
  const recording = rec.kind === "rec";
  const recStart = rec.kind === "rec" ? rec.start : 0;
  const aspect = `${settings.target_width} / ${settings.target_height}`;
  const captionStyle = settings.captions;
  const previewH = Math.min(420, (224 * settings.target_height) / Math.max(1, settings.target_width));
  return (
    <aside className="w-[260px] shrink-0 overflow-y-auto border-r border-border p-3 text-xs">
      <div className="relative mx-auto w-[224px] overflow-hidden rounded bg-black" style={{ aspectRatio: aspect, maxHeight: 420 }}>
        {watched && (
          <video
            ref={videoRef}
            src={convertFileSrc(watched.path)}
            className={"h-full w-full " + (settings.scale_mode === "cover" ? "object-cover" : "object-contain") + (ended ? " invisible" : "")}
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
              onDevices();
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
          <button type="button" onClick={onMonitor} aria-pressed={monitor} className="rounded bg-muted px-2 py-0.5">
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
  );
}
