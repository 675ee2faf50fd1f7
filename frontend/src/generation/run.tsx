// The window's side of a run: Generate from the board, what happens with each new
// result, and the dialogs and wall that show it. The shell holds one of these.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { t } from "../i18n";
import { dialog, holdWhile, invoke, opener } from "../platform";
import { clipCounts } from "../plan/plan";
import { allClips, isDemoContent } from "../project/derive";
import type { ProjectModel, ProjectModelCore } from "../project/projectModel";
import { windowPictures } from "../overlay/pictures";
import type { Settings, Uniqueness } from "../project/types";
import type { RunControls } from "../shell/seams";
import { SUPPORT_EMAIL } from "../shell/dialogs";
import { UniqueSwitch, UniquenessDialog } from "../uniqueness/Uniqueness";
import { FirstBatchDialog, VideosWall } from "../wall/VideosWall";
import { outputAspect } from "../wall/treatments";
import { BottomBar, ErrorsDialog } from "./BottomBar";
import { createGeneration, useGeneration, type Generation, type GenerationCore } from "./generation";
import type { CompletePayload } from "./records";
import { errorReportUrl, exportCsv, exportPlannedCsv } from "./report";
import { isScratchFolder } from "./scratch";

export const FIRST_BATCH = 4;

type Deps = {
  modelCore: ProjectModelCore;
  projectModel: ProjectModel;
  /** Saves the open project now (autosave). */
  saveNow: () => Promise<unknown>;
  demoDir: string | null;
  tempOutputDir: string | null;
  ffmpegVersion: string;
  /** A run that is over (not cancelled, past its first-batch pause): onboarding marks and the review prompt. */
  onRunFinished?: (result: CompletePayload) => void;
  openSettings: () => void;
  generationCore?: GenerationCore;
  /** Clips and takes whose captions are still being written; Generate waits for them. */
  captionsPending?: number;
};

export type EditorRun = {
  generation: Generation;
  controls: RunControls;
  topBarExtras: ReactNode;
  bottomBar: ReactNode;
  dialogs: ReactNode;
  /** The uniqueness or generation-errors dialog is open (a notice dialog waits meanwhile). */
  dialogOpen: boolean;
  openUniqueness: () => void;
  /** The board's Generate action (the bottom bar and the demo shelf). */
  generate: () => void;
  /** For the assistant bridge: save, remember the uniqueness, render the open project. */
  startRender: (settings: Settings) => Promise<void>;
};

