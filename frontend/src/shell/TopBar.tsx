// The board's top bar: breadcrumb, project name, save state, the formula, and the
// controls on the right. Later features place their controls through `extras`.
import * as DM from "@radix-ui/react-dropdown-menu";
import { Check, HelpCircle, Settings as SettingsIcon, X } from "lucide-react";
import { useState, type ReactNode } from "react";
import type { Autosave } from "../autosave/autosave";
import { formatNumber, useI18n } from "../i18n";
import { MenuItem } from "../projects/ProjectsScreen";
import { sectionCount } from "../project/derive";
import type { ProjectModel } from "../project/projectModel";
import { InlineName } from "../ui/InlineName";
import { Mark } from "../ui/Mark";
import { Tip } from "../ui/Tooltip";
import { SaveIndicator } from "./SaveIndicator";

export function formula(model: Pick<ProjectModel, "sections" | "combinationCount">): string {
  if (model.sections.length === 0) return "";
  const parts = model.sections.map((s) => formatNumber(sectionCount(s))).join(" × ");
  return model.combinationCount > 0 ? `${parts} = ${formatNumber(model.combinationCount)}` : parts;
}

export function FfmpegBadge({ version }: { version: string }) {
  const { t } = useI18n();
  if (!version) return null;
  const missing = version === "not found" || version === "unknown";
  const title = missing ? t("ffmpeg.missing") : t("ffmpeg.ready", { version });
  return (
    <span
      title={title}
      aria-label={title}
      role="img"
      className={
        "grid h-5 w-5 place-items-center rounded-full " +
        (missing ? "bg-destructive/15 text-destructive" : "bg-success/15 text-success")
      }
    >
      {missing ? <X size={11} /> : <Check size={11} />}
    </span>
  );
}

export function TopBar({
  projectModel,
  autosave,
  running,
  ffmpegVersion,
  onBack,
  onOpenSettings,
  onExportProject,
  onExportCsv,
  onEvenOut,
  onHelp,
  extras,
  agent,
}: {
  projectModel: ProjectModel;
  autosave: Autosave;
  running: boolean;
  ffmpegVersion: string;
  onBack: () => void;
  onOpenSettings: () => void;
  onExportProject: () => void;
  onExportCsv?: () => void;
  onEvenOut?: () => void;
  onHelp: () => void;
  /** Captions, uniqueness and agent controls, between the badge and Settings. */
  extras?: ReactNode;
  /** The agent's activity pill and button, last before Settings. */
  agent?: ReactNode;
}) {
  const { t } = useI18n();
  const [menuOpen, setMenuOpen] = useState(false);
  const hasClips = projectModel.sections.some((s) => s.clips.length > 0);
  return (
    <header className="flex h-12 shrink-0 items-center gap-3 border-b border-border bg-bar px-4">
      <Mark />
      <Tip content={running ? t("projects.waitForRender") : null}>
        <span>
          <button
            type="button"
            disabled={running}
            onClick={onBack}
            className="rounded px-1.5 py-0.5 text-sm text-ink-3 hover:bg-muted hover:text-foreground disabled:opacity-40"
          >
            {t("projects.title")}
          </button>
        </span>
      </Tip>
      <span className="text-ink-6">/</span>
      <ProjectName name={projectModel.projectName} onRename={projectModel.setProjectName} />
      <SaveIndicator autosave={autosave} />
      <span className="ml-2 truncate font-mono text-xs text-ink-4" data-testid="formula">
        {formula(projectModel)}
      </span>
      <div className="ml-auto flex items-center gap-2">
        <FfmpegBadge version={ffmpegVersion} />
        {extras}
        {agent}
        {/* Not modal, like the board's menus: a modal menu marks the whole page
            inert while open, and undoing that restyles every card of a large
            board at once: up to a quarter of a second without a frame on closing. */}
        <DM.Root modal={false} open={menuOpen} onOpenChange={setMenuOpen}>
          <DM.Trigger asChild>
            <button
              type="button"
              className="flex h-8 items-center gap-1.5 rounded-md px-2.5 text-sm text-ink-2 hover:bg-muted hover:text-foreground"
            >
              <SettingsIcon size={15} />
              {t("topbar.settings")}
            </button>
          </DM.Trigger>
          <DM.Portal>
            <DM.Content align="end" sideOffset={4} className="z-50 min-w-56 rounded-md border border-border bg-popover p-1 text-sm shadow-xl">
              <MenuItem onSelect={onOpenSettings}>{t("topbar.settingsItem")}</MenuItem>
              {onEvenOut && (
                <Tip content={t("levels.evenOutAllTip")}>
                  <div>
                    <MenuItem onSelect={onEvenOut} disabled={!hasClips}>
                      {t("levels.evenOutAll")}
                    </MenuItem>
                  </div>
                </Tip>
              )}
              <DM.Separator className="my-1 h-px bg-border" />
              <Tip content={t("topbar.exportProjectTip")}>
                <div>
                  <MenuItem onSelect={onExportProject}>
                    {t("topbar.exportProjectItem")}
                    <span className="font-mono text-[10px] text-ink-5">Shift+Ctrl+S</span>
                  </MenuItem>
                </div>
              </Tip>
              {onExportCsv && (
                <Tip content={projectModel.combinationCount === 0 ? t("topbar.exportCsvEmpty") : null}>
                  <div>
                    <MenuItem onSelect={onExportCsv} disabled={projectModel.combinationCount === 0}>
                      {t("topbar.exportCsvItem")}
                    </MenuItem>
                  </div>
                </Tip>
              )}
            </DM.Content>
          </DM.Portal>
        </DM.Root>
        <button
          type="button"
          title={t("topbar.help")}
          aria-label={t("topbar.help")}
          onClick={onHelp}
          className="grid h-8 w-8 place-items-center rounded-md text-ink-3 hover:bg-muted hover:text-foreground"
        >
          <HelpCircle size={16} />
        </button>
      </div>
    </header>
  );
}

function ProjectName({ name, onRename }: { name: string; onRename: (n: string) => void }) {
  const { t } = useI18n();
  return (
    <InlineName
      name={name}
      label={t("topbar.renameProject")}
      onRename={onRename}
      buttonClassName="max-w-[18rem] truncate rounded px-1.5 py-0.5 text-sm font-medium hover:bg-muted"
      inputClassName="h-7 w-56 rounded border border-ring bg-background px-1.5 text-sm focus:outline-none"
    />
  );
}
