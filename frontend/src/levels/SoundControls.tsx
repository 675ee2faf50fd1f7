// The level controls on the board: the section's level chip with its panel, and the
// "Clip sound" / "Sound" parts of the section and clip menus.
import * as DM from "@radix-ui/react-dropdown-menu";
import * as RP from "@radix-ui/react-popover";
import { Volume1, Volume2, VolumeX } from "lucide-react";
import { t } from "../i18n";
import { MenuItem } from "../projects/ProjectsScreen";
import { effectiveClipLevel } from "../project/derive";
import type { Clip, Section } from "../project/types";
import { LevelPanel, type LevelOps } from "./LevelPanel";
import { LevelSlider } from "./LevelSlider";
import { clipLevel, decibelText, levelClass, levelText, sectionLevel } from "./levels";

const heading = "px-2.5 pb-1 pt-1.5 text-[10px] uppercase tracking-wider text-ink-5";

export function SectionLevelChip({ section: s, model }: { section: Section; model: LevelOps }) {
  const pct = sectionLevel(s);
  const Icon = pct <= 0 ? VolumeX : pct > 100 ? Volume2 : Volume1;
  const title = t("audio.sectionLevelChip", { pct: `${pct}%` });
  return (
    <RP.Root>
      <RP.Trigger asChild>
        <button
          type="button"
          title={title}
          aria-label={title}
          className={"flex h-6 items-center gap-0.5 rounded px-1 font-mono text-[10px] hover:bg-muted " + (levelClass(pct) || "text-ink-4")}
          data-testid="level-chip"
        >
          <Icon size={12} />
          {pct > 0 && pct !== 100 && `${pct > 100 ? "↑" : ""}${pct}%`}
        </button>
      </RP.Trigger>
      <RP.Portal>
        <RP.Content
          align="start"
          sideOffset={6}
          className="z-50 w-[420px] rounded-lg border border-border bg-popover p-3 shadow-xl"
          onOpenAutoFocus={(e) => e.preventDefault()}
        >
          <LevelPanel section={s} model={model} />
        </RP.Content>
      </RP.Portal>
    </RP.Root>
  );
}

/** The top of the section menu: its level and "Even out clip loudness". */
export function SectionSoundItems({ section: s, model }: { section: Section; model: LevelOps }) {
  const pct = sectionLevel(s);
  return (
    <>
      <DM.Label className={heading + " flex justify-between"}>
        <span>{t("section.clipSound")}</span>
        <span className={"font-mono normal-case " + levelClass(pct)}>{levelText(pct)}</span>
      </DM.Label>
      <div className="px-2.5 pb-1.5">
        <LevelSlider value={pct} label={t("section.clipSound")} scale onChange={(v) => model.setSectionClipVolume(s.id, v)} />
      </div>
      <MenuItem
        onSelect={() =>
          void model.evenOutSections([s.id]).catch((err) => console.warn("Couldn't even out the clips:", err))
        }
      >
        {t("levels.evenOutAll")}
      </MenuItem>
    </>
  );
}

/** The clip menu's "Sound" part: its own level, the slider and where it plays. */
export function ClipSoundItems({ clip: c, section: s, model }: { clip: Clip; section: Section; model: LevelOps }) {
  const own = clipLevel(c);
  const eff = effectiveClipLevel(s, c);
  const S = sectionLevel(s);
  const pctText = (v: number) => (v <= 0 ? t("clip.mutedMeta") : `${v}%`);
  return (
    <>
      <DM.Label className={heading + " flex justify-between"}>
        <span>{t("clip.sound")}</span>
        <span className={"font-mono normal-case " + levelClass(own)}>
          {levelText(own)} · {decibelText(own)}
        </span>
      </DM.Label>
      <div className="px-2.5 pb-1">
        <LevelSlider value={own} label={t("clip.sound")} scale onChange={(v) => model.setClipVolume(c.id, v)} />
      </div>
      <div className="px-2.5 pb-1.5 text-[11px] text-ink-4" data-testid="plays-at">
        {t("clip.playsAt", { pct: pctText(eff), section: s.name, sectionPct: pctText(S) })}
      </div>
    </>
  );
}