export function useEditorRun(d: Deps): EditorRun {
  const [core] = useState(() => d.generationCore ?? createGeneration({ pictures: windowPictures }));
  const generation = useGeneration(core);
  const m = d.projectModel;
  const [lastRunUniqueness, setLastRunUniqueness] = useState<Uniqueness | null>(null);
  const [pendingFirstBatch, setPendingFirstBatch] = useState<CompletePayload | null>(null);
  const [errorsFor, setErrorsFor] = useState<CompletePayload | null>(null);
  const [wallOpen, setWallOpen] = useState(false);
  const [uniquenessOpen, setUniquenessOpen] = useState(false);

  useEffect(() => holdWhile(core.start(), "render events"), [core]);

  const latest = useRef(d);
  latest.current = d;

  const afterRun = (result: CompletePayload) => latest.current.onRunFinished?.(result);

  // Each new result once: errors dialog, then the first-batch pause or the end-of-run steps.
  const seen = useRef<CompletePayload | null>(null);
  useEffect(() => {
    const r = generation.result;
    if (!r || r === seen.current || generation.status === "generating") return;
    seen.current = r;
    if (r.failed_count > 0) setErrorsFor(r);
    if (r.cancelled) return;
    if (r.remaining_count > 0 && core.canContinue()) {
      setPendingFirstBatch(r);
      return;
    }
    afterRun(r);
  }, [generation.result, generation.status, core]);

  const generateFromBoard = async () => {
    const { modelCore, saveNow, demoDir, tempOutputDir } = latest.current;
    // The save runs alongside: saves never overlap, and the render does not wait for the disk.
    void saveNow().catch(() => {});
    const { sections } = modelCore.getState();
    let settings = modelCore.getState().settings;
    const demo = isDemoContent(sections, demoDir);
    if (!settings.output_dir || (!demo && (await isScratchFolder(settings.output_dir, tempOutputDir)))) {
      const chosen = await dialog
        .open({ directory: true, multiple: false, title: t("app.chooseOutputFolder") })
        .catch((err) => {
          console.warn("Folder dialog failed:", err);
          return null;
        });
      const dir = Array.isArray(chosen) ? chosen[0] : chosen;
      if (!dir) return;
      modelCore.setSettings((s) => ({ ...s, output_dir: dir }));
      settings = modelCore.getState().settings;
    }
    setLastRunUniqueness(settings.uniqueness);
    setPendingFirstBatch(null);
    await core.generate(sections, settings, demo ? { firstBatch: FIRST_BATCH } : {});
  };

  const startRender = async (settings: Settings) => {
    const { modelCore, saveNow } = latest.current;
    void saveNow().catch(() => {});
    setLastRunUniqueness(settings.uniqueness);
    await core.generate(modelCore.getState().sections, settings);
  };

  const continueRun = () => {
    setPendingFirstBatch(null);
    setWallOpen(false);
    void core.continueRun();
  };

  const showResult = () => {
    const r = pendingFirstBatch;
    setPendingFirstBatch(null);
    if (r) {
      if (r.failed_count > 0) setErrorsFor(r);
      afterRun(r);
    }
    setWallOpen(true);
  };

  const reset = () => {
    core.reset();
    setPendingFirstBatch(null);
    setWallOpen(false);
  };

  const exportBeforeRender = async () => {
    const { sections, settings, projectName } = latest.current.modelCore.getState();
    await exportPlannedCsv(sections, settings, projectName);
  };

  const result = generation.result;
  const settings = m.settings;
  const aspect = outputAspect(settings.target_width, settings.target_height);
  const counts = clipCounts(m.sections);
  const moreCount = result && core.canContinue() ? result.remaining_count : 0;

  const controls: RunControls = {
    running: generation.status === "generating",
    reset,
    exportCsvBeforeRender: exportBeforeRender,
  };

  return {
    generation,
    controls,
    openUniqueness: () => setUniquenessOpen(true),
    dialogOpen: uniquenessOpen || !!errorsFor,
    generate: () => void generateFromBoard(),
    startRender,
    topBarExtras: (
      <UniqueSwitch
        uniqueness={settings.uniqueness}
        transitions={settings.transitions}
        onChange={(u) => m.setSettings((s) => ({ ...s, uniqueness: u }))}
        onOpenSettings={() => setUniquenessOpen(true)}
      />
    ),
    bottomBar: (
      <BottomBar
        sections={m.sections}
        settings={settings}
        count={m.combinationCount}
        generation={generation}
        onGenerate={() => void generateFromBoard()}
        onViewVideos={() => setWallOpen(true)}
        onOpenFolder={() =>
          void invoke("open_in_finder", { path: result?.output_dir ?? "" }).catch((err) => console.warn("Failed to open folder:", err))
        }
        onExportCsv={() => void exportCsv(result?.records ?? [], m.projectName)}
        onOpenSettings={d.openSettings}
        captionsPending={d.captionsPending ?? 0}
      />
    ),
    dialogs: (
      <>
        <UniquenessDialog
          open={uniquenessOpen}
          onOpenChange={setUniquenessOpen}
          uniqueness={settings.uniqueness}
          transitions={settings.transitions}
          sections={m.sections}
          shuffleCount={counts.shuffle}
          noMirrorCount={counts.noMirror}
          onChange={(u) => m.setSettings((s) => ({ ...s, uniqueness: u }))}
          onTransitionsChange={(tr) => m.setSettings((s) => ({ ...s, transitions: tr }))}
        />
        <ErrorsDialog
          result={errorsFor}
          onClose={() => setErrorsFor(null)}
          onTroubleshoot={() => {
            const r = errorsFor;
            if (!r) return;
            const platform = globalThis.navigator?.platform || "unknown";
            void opener
              .openUrl(errorReportUrl(SUPPORT_EMAIL, r, platform, latest.current.ffmpegVersion || null))
              .catch((err) => console.warn("Couldn't open the mail:", err));
          }}
        />
        <FirstBatchDialog
          result={generation.status === "complete" && !errorsFor ? pendingFirstBatch : null}
          sourceClips={allClips(m.sections).length}
          lastRunSecs={generation.lastRunSecs}
          aspect={aspect}
          onKeep={continueRun}
          onShow={showResult}
        />
        <VideosWall
          open={wallOpen && !!result && result.records.length > 0}
          records={result?.records ?? []}
          more={moreCount > 0 ? { count: moreCount, onRender: continueRun } : null}
          uniqueness={lastRunUniqueness}
          aspect={aspect}
          onClose={() => setWallOpen(false)}
        />
      </>
    ),
  };
}
