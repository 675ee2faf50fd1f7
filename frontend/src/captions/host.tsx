// Captions in the main window: the queue, the toolbar switch with its style panel,
// the status strip, the speech-model dialog and the caption editor of a clip.
import { useState, type ComponentProps, type ReactNode } from "react";
import { t } from "../i18n";
import type { ProjectModel } from "../project/projectModel";
import type { Clip } from "../project/types";
import { Modal } from "../ui/Dialog";
import { CaptionEditor } from "./CaptionEditor";
import { useCaptionQueue, type CaptionQueue, type ClipStatus } from "./queue";
import { CaptionStrip, CaptionsToolbar, ModelDialogBody, StylePanel } from "./StylePanel";

export type CaptionsInWindow = {
  queue: CaptionQueue;
  toolbar: ReactNode;
  strip: ReactNode;
  dialogs: ReactNode;
  statusOf: (clip: Clip) => ClipStatus;
  /** Opens the speech-model dialog (the assistant asks the user through it). */
  askModel: () => void;
  openEditor: (sectionId: string, clipId: string) => void;
  closeEditor: () => void;
  /** The caption editor of a clip is open. */
  editorOpen: boolean;
  /** Captions on when the speech model is ready, else the speech-model dialog (the demo shelf's card). */
  turnOn: () => void;
};

export function useCaptionsInWindow(
  m: ProjectModel,
  links: { openOverlays: (sectionId: string, clipId: string) => void; openAudioTrack?: (sectionId: string) => void },
): CaptionsInWindow {
  const style = m.settings.captions;
  const queue = useCaptionQueue(m.sections, style, m.patchClip, m.patchSound);
  const [modelOpen, setModelOpen] = useState(false);
  const [editing, setEditing] = useState<{ sectionId: string; clipId: string } | null>(null);
  const clipCount = m.sections.reduce((n, s) => n + s.clips.length, 0);

  const toggle = (on: boolean) => {
    if (!on) m.setCaptionSettings((s) => ({ ...s, enabled: false }));
    else if (queue.ready) m.setCaptionSettings((s) => ({ ...s, enabled: true }));
    else setModelOpen(true);
  };
  const use = (model: typeof style.model) => m.setCaptionSettings((s) => ({ ...s, model, enabled: true }));
  const { target_width: width, target_height: height, scale_mode: scaleMode } = m.settings;

  // The style panel of the toolbar, and the same panel inside the caption editor
  // with that clip's words over its picture.
  const stylePanel = (more: Pick<ComponentProps<typeof StylePanel>, "words" | "thumbnail"> = {}) => (
    <StylePanel
      style={style}
      onChange={m.setCaptionSettings}
      sections={m.sections}
      width={width}
      height={height}
      scaleMode={scaleMode}
      onToggle={toggle}
      onOpenModel={() => setModelOpen(true)}
      {...more}
    />
  );
  const panel = stylePanel();

  const section = editing ? m.sections.find((s) => s.id === editing.sectionId) : undefined;
  const clipIndex = section ? section.clips.findIndex((c) => c.id === editing!.clipId) : -1;
  const clip = section && clipIndex >= 0 ? section.clips[clipIndex] : undefined;

  return {
    queue,
    statusOf: queue.statusOf,
    askModel: () => setModelOpen(true),
    openEditor: (sectionId, clipId) => setEditing({ sectionId, clipId }),
    turnOn: () => toggle(true),
    closeEditor: () => setEditing(null),
    editorOpen: !!clip,
    toolbar: (
      <CaptionsToolbar
        style={style}
        busy={(style.enabled && queue.pending > 0 && queue.ready) || queue.download !== null}
        panel={panel}
        onToggle={toggle}
      />
    ),
    strip: <CaptionStrip queue={queue} style={style} />,
    dialogs: (
      <>
        <Modal open={modelOpen} onOpenChange={setModelOpen} title={t("captions.modelTitle")} description={t("captions.modelBody")}>
          <ModelDialogBody queue={queue} style={style} clipCount={clipCount} onUse={use} onClose={() => setModelOpen(false)} />
        </Modal>
        {section && clip && (
          <CaptionEditor
            key={clip.id}
            clip={clip}
            section={section}
            clipNumber={clipIndex + 1}
            clipTotal={section.clips.length}
            style={style}
            onStyleChange={m.setCaptionSettings}
            status={queue.statusOf(clip)}
            width={width}
            height={height}
            scaleMode={scaleMode}
            stylePanel={(words, thumbnail) => stylePanel({ words, thumbnail })}
            onCaptions={(captions) => m.patchClip(clip.id, { captions })}
            onCaptionSource={(source) => m.patchClip(clip.id, { caption_source: source })}
            onRetranscribe={() => queue.retranscribe(clip.id)}
            onTurnOn={() => toggle(true)}
            onOpenModel={() => setModelOpen(true)}
            onOpenOverlays={() => {
              setEditing(null);
              links.openOverlays(section.id, clip.id);
            }}
            onOpenAudioTrack={
              links.openAudioTrack &&
              (() => {
                setEditing(null);
                links.openAudioTrack!(section.id);
              })
            }
            onClose={() => setEditing(null)}
          />
        )}
      </>
    ),
  };
}
