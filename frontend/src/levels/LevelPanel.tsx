// A section's level panel: the section level, each clip's measured loudness and
// level, and "Even out" with its undo. Missing measurements are taken while it is open.
import { Loader2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { t, tn } from "../i18n";
import { effectiveClipLevel } from "../project/derive";
import type { ProjectModel } from "../project/projectModel";
import type { Clip, Section } from "../project/types";
import { LevelSlider } from "./LevelSlider";
import {
  clipLevel,
  decibelText,
  effectiveLufs,
  isEven,
  levelClass,
  levelText,
  loudnessBarPct,
  loudnessText,
  sectionLevel,
  TARGET_LUFS,
  validLoudness,
  type ClipLevels,
} from "./levels";

type Message = { text: string; warn: boolean; undo?: ClipLevels };

export type LevelOps = Pick<
  ProjectModel,
  "setSectionClipVolume" | "setClipVolume" | "measureLoudness" | "evenOutSections" | "restoreClipLevels"
>;

export function LevelPanel({ section: s, model: m }: { section: Section; model: LevelOps }) {
  const [running, setRunning] = useState(false);
  const [measuring, setMeasuring] = useState(false);
  const [message, setMessage] = useState<Message | null>(null);
  const tried = useRef("");

  const stale = s.clips.filter((c) => !validLoudness(c)).map((c) => c.id);
  const staleKey = stale.join("\n");
  useEffect(() => {
    if (!staleKey || staleKey === tried.current) return;
    tried.current = staleKey;
    setMeasuring(true);
    // The stored answers change the stale set, so the spinner outlives this effect.
    m.measureLoudness(staleKey.split("\n"))
      .catch((err) => console.warn("Couldn't measure the clips:", err))
      .finally(() => setMeasuring(false));
  }, [staleKey, m]);

  const evenOut = async () => {
    setRunning(true);
    setMessage(null);
    try {
      const out = await m.evenOutSections([s.id]);
      if (out.changed === 0) setMessage({ text: t("levels.alreadyEven"), warn: false });
      else if (out.capped) setMessage({ text: t("levels.capped"), warn: true, undo: out.levels });
      else setMessage({ text: tn("levels.changed", out.changed), warn: false, undo: out.levels });
    } catch (err) {
      console.warn("Couldn't even out the clips:", err);
      setMessage({ text: t("levels.failed"), warn: true });
    } finally {
      setRunning(false);
    }
  };

  const resetAll = () => {
    m.setSectionClipVolume(s.id, 100);
    for (const c of s.clips) if (c.clip_volume !== null && c.clip_volume !== undefined) m.setClipVolume(c.id, 100);
    setMessage(null);
  };

  const S = sectionLevel(s);
  return (
    <div className="flex flex-col gap-2 text-xs" data-testid="level-panel">
      <div className="flex items-center justify-between gap-2">
        <span className="font-medium text-ink-2">{t("levels.title", { section: s.name })}</span>
        <span className="flex items-center gap-1 text-[10px] text-ink-4" data-testid="level-status">
          {measuring || running ? (
            <>
              <Loader2 size={11} className="animate-spin" />
              {t("levels.measuring")}
            </>
          ) : (
            t("levels.targetNote")
          )}
        </span>
      </div>
      <div className="flex items-center gap-3">
        <span className="w-16 shrink-0 text-ink-3">{t("levels.section")}</span>
        <LevelSlider
          value={S}
          label={t("levels.section")}
          onChange={(v) => {
            m.setSectionClipVolume(s.id, v);
            setMessage(null);
          }}
        />
        <span className={"w-12 shrink-0 text-right font-mono " + levelClass(S)}>{levelText(S)}</span>
      </div>
      <div className="h-px bg-border" />
      {s.clips.length === 0 ? (
        <div className="py-2 text-ink-4">{t("levels.noClips")}</div>
      ) : (
        <div className="flex max-h-[300px] flex-col gap-2 overflow-y-auto pr-1">
          {s.clips.map((c) => (
            <ClipRow
              key={c.id}
              clip={c}
              effective={effectiveClipLevel(s, c)}
              onLevel={(v) => {
                m.setClipVolume(c.id, v);
                setMessage(null);
              }}
            />
          ))}
        </div>
      )}
      <div className="flex items-center gap-2 pt-1">
        <button
          type="button"
          disabled={running || s.clips.length === 0}
          onClick={() => void evenOut()}
          className="flex h-7 items-center gap-1.5 rounded-md bg-primary px-3 font-medium text-primary-foreground disabled:opacity-40"
        >
          {running && <Loader2 size={12} className="animate-spin" />}
          {t("levels.evenOut")}
        </button>
        <button type="button" onClick={resetAll} className="h-7 rounded-md border border-border px-3 text-ink-2 hover:bg-muted">
          {t("levels.resetAll")}
        </button>
        {message && (
          <span className={"ml-1 flex items-center gap-1.5 " + (message.warn ? "text-warm" : "text-success")} data-testid="level-message">
            {message.text}
            {message.undo && (
              <button
                type="button"
                className="underline hover:text-foreground"
                onClick={() => {
                  m.restoreClipLevels(message.undo!);
                  setMessage(null);
                }}
              >
                {t("levels.undo")}
              </button>
            )}
          </span>
        )}
      </div>
    </div>
  );
}

function ClipRow({ clip: c, effective, onLevel }: { clip: Clip; effective: number; onLevel: (v: number) => void }) {
  const m = validLoudness(c);
  const noSound = c.info?.has_audio === false || (m !== null && m.lufs === null);
  const shown = m && typeof m.lufs === "number" ? effectiveLufs(m.lufs, effective) : null;
  let status: string;
  if (noSound) status = t("levels.noSound");
  else if (shown !== null) status = loudnessText(shown);
  else if (m) status = t("clip.mutedMeta");
  else status = "…";
  const own = clipLevel(c);
  return (
    <div className="flex flex-col gap-0.5" data-testid="level-row" data-clip-id={c.id}>
      <div className="flex items-center gap-2">
        <span className="min-w-0 flex-1 truncate text-ink-2" title={c.display_name}>
          {c.display_name}
        </span>
        <span className={"shrink-0 font-mono " + levelClass(own)} title={decibelText(own)} data-testid="level-own">
          {levelText(own)}
        </span>
      </div>
      <div className="flex items-center gap-2">
        <span className="w-20 shrink-0 font-mono text-[10px] text-ink-4" data-testid="level-lufs">
          {status}
        </span>
        <div className="relative h-1.5 flex-1 rounded-full bg-muted">
          {shown !== null && (
            <div
              className={"absolute inset-y-0 left-0 rounded-full " + (isEven(shown) ? "bg-success" : "bg-primary")}
              style={{ width: `${loudnessBarPct(shown)}%` }}
            />
          )}
          <span className="absolute -top-0.5 h-2.5 w-0.5 bg-white" style={{ left: `${loudnessBarPct(TARGET_LUFS)}%` }} />
        </div>
      </div>
      <LevelSlider value={own} label={t("levels.levelOf", { clip: c.display_name })} onChange={onLevel} />
    </div>
  );
}
