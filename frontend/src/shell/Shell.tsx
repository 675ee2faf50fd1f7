// The root of the front end: the three screens, the start-up sequence, the
// hooks everything works through, the hosted dialogs, and the links to the native
// side (commands, events, window blur, shortcuts, menu).
import { X } from "lucide-react";
import { ActivityPill } from "../agent/ActivityPill";
import { useAgentBridge } from "../agent/useAgentBridge";
import { windowPictures } from "../overlay/pictures";
import { AgentButton, AgentPanel } from "../agent/AgentPanel";
import { useEffect, useRef, useState } from "react";
import { createAutosave, useAutosave } from "../autosave/autosave";
import { Board } from "../board/Board";
import { useCaptionsInWindow } from "../captions/host";
import { useEditorRun } from "../generation/run";
import { t, useI18n } from "../i18n";
import { dialog, errorText, invoke, listenWhile, opener } from "../platform";
import { OverlayDialog } from "../overlay/OverlayDialog";
import { ProjectsScreen } from "../projects/ProjectsScreen";
import {
  effectiveClipLevel,
  fileName,
  hasOwnClips as hasOwnClipsOf,
  isDemoContent as isDemoContentOf,
} from "../project/derive";
import { createProjectModel, projectFileFilter, useProjectModel } from "../project/projectModel";
import { SettingsDialog } from "../settings/SettingsDialog";
import { TooltipProvider } from "../ui/Tooltip";
import { HelpDialog, LeaveDialog, SaveAlert } from "./dialogs";
import { createOnboardingFlags, useOnboardingFlags } from "./onboarding";
import type { RunControls } from "./seams";
import { formula, TopBar } from "./TopBar";
import { buildDemoProject } from "../demo/content";
import { DemoShelf, REVIEW_PAGE, ReviewPrompt } from "../demo/DemoShelf";
import { runMarks } from "../demo/marks";
import { useDemoShelf } from "../demo/shelf";
import { canGenerate } from "../generation/BottomBar";
import type { CompletePayload } from "../generation/records";
import { NotificationBanner, NotificationDialog, useNotificationFeed } from "../updates/notices";
import { UpdatePill } from "../updates/UpdatePill";
import { useSelfUpdater } from "../updates/updater";
import { ClipPreview } from "../preview/ClipPreview";
import { useSplitRecording } from "../split/SplitHost";
import { AudioTrack } from "../sounds/AudioTrack";

export type Screen = "loading" | "projects" | "board";

export const AUDIO_LANE_KEY = "montavo.audioLane";

function readAudioLane(): boolean {
  try {
    return globalThis.localStorage?.getItem(AUDIO_LANE_KEY) !== "closed";
  } catch {
    return true;
  }
}

export default function Shell() {
  return (
    <TooltipProvider delayDuration={300}>
      <ShellRoot />
    </TooltipProvider>
  );
}

/** An error box with the failure's text; a box that cannot be shown is let go. */
function showError(key: "projects.openFailed" | "projects.exportFailed" | "projects.demoFailed", err: unknown): Promise<void> {
  return dialog.message(t(key, { error: errorText(err) }), { kind: "error" }).catch(() => {});
}

/** The clip preview of the clip being previewed, rebuilt for each clip; it closes when the clip goes. */
function PreviewHost({
  model: m,
  at,
  onClose,
  onOpenOverlays,
}: {
  model: ReturnType<typeof useProjectModel>;
  at: { sectionId: string; clipId: string };
  onClose: () => void;
  onOpenOverlays: () => void;
}) {
  const section = m.sections.find((s) => s.id === at.sectionId);
  const clip = section?.clips.find((c) => c.id === at.clipId);
  useEffect(() => {
    if (!clip) onClose();
  }, [clip, onClose]);
  if (!section || !clip) return null;
  return (
    <ClipPreview
      key={clip.id}
      clip={clip}
      uniqueness={m.settings.uniqueness}
      width={m.settings.target_width}
      height={m.settings.target_height}
      scaleMode={m.settings.scale_mode}
      level={effectiveClipLevel(section, clip)}
      noMirror={!!clip.no_mirror}
      onSaveTrim={(start, end) => m.updateClipTrim(clip.id, start, end)}
      onNoMirror={(on) => m.setClipNoMirror(clip.id, on)}
      onOpenOverlays={onOpenOverlays}
      onClose={onClose}
    />
  );
}

