// The root of the front end: the three screens, the start-up sequence, the
// hooks everything works through, the hosted dialogs, and the links to the native
// side (commands, events, window blur, shortcuts, menu).
import { X } from "lucide-react";
import { ActivityPill, NO_AGENT_ACTIVITY } from "../agent/ActivityPill";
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
import { useOnboarding } from "./onboarding";
import type { RunControls } from "./seams";
import { TopBar } from "./TopBar";
import { ClipPreview } from "../preview/ClipPreview";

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
function showError(key: "projects.openFailed" | "projects.exportFailed", err: unknown): Promise<void> {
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
  const autosave = useAutosave(autosaveCore);
  const onboarding = useOnboarding();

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
  const captions = useCaptionsInWindow(projectModel, { openOverlays: (sectionId, clipId) => setOverlaysFor({ sectionId, clipId }) });
  const editorRun = useEditorRun({
    captionsPending: projectModel.settings.captions.enabled ? captions.queue.pending : 0,
    modelCore,
    projectModel,
    saveNow: () => autosaveCore.saveNow(),
    demoDir,
    tempOutputDir,
    ffmpegVersion,
    markOnboarding: onboarding.mark,
    openSettings: () => setSettingsOpen(true),
  });
  const run: RunControls = editorRun.controls;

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

  const newProject = async () => {
    resetRun();
    await autosaveCore.create(modelCore.getState().settings.captions.model);
    setDemoOpen(false);
    void onboarding.mark({ own_project_started: true });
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
    void onboarding.load();
    captions.queue.start();
    invoke<string>("get_ffmpeg_version").then(setFfmpegVersion, (err) =>
      console.warn("Couldn't ask for the ffmpeg version:", err),
    );
    invoke<string>("get_demo_dir").then(setDemoDir, () => {});
    invoke<string>("get_temp_output_dir").then(setTempOutputDir, () => {});
  }, [onboarding]);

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
    void onboarding.mark({ own_project_started: true });
  }, [demoOpen, autosave.current, ownClips, autosaveCore, modelCore, onboarding]);

  const gettingStarted = () => {
    setHelpOpen(false);
    void onboarding.mark({ tour_hidden: false });
    const ownLibraryProject =
      screen === "board" &&
      !!autosave.current &&
      !isDemoContentOf(projectModel.sections, demoDir) &&
      !onboarding.state.own_generated;
    if (!ownLibraryProject) console.info("The guided demo isn't part of this build yet.");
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
                <ActivityPill activity={NO_AGENT_ACTIVITY} onOpenSettings={() => setAgentOpen(true)} />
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
            audioLaneOpen={audioLaneOpen}
            toggleAudioLane={toggleAudioLane}
            openUniqueness={editorRun.openUniqueness}
            bottomBar={editorRun.bottomBar}
            onOpenOverlays={(sectionId, clipId) => setOverlaysFor({ sectionId, clipId })}
            captionStatus={captions.statusOf}
            onOpenCaptions={captions.openEditor}
          />
          {editorRun.dialogs}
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
