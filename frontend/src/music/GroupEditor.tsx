// The editor of one music group: its tracks with previews and shares, how they are
// spread, the music and clip levels under it, ducking, fades and looping.
import { Pause, Play, X } from "lucide-react";
import type { ReactNode } from "react";
import { t } from "../i18n";
import { PercentSlider } from "../levels/PercentSlider";
import { dialog } from "../platform";
import { fileName } from "../project/derive";
import type { AudioGroup } from "../project/types";
import { durationText, sameIndex, shareTexts, withoutTrack, withTracks } from "./groups";
import type { MusicOps } from "./ops";
import { useTrackDurations, useTrackPreview } from "./tracks";

export const AUDIO_EXTENSIONS = ["mp3", "wav", "aac", "m4a"];

export function GroupEditor({
  group: g,
  colour,
  span,
  videos,
  ops,
  onClose,
}: {
  group: AudioGroup;
  colour: string;
  span: string;
  videos: number;
  ops: MusicOps;
  onClose: () => void;
}) {
  const durations = useTrackDurations(g.tracks);
  const preview = useTrackPreview();
  const shares = shareTexts(g, videos);
  const set = (fields: Partial<AudioGroup>) => ops.updateAudioGroup(g.id, fields);
  const same = g.mode === "same";
  const chosen = sameIndex(g);

  const addTracks = async () => {
    const picked = await dialog
      .open({ multiple: true, filters: [{ name: t("audio.filter"), extensions: AUDIO_EXTENSIONS }] })
      .catch((err) => {
        console.warn("File dialog failed:", err);
        return null;
      });
    const paths = picked === null ? [] : Array.isArray(picked) ? picked : [picked];
    if (paths.length) set({ tracks: withTracks(g, paths) });
  };
  const removeTrack = (i: number) => {
    if (preview.playing === g.tracks[i]) preview.stop();
    set(withoutTrack(g, i));
  };

  return (
    <div className="flex flex-col gap-3">
      <div className="flex items-center gap-2">
        <span className="h-2.5 w-2.5 shrink-0 rounded-full" style={{ background: colour }} />
        <span className="truncate font-medium text-foreground">{g.name}</span>
        <span className="truncate text-ink-4">{span}</span>
        <button
          type="button"
          title={t("audio.removeGroupTitle")}
          onClick={() => {
            preview.stop();
            ops.removeAudioGroup(g.id);
            onClose();
          }}
          className="ml-auto rounded px-1.5 py-0.5 text-destructive hover:bg-muted"
        >
          {t("audio.removeGroup")}
        </button>
      </div>

      <Field label={t("audio.tracks")}>
        {g.tracks.length === 0 ? (
          <p className="text-ink-4">{t("audio.noTracksYet")}</p>
        ) : (
          <div className="flex flex-col gap-1">
            {g.tracks.map((path, i) => {
              const active = same ? i === chosen : true;
              return (
                <div
                  key={path}
                  className={"flex items-center gap-2 rounded px-1.5 py-1 " + (same ? "cursor-pointer hover:bg-muted" : "")}
                  onClick={same ? () => set({ same_track: i }) : undefined}
                  data-testid="group-track"
                >
                  <button
                    type="button"
                    title={preview.playing === path ? t("audio.pause") : t("audio.preview")}
                    aria-label={preview.playing === path ? t("audio.pause") : t("audio.preview")}
                    onClick={(e) => {
                      e.stopPropagation();
                      preview.toggle(path);
                    }}
                    className="grid h-5 w-5 shrink-0 place-items-center rounded-full bg-muted text-ink-2 hover:text-foreground"
                  >
                    {preview.playing === path ? <Pause size={10} /> : <Play size={10} />}
                  </button>
                  <span className="min-w-0 flex-1 truncate text-ink-2" title={path}>
                    {fileName(path)}
                  </span>
                  <span className="shrink-0 font-mono text-[10px] text-ink-4">{durationText(durations[i])}</span>
                  <span
                    className="shrink-0 text-[10px]"
                    style={{ color: active ? colour : undefined }}
                    data-testid="track-share"
                  >
                    {shares[i]}
                  </span>
                  <button
                    type="button"
                    title={t("audio.removeTrack")}
                    aria-label={t("audio.removeTrack")}
                    onClick={(e) => {
                      e.stopPropagation();
                      removeTrack(i);
                    }}
                    className="grid h-5 w-5 shrink-0 place-items-center rounded text-ink-4 hover:bg-muted hover:text-foreground"
                  >
                    <X size={11} />
                  </button>
                </div>
              );
            })}
          </div>
        )}
        <button type="button" onClick={() => void addTracks()} className="mt-1 self-start text-primary hover:underline">
          {t("audio.addTracks")}
        </button>
      </Field>

      {g.tracks.length > 1 && (
        <div className="flex flex-col gap-1.5">
          <Choice
            options={[
              ["spread", t("audio.modeSpread")],
              ["same", t("audio.modeSame")],
            ]}
            value={same ? "same" : "spread"}
            onChange={(mode) => set({ mode: mode as AudioGroup["mode"] })}
          />
          <p className="text-[11px] text-ink-4">{same ? t("audio.noteSame") : t("audio.noteSpread", { count: videos })}</p>
        </div>
      )}

      <PercentSlider label={t("audio.musicVolume")} value={g.music_volume} stacked={{ colour }} onChange={(v) => set({ music_volume: v })} />
      <PercentSlider label={t("audio.clipUnder")} value={g.clip_volume} stacked={{ colour }} onChange={(v) => set({ clip_volume: v })} />

      <div className="flex flex-col gap-1.5">
        <Check label={t("audio.duck")} hint={t("audio.duckHint")} checked={g.duck} onChange={(v) => set({ duck: v })} />
        <Check label={t("audio.randomStart")} checked={g.random_start} onChange={(v) => set({ random_start: v })} />
        <Check label={t("audio.fadeOut")} checked={g.fade_out} onChange={(v) => set({ fade_out: v })} />
      </div>

      <Field label={t("audio.fadeIn")}>
        <Choice
          options={[
            ["off", t("audio.fadeOff")],
            ["short", t("audio.fadeShort")],
            ["long", t("audio.fadeLong")],
          ]}
          value={g.fade_in}
          onChange={(v) => set({ fade_in: v as AudioGroup["fade_in"] })}
        />
      </Field>
      <Field label={t("audio.shortTrack")}>
        <Choice
          options={[
            ["loop", t("audio.loop")],
            ["once", t("audio.playOnce")],
          ]}
          value={g.loop ? "loop" : "once"}
          onChange={(v) => set({ loop: v === "loop" })}
        />
      </Field>
    </div>
  );
}

function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <span className="text-[10px] uppercase tracking-wider text-ink-5">{label}</span>
      {children}
    </div>
  );
}

function Choice({ options, value, onChange }: { options: [string, string][]; value: string; onChange: (v: string) => void }) {
  return (
    <div className="flex gap-1" role="radiogroup">
      {options.map(([v, label]) => (
        <button
          key={v}
          type="button"
          role="radio"
          aria-checked={v === value}
          onClick={() => onChange(v)}
          className={
            "h-6 rounded-md border px-2 " +
            (v === value ? "border-primary bg-primary/15 text-foreground" : "border-border text-ink-3 hover:bg-muted")
          }
        >
          {label}
        </button>
      ))}
    </div>
  );
}

function Check({ label, hint, checked, onChange }: { label: string; hint?: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <label className="flex cursor-pointer items-start gap-2">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.currentTarget.checked)} className="mt-0.5 accent-primary" />
      <span className="flex flex-col">
        <span className="text-ink-2">{label}</span>
        {hint && <span className="text-[11px] text-ink-4">{hint}</span>}
      </span>
    </label>
  );
}