function ShellRoot() {
  useI18n(); // the whole interface re-renders when the language changes
  const [modelCore] = useState(createProjectModel);
  const projectModel = useProjectModel(modelCore);
  const [autosaveCore] = useState(() => createAutosave(modelCore));
  // An unmounted shell saves nothing more.
  useEffect(() => {
    autosaveCore.start();
    return () => autosaveCore.dispose();
  }, [autosaveCore]);
  const autosave = useAutosave(autosaveCore);
  const [flagsCore] = useState(() => createOnboardingFlags());
  const onboarding = useOnboardingFlags(flagsCore);

  const [screen, setScreen] = useState<Screen>("loading");
  const [demoOpen, setDemoOpen] = useState(false);
  const [ffmpegVersion, setFfmpegVersion] = useState("");
  const [demoDir, setDemoDir] = useState<string | null>(null);
  const [tempOutputDir, setTempOutputDir] = useState<string | null>(null);
  const [audioLaneOpen, setAudioLaneOpen] = useState(readAudioLane);
  const [previewing, setPreviewing] = useState<{ sectionId: string; clipId: string } | null>(null);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [agentOpen, setAgentOpen] = useState(false);
  const [helpOpen, setHelpOpen] = useState(false);
  const [leaveOpen, setLeaveOpen] = useState(false);
  const [overlaysFor, setOverlaysFor] = useState<{ sectionId: string; clipId?: string } | null>(null);
  const [audioAt, setAudioAt] = useState<{ sectionId: string; soundId?: string } | null>(null);
  const captions = useCaptionsInWindow(projectModel, {
    openOverlays: (sectionId, clipId) => setOverlaysFor({ sectionId, clipId }),
    openAudioTrack: (sectionId) => setAudioAt({ sectionId }),
  });
  const [reviewOpen, setReviewOpen] = useState(false);

  // Marks after a run, and the review prompt after a large enough own run.
  const runFinished = (r: CompletePayload) => {
    const { sections } = modelCore.getState();
    const marks = runMarks(r, demoDir, isDemoContentOf(sections, demoDir), flagsCore.reviewDue());
    if (marks.demoGenerated) void flagsCore.markDemoGenerated();
    if (marks.ownGenerated) void flagsCore.markOwnGenerated();
    if (marks.askReview) setReviewOpen(true);
  };
  const editorRun = useEditorRun({
    captionsPending: projectModel.settings.captions.enabled ? captions.queue.pending : 0,
    modelCore,
    projectModel,
    saveNow: () => autosaveCore.saveNow(),
    demoDir,
    tempOutputDir,
    ffmpegVersion,
    onRunFinished: runFinished,
    openSettings: () => setSettingsOpen(true),
  });
  const run: RunControls = editorRun.controls;
  const split = useSplitRecording(projectModel);
  const updates = useSelfUpdater({ busy: run.running, beforeRestart: () => autosaveCore.rememberForRestart() });
  const notices = useNotificationFeed();

  const resetRun = () => {
    setOverlaysFor(null);
    captions.closeEditor();
    run.reset();
  };

  const openProject = async (id: string): Promise<boolean> => {
    try {
      await autosaveCore.open(id);
    } catch (err) {
      await showError("projects.openFailed", err);
      await autosaveCore.refresh();
      return false;
    }
    setDemoOpen(false);
    resetRun();
    setScreen("board");
    return true;
  };

  // The assistant's tools open and create projects without the dialogs of the
  // user's own flows: a failure goes back to the assistant as the call's error.
  const agent = useAgentBridge({
    ready: screen !== "loading",
    screen,
    demoOpen,
    projectId: autosave.current?.id ?? null,
    generating: editorRun.generation.status === "generating",
    projectFile: modelCore.projectFile,
    applyProjectFile: (doc) => void modelCore.applyProjectFile(doc),
    model: modelCore,
    library: {
      ...autosave,
      refresh: autosaveCore.refresh,
      saveNow: autosaveCore.saveNow,
      rename: autosaveCore.rename,
      duplicate: autosaveCore.duplicate,
      importFiles: autosaveCore.importFiles,
    },
    generation: { ...editorRun.generation, cancel: () => invoke("cancel_generation").then(() => {}) },
    captionsPending: captions.queue.pending,
    captionsReady: captions.queue.ready,
    askCaptionModel: captions.askModel,
    statusOf: captions.statusOf,
    pictures: windowPictures,
    tempOutputDir,
    isDemoContent: isDemoContentOf(projectModel.sections, demoDir),
    openProject: async (id) => {
      await autosaveCore.open(id);
      setDemoOpen(false);
      resetRun();
      setScreen("board");
    },
    newProject: async () => {
      resetRun();
      await autosaveCore.create(modelCore.getState().settings.captions.model);
      setDemoOpen(false);
      void flagsCore.markOwnProjectStarted();
      setScreen("board");
    },
    startRender: editorRun.startRender,
  });

  const newProject = async () => {
    resetRun();
    await autosaveCore.create(modelCore.getState().settings.captions.model);
    setDemoOpen(false);
    void flagsCore.markOwnProjectStarted();
    setScreen("board");
  };

  const importFiles = async (paths: string[]) => {
    const { added, failed } = await autosaveCore.importFiles(paths);
    for (const f of failed) {
      await dialog
        .message(t("projects.importFailedBody"), {
          title: t("projects.importFailedTitle", { name: fileName(f.path) }),
          kind: "error",
        })
        .catch(() => {});
    }
    if (paths.length === 1 && added.length === 1) await openProject(added[0].id);
  };

  const openFromFile = async () => {
    const chosen = await dialog.open({ multiple: false, filters: projectFileFilter() }).catch((err) => {
      console.warn("Open dialog failed:", err);
      return null;
    });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (path) await importFiles([path]);
  };

  const exportProject = async () => {
    await autosaveCore.saveNow(true);
    try {
      await modelCore.exportProject();
    } catch (err) {
      await showError("projects.exportFailed", err);
    }
  };

  const exportEntry = async (id: string) => {
    try {
      await autosaveCore.exportEntry(id);
    } catch (err) {
      await showError("projects.exportFailed", err);
    }
  };

  const backToProjects = async () => {
    if (!autosaveCore.getState().current) {
      await autosaveCore.detach();
    } else if (!(await autosaveCore.close())) {
      setLeaveOpen(true);
      return;
    }
    setLeaveOpen(false);
    setDemoOpen(false);
    resetRun();
    setScreen("projects");
    await autosaveCore.refresh();
  };

  const leaveAnyway = () => {
    autosaveCore.discard();
    setLeaveOpen(false);
    resetRun();
    setScreen("projects");
  };

  // Handlers installed once read the latest screen and actions through this.
  const latest = useRef({ screen, exportProject, openFromFile, run });
  latest.current = { screen, exportProject, openFromFile, run };

  // Start-up: the mount calls fire together; the library waits for the onboarding state.
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void flagsCore.load();
    captions.queue.start();
    notices.start();
    invoke<string>("get_ffmpeg_version").then(setFfmpegVersion, (err) =>
      console.warn("Couldn't ask for the ffmpeg version:", err),
    );
    invoke<string>("get_demo_dir").then(setDemoDir, () => {});
    invoke<string>("get_temp_output_dir").then(setTempOutputDir, () => {});
    updates.start();
  }, [flagsCore, notices, updates]);

  useEffect(() => {
    const stopClose = listenWhile("app-close-requested", async () => {
      await autosaveCore.saveNow().catch(() => false);
      await invoke("finish_close").catch(() => {});
    });
    const onBlur = () => void autosaveCore.saveNow();
    window.addEventListener("blur", onBlur);
    const stopMenu = listenWhile<string>("menu-command", (cmd) => {
      const l = latest.current;
      if (l.screen !== "board") return;
      if (cmd === "export_project") void l.exportProject();
      else if (cmd === "export_csv") void l.run.exportCsvBeforeRender?.();
    });
    const onKey = (e: KeyboardEvent) => {
      if (!(e.metaKey || e.ctrlKey) || e.altKey) return;
      const l = latest.current;
      const key = e.key.toLowerCase();
      if (key === "s" && l.screen === "board") {
        e.preventDefault();
        if (e.shiftKey) void l.exportProject();
        else void autosaveCore.saveNow(true);
      } else if (key === "o" && !e.shiftKey && l.screen !== "loading") {
        e.preventDefault();
        void l.openFromFile();
      }
    };
    window.addEventListener("keydown", onKey);
    return () => {
      stopClose();
      window.removeEventListener("blur", onBlur);
      stopMenu();
      window.removeEventListener("keydown", onKey);
    };
  }, [autosaveCore]);

  const initDone = useRef(false);
  useEffect(() => {
    if (!onboarding.loaded || initDone.current) return;
    initDone.current = true;
    void (async () => {
      const { reopen } = await autosaveCore.init();
      if (reopen) {
        try {
          await autosaveCore.open(reopen);
          setScreen("board");
          return;
        } catch (err) {
          console.warn("Couldn't reopen the project from before the restart:", err);
        }
      }
      setScreen("projects");
    })();
  }, [onboarding.loaded, autosaveCore]);

  // The demo turns into the user's own project once their own clips arrive.
  const ownClips = hasOwnClipsOf(projectModel.sections, demoDir);
  useEffect(() => {
    if (!demoOpen || autosave.current || !ownClips) return;
    setDemoOpen(false);
    const name = autosaveCore.adopt();
    if (name) modelCore.setProjectName(name);
    void flagsCore.markOwnProjectStarted();
  }, [demoOpen, autosave.current, ownClips, autosaveCore, modelCore, flagsCore]);

  // The open project is set aside first; a demo that cannot be built brings it back.
  const openDemo = async () => {
    await autosaveCore.saveNow();
    const before = autosaveCore.getState().current;
    await autosaveCore.detach();
    resetRun();
    try {
      const demo = await buildDemoProject(modelCore.getState().settings);
      modelCore.setSections(demo.sections);
      modelCore.setProjectName(demo.name);
      modelCore.setSettings(demo.settings);
    } catch (err) {
      console.warn("Failed to load demo project:", err);
      await showError("projects.demoFailed", err);
      if (before?.written) {
        autosaveCore.reattach(before);
      } else {
        setDemoOpen(false);
        setScreen("projects");
        await autosaveCore.refresh();
      }
      return;
    }
    void flagsCore.change({ demo_loaded: true, own_project_started: false });
    setDemoOpen(true);
    setScreen("board");
  };

  const gettingStarted = () => {
    setHelpOpen(false);
    void flagsCore.setTourHidden(false);
    const ownLibraryProject =
      screen === "board" &&
      !!autosave.current &&
      !isDemoContentOf(projectModel.sections, demoDir) &&
      !onboarding.state.own_generated;
    if (!ownLibraryProject) void openDemo();
  };

  const shelf = useDemoShelf(projectModel, captions.turnOn);

  const sendReview = async () => {
    await opener.openUrl(REVIEW_PAGE).catch((err) => console.warn("Failed to open review page:", err));
    setReviewOpen(false);
    void flagsCore.markReviewSent();
  };
  const laterReview = () => {
    setReviewOpen(false);
    void flagsCore.snoozeReview();
  };

  const toggleAudioLane = () =>
    setAudioLaneOpen((open) => {
      try {
        globalThis.localStorage?.setItem(AUDIO_LANE_KEY, open ? "closed" : "open");
      } catch {
        // Stays as toggled for this page life.
      }
      return !open;
    });

  const name = projectModel.projectName;

  return (
    <div className="flex h-screen flex-col bg-background text-foreground">
      {screen === "projects" && (
        <ProjectsScreen
          entries={autosave.entries}
          onOpen={(id) => void openProject(id)}
          onNew={() => void newProject()}
          onOpenFile={() => void openFromFile()}
          onImport={(paths) => void importFiles(paths)}
          onRename={autosaveCore.rename}
          onDuplicate={autosaveCore.duplicate}
          onExport={(id) => void exportEntry(id)}
          onDelete={autosaveCore.remove}
          onHelp={() => setHelpOpen(true)}
          banner={<NotificationBanner notice={notices.banner} onDismiss={notices.dismiss} />}
          agentButton={<AgentButton open={agentOpen} onOpenChange={setAgentOpen} />}
        />
      )}
      {screen === "board" && (
        <>
          <TopBar
            projectModel={projectModel}
            autosave={autosave}
            running={run.running}
            ffmpegVersion={ffmpegVersion}
            onBack={() => void backToProjects()}
            onOpenSettings={() => setSettingsOpen(true)}
            onExportProject={() => void exportProject()}
            onExportCsv={run.exportCsvBeforeRender}
            onEvenOut={() =>
              void modelCore.evenOutSections(null).catch((err) => console.warn("Couldn't even out the clips:", err))
            }
            onHelp={() => setHelpOpen(true)}
            extras={
              <>
                {captions.toolbar}
                {editorRun.topBarExtras}
              </>
            }
            agent={
              <>
                <ActivityPill activity={agent.activity} onOpenSettings={() => setAgentOpen(true)} />
                <AgentButton open={agentOpen} onOpenChange={setAgentOpen} />
              </>
            }
          />
          {captions.strip}
          {autosave.restored && (
            <div className="flex items-center gap-3 border-b border-border bg-primary/10 px-4 py-2 text-xs text-ink-2">
              <span className="flex-1">{t("save.restored")}</span>
              <button
                type="button"
                aria-label={t("common.dismiss")}
                title={t("common.dismiss")}
                onClick={autosaveCore.dismissRestored}
                className="grid h-6 w-6 place-items-center rounded text-ink-3 hover:bg-muted hover:text-foreground"
              >
                <X size={13} />
              </button>
            </div>
          )}
          <NotificationBanner notice={notices.banner} onDismiss={notices.dismiss} />
          {previewing && (
            <PreviewHost
              model={projectModel}
              at={previewing}
              onClose={() => setPreviewing(null)}
              onOpenOverlays={() => {
                setPreviewing(null);
                setOverlaysFor(previewing);
              }}
            />
          )}
          <Board
            projectModel={projectModel}
            onPreviewClip={(sectionId, clipId) => setPreviewing({ sectionId, clipId })}
            onSplitRecording={(sectionId) => void split.start(sectionId)}
            onOpenAudio={(sectionId, soundId) => setAudioAt({ sectionId, soundId })}
            audioLaneOpen={audioLaneOpen}
            toggleAudioLane={toggleAudioLane}
            openUniqueness={editorRun.openUniqueness}
            bottomBar={editorRun.bottomBar}
            aside={
              demoOpen && (
                <DemoShelf
                  cards={shelf.cards}
                  busy={shelf.busy}
                  onAdd={(id) => void shelf.apply(id)}
                  count={projectModel.combinationCount}
                  formula={formula(projectModel)}
                  unique={projectModel.settings.uniqueness.enabled}
                  onGenerate={editorRun.generate}
                  canGenerate={canGenerate(
                    projectModel.combinationCount,
                    projectModel.settings,
                    projectModel.settings.captions.enabled ? captions.queue.pending : 0,
                  )}
                  running={run.running}
                  onSkip={() => void newProject()}
                />
              )
            }
            onOpenOverlays={(sectionId, clipId) => setOverlaysFor({ sectionId, clipId })}
            captionStatus={captions.statusOf}
            onOpenCaptions={captions.openEditor}
            glow={agent.glow}
          />
          {editorRun.dialogs}
          {split.view}
          {audioAt && projectModel.sections.some((s) => s.id === audioAt.sectionId) && (
            <AudioTrack
              model={projectModel}
              sectionId={audioAt.sectionId}
              soundId={audioAt.soundId ?? null}
              projectId={autosave.current?.id ?? null}
              captions={{
                enabled: projectModel.settings.captions.enabled,
                modelReady: captions.queue.ready,
                takeStatus: captions.queue.takeStatus,
                retranscribeTake: captions.queue.retranscribeTake,
              }}
              onClose={() => setAudioAt(null)}
            />
          )}
          {captions.dialogs}
          <OverlaysHost
            target={overlaysFor}
            projectModel={projectModel}
            onClose={() => setOverlaysFor(null)}
            onOpenCaptions={(sectionId, clipId) => {
              setOverlaysFor(null);
              captions.openEditor(sectionId, clipId);
            }}
          />
        </>
      )}

      <SettingsDialog
        open={settingsOpen && screen === "board"}
        onOpenChange={setSettingsOpen}
        settings={projectModel.settings}
        sections={projectModel.sections}
        onChange={modelCore.setSettings}
        agentPanel={<AgentPanel />}
      />
      <HelpDialog
        open={helpOpen}
        onOpenChange={setHelpOpen}
        onGettingStarted={gettingStarted}
        onOpenUrl={(url) => void opener.openUrl(url).catch((err) => console.warn("Couldn't open the link:", err))}
      />
      <ReviewPrompt open={reviewOpen} onSend={() => void sendReview()} onLater={laterReview} />
      <UpdatePill updater={updates} />
      <NotificationDialog
        notice={
          !run.running &&
          !reviewOpen &&
          !settingsOpen &&
          !editorRun.dialogOpen &&
          !previewing &&
          !overlaysFor &&
          !captions.editorOpen &&
          !(demoOpen && !onboarding.state.demo_generated)
            ? notices.modal
            : null
        }
        onDismiss={notices.dismiss}
      />
      <SaveAlert
        open={autosave.saveAlertOpen && !leaveOpen && screen === "board"}
        name={name}
        error={autosave.lastError}
        onKeepTrying={autosaveCore.dismissAlert}
        onExport={() => {
          autosaveCore.dismissAlert();
          void exportProject();
        }}
      />
      <LeaveDialog
        open={leaveOpen}
        name={name}
        onLeave={leaveAnyway}
        onExport={() => void exportProject()}
        onStay={() => setLeaveOpen(false)}
      />
    </div>
  );
}

