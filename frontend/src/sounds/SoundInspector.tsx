// The Audio track's sound panel: the chosen sound's name, place, levels, fades,
// channels, captions and takes, or what to do while none is chosen.
import type { ReactNode } from "react";
import { t, tn } from "../i18n";
import { PercentSlider } from "../levels/PercentSlider";
import { currentTake } from "../project/derive";
import type { Section, Sound } from "../project/types";
import type { DecodedTake } from "./player";
import { chooseTake, deleteTake, monoChoice, soundEnd, SOUND_COLOURS } from "./sounds";

/** What the sound panel shows of a take's transcription, and how to redo it. */
export type TakeCaptions = {
  enabled: boolean;
  modelReady: boolean;
  takeStatus(path: string): { kind: "queued" | "running" | "error"; message: string } | null;
  retranscribeTake(path: string): void;
};

/** The panel at the right: `children` shows the chosen sound; without one, the help. */
export function SoundInspector({ section, children }: { section: Section; children?: ReactNode }) {
  return (
    <aside className="w-[320px] shrink-0 overflow-y-auto border-l border-border p-3 text-xs" data-testid="sound-panel">
      {children ?? (
        <div className="space-y-2">
          <div className="font-medium">
            {section.name} · {tn("sound.count", section.sounds?.length ?? 0)}
          </div>
          <p className="text-ink-4">{t("sound.emptyHelp1")}</p>
          <p className="text-ink-4">{t("sound.emptyHelp2", { section: section.name })}</p>
          <p className="text-ink-4">{t("sound.emptyHelp3")}</p>
        </div>
      )}
    </aside>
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

export function SoundDetails({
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

  let capStatus: ReactNode = null;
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
      <PercentSlider label={t("sound.volume")} value={snd.volume} max={150} onChange={(v) => onPatch((s) => ({ ...s, volume: v }))} />
      <PercentSlider label={t("sound.musicUnder")} value={snd.music_volume} max={100} onChange={(v) => onPatch((s) => ({ ...s, music_volume: v }))} />
      <PercentSlider label={t("sound.clipUnder")} value={snd.clip_volume} max={100} onChange={(v) => onPatch((s) => ({ ...s, clip_volume: v }))} />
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
