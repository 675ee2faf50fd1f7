// The lane under the section columns: the transitions row and the music groups; the
// sounds of each section join it as their own row.
import { ChevronDown, ChevronRight } from "lucide-react";
import { t, tn } from "../i18n";
import { randomTransitionsOn } from "../plan/transitions";
import type { Section, Settings, Transition } from "../project/types";
import { boardTransitionCount } from "../plan/transitions";
import { musicSpans } from "../plan/plan";
import { TransitionsRow } from "../transitions/TransitionsRow";
import { MusicRow, type MusicOps } from "../music/MusicRow";
import { COLUMN_GAP } from "./cards";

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
}: {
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
    </div>
  );
}