/** The overlay dialog of the clip or section it was opened for, while that still exists. */
function OverlaysHost({
  target,
  projectModel,
  onClose,
  onOpenCaptions,
}: {
  target: { sectionId: string; clipId?: string } | null;
  projectModel: ReturnType<typeof useProjectModel>;
  onClose: () => void;
  onOpenCaptions: (sectionId: string, clipId: string) => void;
}) {
  if (!target) return null;
  const section = projectModel.sections.find((s) => s.id === target.sectionId);
  const clip = target.clipId ? section?.clips.find((c) => c.id === target.clipId) : undefined;
  if (!section || (target.clipId && !clip)) return null;
  const { target_width: width, target_height: height, scale_mode: scaleMode } = projectModel.settings;
  return (
    <OverlayDialog
      key={`${target.sectionId}/${target.clipId ?? ""}`}
      subject={clip ? { kind: "clip", clip } : { kind: "section", section }}
      width={width}
      height={height}
      scaleMode={scaleMode}
      onChange={(variants) =>
        clip ? projectModel.updateClipVariants(clip.id, variants) : projectModel.updateSectionVariants(section.id, variants)
      }
      onClose={onClose}
      onOpenCaptions={clip && (() => onOpenCaptions(section.id, clip.id))}
    />
  );
}
