// The lane under the section columns: the transitions row and the music groups; the
// sounds of each section join it as their own row.
import { AlertTriangle, ChevronDown, ChevronRight, Pencil } from "lucide-react";
import { t, tn } from "../i18n";
import { randomTransitionsOn } from "../plan/transitions";
import type { Section, Settings, Transition } from "../project/types";
import { boardTransitionCount } from "../plan/transitions";
import { musicSpans } from "../plan/plan";
import { TransitionsRow } from "../transitions/TransitionsRow";
import { MusicRow } from "../music/MusicRow";
import type { MusicOps } from "../music/ops";
import { COLUMN_GAP, COLUMN_W } from "./cards";
import { sectionLength, shortestLength, soundRows, soundWarned, SOUND_COLOURS } from "../sounds/sounds";

export const LANE_LABEL_W = 84;

export function laneSummary(sections: Section[], settings: Settings, open = false): string {
  const parts: string[] = [];
  if (randomTransitionsOn(settings.uniqueness, settings.transitions)) parts.push(t("tx.summaryRandom"));
  else {
    const n = boardTransitionCount(sections);
    if (n > 0) parts.push(tn("tx.summary", n));
  }
  const groups = settings.audio_groups.length;
  parts.push(groups === 0 ? t("audio.summaryNone") : tn("audio.summaryGroups", groups));
  const sounds = sections.reduce((n, s) => n + (s.sounds?.length ?? 0), 0);
  if (sounds > 0) parts.push(tn("sound.count", sounds));
  let text = parts.join(" · ");
  if (open && groups > 0) {
    const covered = new Set<number>();
    for (const sp of musicSpans(settings.audio_groups, sections)) for (let i = sp.first; i <= sp.last; i++) covered.add(i);
    const clean = sections.filter((_, i) => !covered.has(i)).map((x) => x.name);
    if (clean.length) text += " · " + t("audio.cleanSections", { sections: clean.join(", ") });
  }
  return text;
}

export function AudioLane({
  sections,
  settings,
  open,
  onToggle,
  onExitChange,
  onEveryExit,
  onUseMine,
  onEditRandomList,
  music,
  onOpenAudio,
}: {
  /** Opens the Audio track of a section, optionally with one of its sounds selected. */
  onOpenAudio?: (sectionId: string, soundId?: string) => void;
  /** The Music row's edits and the planned videos its editor shares tracks over. */
  music?: { ops: MusicOps; videos: number };
  sections: Section[];
  settings: Settings;
  open: boolean;
  onToggle: () => void;
  onExitChange: (sectionId: string, exit: Transition) => void;
  onEveryExit: (exit: Transition) => void;
  onUseMine: () => void;
  onEditRandomList: () => void;
}) {
  return (
    <div className="mt-3 shrink-0" data-testid="audio-lane">
      <div className="flex items-center gap-2 text-xs">
        <button
          type="button"
          onClick={onToggle}
          title={open ? t("audio.hide") : undefined}
          aria-expanded={open}
          className="flex items-center gap-1 rounded px-1.5 py-0.5 font-medium text-ink-2 hover:bg-muted"
        >
          {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
          {t("audio.tracks")}
        </button>
        <span className="truncate text-ink-4" data-testid="lane-summary">
          {laneSummary(sections, settings, open)}
        </span>
      </div>
      {open && sections.length > 1 && (
        <div className="mt-2 flex items-center" style={{ gap: COLUMN_GAP }}>
          <div className="shrink-0 text-[10px] uppercase tracking-wider text-ink-5" style={{ width: LANE_LABEL_W }}>
            {t("tx.row")}
          </div>
          <TransitionsRow
            sections={sections}
            uniqueness={settings.uniqueness}
            transitions={settings.transitions}
            onExitChange={onExitChange}
            onEveryExit={onEveryExit}
            onUseMine={onUseMine}
            onEditRandomList={onEditRandomList}
          />
        </div>
      )}
      {open && music && (
        <div className="mt-2 flex items-center" style={{ gap: COLUMN_GAP }}>
          <div className="shrink-0 text-[10px] uppercase tracking-wider text-ink-5" style={{ width: LANE_LABEL_W }}>
            {t("audio.music")}
          </div>
          <MusicRow sections={sections} groups={settings.audio_groups} videos={music.videos} ops={music.ops} />
        </div>
      )}
      {open && onOpenAudio && sections.length > 0 && (
        <div className="mt-2 flex items-start" style={{ gap: COLUMN_GAP }}>
          <div className="flex shrink-0 items-center gap-1 text-[10px] uppercase tracking-wider text-ink-5" style={{ width: LANE_LABEL_W }}>
            {t("sound.audioRow")}
            <button
              type="button"
              title={t("sound.laneOpen")}
              aria-label={t("sound.laneOpen")}
              onClick={() => onOpenAudio(sections[0].id)}
              className="rounded p-0.5 hover:bg-muted"
            >
              <Pencil size={10} />
            </button>
          </div>
          {sections.map((s) => (
            <SoundBox key={s.id} section={s} onOpen={(soundId) => onOpenAudio(s.id, soundId)} />
          ))}
        </div>
      )}
    </div>
  );
}

const CHIP_ROW = 22;

/** A section's sounds placed at their times, in stacked rows. */
function SoundBox({ section, onOpen }: { section: Section; onOpen: (soundId?: string) => void }) {
  const sounds = section.sounds ?? [];
  const L = sectionLength(section);
  const shortest = shortestLength(section);
  const rows = soundRows(sounds);
  const px = (secs: number) => (secs / L) * COLUMN_W;
  return (
    <div
      role="button"
      tabIndex={0}
      title={t("sound.laneEdit", { section: section.name })}
      data-testid="lane-sounds"
      onClick={() => onOpen()}
      onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && onOpen()}
      className="relative shrink-0 cursor-pointer overflow-hidden rounded border border-border bg-muted/40 text-[10px]"
      style={{ width: COLUMN_W, height: sounds.length ? rows.length * CHIP_ROW + 4 : 26 }}
    >
      {sounds.length === 0 ? (
        <span className="absolute inset-0 grid place-items-center text-ink-5">{t("sound.laneEmpty")}</span>
      ) : (
        rows.map((row, ri) =>
          row.map((snd) => (
            <button
              key={snd.id}
              type="button"
              onClick={(e) => {
                e.stopPropagation();
                onOpen(snd.id);
              }}
              className="absolute flex items-center gap-0.5 overflow-hidden rounded px-1 text-black/80"
              style={{
                left: px(snd.offset_secs),
                top: ri * CHIP_ROW + 2,
                width: Math.max(8, px(snd.duration_secs)),
                height: CHIP_ROW - 4,
                background: snd.kind === "recording" ? SOUND_COLOURS.recording : SOUND_COLOURS.file,
              }}
            >
              {soundWarned(section, snd) && (
                <AlertTriangle size={9} aria-label={t("sound.laneCut")}>
                  <title>{t("sound.laneCut")}</title>
                </AlertTriangle>
              )}
              <span className="truncate">{snd.name}</span>
            </button>
          )),
        )
      )}
      {shortest !== null && shortest < L - 0.01 && (
        <div
          className="pointer-events-none absolute inset-y-0 right-0 border-l border-dashed border-white/40"
          style={{ left: px(shortest), background: "repeating-linear-gradient(45deg, transparent 0 5px, rgba(255,255,255,0.06) 5px 10px)" }}
        />
      )}
    </div>
  );
}
