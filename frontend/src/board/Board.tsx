// The board: section columns of clip cards with an "Add Section" tile, drag-and-drop
// sorting from the grips, the audio lane under the columns and the bottom bar.
import {
  closestCenter,
  DndContext,
  PointerSensor,
  useSensor,
  useSensors,
  type CollisionDetection,
  type DragEndEvent,
} from "@dnd-kit/core";
import {
  horizontalListSortingStrategy,
  SortableContext,
  useSortable,
  verticalListSortingStrategy,
} from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import * as DM from "@radix-ui/react-dropdown-menu";
import { Check, ChevronUp, Film, GripVertical, MoreHorizontal, Plus, Shuffle, Type } from "lucide-react";
import type { ReactNode } from "react";
import { thumbnailSrc } from "../project/thumbnails";
import { t, tn, useI18n } from "../i18n";
import { MenuItem } from "../projects/ProjectsScreen";
import { fileName } from "../project/derive";
import type { ProjectModel } from "../project/projectModel";
import type { Clip, Section, TextMode } from "../project/types";
import { InlineName } from "../ui/InlineName";
import { CaptionBadge } from "../captions/StylePanel";
import type { ClipStatus } from "../captions/queue";
import { levelClass } from "../levels/levels";
import { ClipSoundItems, SectionLevelChip, SectionSoundItems } from "../levels/SoundControls";
import { AudioLane } from "./AudioLane";
import { clipBadge, COLUMN_GAP, COLUMN_W, dropResult, emptyColumnHint, kindOfId, shortClipName, type DragKind } from "./cards";

import { LANE_LABEL_W } from "./AudioLane";
export { LANE_LABEL_W };

type DragData = { kind: DragKind };
const kindOf = (item: { id: string | number; data: { current?: unknown } }): DragKind =>
  (item.data.current as DragData | undefined)?.kind ?? kindOfId(String(item.id));

// Sections collide only with sections, clips only with clips.
const sameKind: CollisionDetection = (args) =>
  closestCenter({
    ...args,
    droppableContainers: args.droppableContainers.filter((c) => kindOf(c) === kindOf(args.active)),
  });

const GLOW = " border-primary ring-2 ring-primary/40 shadow-[0_0_14px_var(--primary)]";

export type BoardViewProps = {
  projectModel: ProjectModel;
  audioLaneOpen: boolean;
  toggleAudioLane: () => void;
  /** The transitions row's "Edit random list". */
  openUniqueness: () => void;
  bottomBar: ReactNode;
  /** A fixed column at the right of the sections (the demo shelf). */
  aside?: ReactNode;
  /** The overlay editor for a section (no clip id) or a clip; the buttons show once it exists. */
  onOpenOverlays?: (sectionId: string, clipId?: string) => void;
  /** "Preview and trim" of a clip; its thumbnail opens it once it exists. */
  onPreviewClip?: (sectionId: string, clipId: string) => void;
  /** Splitting a recording into this section; its links and menu item show once it exists. */
  onSplitRecording?: (sectionId: string) => void;
  /** The Audio track of a section, optionally with a sound selected. */
  onOpenAudio?: (sectionId: string, soundId?: string) => void;
  /** A clip's caption status for its badge, and the caption editor the badge opens. */
  captionStatus?: (clip: Clip) => ClipStatus;
  onOpenCaptions?: (sectionId: string, clipId: string) => void;
  /** Sections and clips the assistant just changed, drawn highlighted for a moment. */
  glow?: ReadonlySet<string>;
};

type Hooks = Pick<BoardViewProps, "onOpenOverlays" | "onPreviewClip" | "onSplitRecording" | "captionStatus" | "onOpenCaptions" | "glow">;

export function Board({
  projectModel: m,
  audioLaneOpen,
  toggleAudioLane,
  openUniqueness,
  bottomBar,
  aside,
  onOpenOverlays,
  onPreviewClip,
  onSplitRecording,
  onOpenAudio,
  captionStatus,
  onOpenCaptions,
  glow,
}: BoardViewProps) {
  const hooks: Hooks = { onOpenOverlays, onPreviewClip, onSplitRecording, captionStatus, onOpenCaptions, glow };
  useI18n();
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 8 } }));
  const onDragEnd = (e: DragEndEvent) => {
    const r = dropResult(m.sections, String(e.active.id), e.over ? String(e.over.id) : null, kindOf(e.active));
    if (r?.kind === "sections") m.reorderSections(r.sections);
    else if (r?.kind === "clips") m.reorderClips(r.sectionId, r.clips);
  };
  const laneShown = m.sections.length > 0;
  const indent = laneShown && audioLaneOpen ? LANE_LABEL_W + COLUMN_GAP : 0;
  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <div className="flex min-h-0 flex-1">
        <div className="mv-grid flex min-h-0 min-w-0 flex-1 flex-col overflow-auto p-4" data-testid="board">
          <DndContext sensors={sensors} collisionDetection={sameKind} onDragEnd={onDragEnd}>
            <div className="flex min-h-0 flex-1 items-stretch" style={{ gap: COLUMN_GAP, paddingLeft: indent }}>
              <SortableContext items={m.sections.map((s) => s.id)} strategy={horizontalListSortingStrategy}>
                {m.sections.map((s) => (
                  <SectionColumn key={s.id} section={s} model={m} hooks={hooks} />
                ))}
              </SortableContext>
              <button
                type="button"
                onClick={() => m.addSection()}
                className="flex w-[180px] shrink-0 flex-col items-center justify-center gap-1 rounded-lg border border-dashed border-border text-ink-3 hover:border-ink-4 hover:text-foreground"
                data-testid="add-section"
              >
                <Plus size={18} />
                <span className="text-sm">{t("section.add")}</span>
                <span className="text-[11px] text-ink-5">{t("section.structureHint")}</span>
              </button>
            </div>
          </DndContext>
          {laneShown && (
            <AudioLane
              sections={m.sections}
              settings={m.settings}
              open={audioLaneOpen}
              onToggle={toggleAudioLane}
              onExitChange={m.setSectionExit}
              onEveryExit={m.setEveryExit}
              onUseMine={() => m.setSettings((s) => ({ ...s, transitions: { ...s.transitions, mode: "same" } }))}
              onEditRandomList={openUniqueness}
              music={{ ops: m, videos: m.combinationCount }}
              onOpenAudio={onOpenAudio}
            />
          )}
        </div>
        {aside && <div className="flex min-h-0 shrink-0 py-4 pr-4">{aside}</div>}
      </div>
      {bottomBar}
    </div>
  );
}

function Grip({ listeners, attributes }: { listeners?: object; attributes?: object }) {
  return (
    <button
      type="button"
      title={t("common.dragToReorder")}
      aria-label={t("common.dragToReorder")}
      className="grid h-6 w-4 shrink-0 cursor-grab touch-none place-items-center text-ink-5 hover:text-ink-2"
      {...attributes}
      {...listeners}
    >
      <GripVertical size={13} />
    </button>
  );
}

function TextModeChooser({
  count,
  mode,
  none,
  onChange,
}: {
  count: number;
  mode: TextMode | undefined;
  none: string;
  onChange: (m: TextMode) => void;
}) {
  const shuffle = mode === "shuffle";
  return (
    <>
      <DM.Label className="px-2.5 pb-1 pt-1.5 text-[10px] uppercase tracking-wider text-ink-5">{t("clip.textVariants")}</DM.Label>
      {count === 0 ? (
        <div className="px-2.5 py-1 text-xs text-ink-4">{none}</div>
      ) : (
        <>
          <MenuItem onSelect={() => onChange("multiply")}>
            <span className={!shuffle ? "text-primary" : ""}>
              {t("clip.multiply")} ×{count}
            </span>
            {!shuffle && <Check size={12} />}
          </MenuItem>
          <MenuItem onSelect={() => onChange("shuffle")}>
            <span className={shuffle ? "text-primary" : ""}>{t("clip.shuffle")}</span>
            {shuffle && <Check size={12} />}
          </MenuItem>
        </>
      )}
    </>
  );
}

function Menu({ label, children, testId }: { label: string; children: ReactNode; testId?: string }) {
  return (
    <DM.Root modal={false}>
      <DM.Trigger asChild>
        <button
          type="button"
          title={label}
          aria-label={label}
          className="grid h-6 w-6 shrink-0 place-items-center rounded text-ink-4 hover:bg-muted hover:text-foreground"
          data-testid={testId}
        >
          <MoreHorizontal size={14} />
        </button>
      </DM.Trigger>
      <DM.Portal>
        <DM.Content align="end" sideOffset={4} className="z-50 min-w-56 rounded-md border border-border bg-popover p-1 text-sm shadow-xl">
          {children}
        </DM.Content>
      </DM.Portal>
    </DM.Root>
  );
}

function SectionName({ name, onRename }: { name: string; onRename: (n: string) => void }) {
  return (
    <InlineName
      name={name}
      label={t("section.rename")}
      onRename={onRename}
      buttonClassName="min-w-0 truncate rounded px-1 text-left text-sm font-medium hover:bg-muted"
      inputClassName="h-6 min-w-0 flex-1 rounded border border-ring bg-background px-1 text-sm focus:outline-none"
    />
  );
}

function OverlaysButton({ count, shuffle, title, onClick }: { count: number; shuffle: boolean; title: string; onClick?: () => void }) {
  const mark = (
    <>
      {shuffle ? <Shuffle size={10} /> : <Type size={10} />}
      {count > 0 && (shuffle ? count : `×${count}`)}
    </>
  );
  const cls = "flex h-6 items-center gap-0.5 rounded px-1 font-mono text-[10px] text-ink-4";
  if (!onClick)
    return count > 0 ? (
      <span className={cls} title={title}>
        {mark}
      </span>
    ) : null;
  return (
    <button type="button" title={title} aria-label={title} onClick={onClick} className={cls + " hover:bg-muted hover:text-foreground"}>
      {mark}
    </button>
  );
}

function SectionColumn({ section: s, model: m, hooks }: { section: Section; model: ProjectModel; hooks: Hooks }) {
  const { setNodeRef, attributes, listeners, transform, transition, isDragging } = useSortable({ id: s.id, data: { kind: "section" } satisfies DragData });
  const variants = s.text_variants?.length ?? 0;
  return (
    <section
      ref={setNodeRef}
      style={{ width: COLUMN_W, transform: CSS.Transform.toString(transform), transition, opacity: isDragging ? 0.5 : 1 }}
      className={"flex min-h-[240px] shrink-0 flex-col rounded-lg border bg-card" + (hooks.glow?.has(s.id) ? GLOW : " border-border")}
      data-testid="section-column"
      data-glow={hooks.glow?.has(s.id) || undefined}
      data-section-id={s.id}
    >
      <header className="flex h-10 items-center gap-1.5 border-b border-border px-2">
        <Grip listeners={listeners} attributes={attributes} />
        <SectionName name={s.name} onRename={(n) => m.renameSection(s.id, n)} />
        <span className="font-mono text-[10px] text-ink-5">{s.clips.length}</span>
        <OverlaysButton
          count={variants}
          shuffle={s.text_mode === "shuffle" && variants > 0}
          title={variants > 0 ? `${t("section.overlays")} · ${tn("section.overlaysCount", variants)}` : t("section.overlays")}
          onClick={hooks.onOpenOverlays && (() => hooks.onOpenOverlays!(s.id))}
        />
        <SectionLevelChip section={s} model={m} />
        <span className="ml-auto" />
        <Menu label={t("section.more")} testId="section-menu">
          <SectionSoundItems section={s} model={m} />
          <DM.Separator className="my-1 h-px bg-border" />
          <TextModeChooser
            count={variants}
            mode={s.text_mode}
            none={t("section.noVariants")}
            onChange={(mode) => m.setSectionTextMode(s.id, mode)}
          />
          <DM.Separator className="my-1 h-px bg-border" />
          {hooks.onOpenOverlays && <MenuItem onSelect={() => hooks.onOpenOverlays!(s.id)}>{t("section.overlays")}</MenuItem>}
          <MenuItem danger onSelect={() => m.removeSection(s.id)}>
            {t("section.remove")}
          </MenuItem>
        </Menu>
      </header>
      <div className="flex min-h-0 flex-1 flex-col gap-1.5 overflow-y-auto p-2">
        {s.clips.length === 0 ? (
          <div className="flex flex-1 flex-col items-center justify-center gap-1 rounded-md border border-dashed border-border p-4 text-center">
            <button type="button" className="text-sm text-primary hover:underline" onClick={() => void m.addClipsToSection(s.id)}>
              {t("section.emptyAdd")}
            </button>
            <p className="text-[11px] text-ink-4">{emptyColumnHint(s.name)}</p>
            {hooks.onSplitRecording && (
              <button type="button" className="text-[11px] text-ink-3 hover:underline" onClick={() => hooks.onSplitRecording!(s.id)}>
                {t("section.emptySplit")}
              </button>
            )}
          </div>
        ) : (
          <SortableContext items={s.clips.map((c) => c.id)} strategy={verticalListSortingStrategy}>
            {s.clips.map((c) => (
              <ClipCard key={c.id} clip={c} section={s} model={m} hooks={hooks} />
            ))}
          </SortableContext>
        )}
      </div>
      <footer className="flex border-t border-border p-2">
        <button
          type="button"
          onClick={() => void m.addClipsToSection(s.id)}
          className={
            "flex h-8 flex-1 items-center justify-center gap-1.5 border border-border text-xs text-ink-2 hover:bg-muted " +
            (hooks.onSplitRecording ? "rounded-l-md" : "rounded-md")
          }
          data-testid="add-clips"
        >
          <Plus size={13} />
          {t("section.addClips")}
        </button>
        {hooks.onSplitRecording && (
          <DM.Root modal={false}>
            <DM.Trigger asChild>
              <button
                type="button"
                title={t("section.addClipsMore")}
                aria-label={t("section.addClipsMore")}
                className="grid h-8 w-8 place-items-center rounded-r-md border border-l-0 border-border text-ink-3 hover:bg-muted"
              >
                <ChevronUp size={13} />
              </button>
            </DM.Trigger>
            <DM.Portal>
              <DM.Content side="top" align="end" sideOffset={4} className="z-50 min-w-56 rounded-md border border-border bg-popover p-1 text-sm shadow-xl">
                <MenuItem onSelect={() => void m.addClipsToSection(s.id)}>{t("section.addClipsItem")}</MenuItem>
                <MenuItem onSelect={() => hooks.onSplitRecording!(s.id)}>
                  <span className="flex flex-col">
                    {t("section.splitRecording")}
                    <span className="text-[11px] text-ink-4">{t("section.splitRecordingHint")}</span>
                  </span>
                </MenuItem>
              </DM.Content>
            </DM.Portal>
          </DM.Root>
        )}
      </footer>
    </section>
  );
}

function ClipCard({ clip: c, section: s, model: m, hooks }: { clip: Clip; section: Section; model: ProjectModel; hooks: Hooks }) {
  const { setNodeRef, attributes, listeners, transform, transition, isDragging } = useSortable({ id: c.id, data: { kind: "clip" } satisfies DragData });
  const badge = clipBadge(c);
  const variants = c.text_variants?.length ?? 0;
  const ownLevel = c.clip_volume ?? 100;
  const tracks = m.settings.audio_groups.flatMap((g) => g.tracks.map((track) => ({ track, group: g.name })));
  const pinValid = !!c.music_pin && tracks.some((x) => x.track === c.music_pin);
  const detail: ReactNode[] = [];
  if (c.info) {
    detail.push(`${c.info.width}x${c.info.height}`);
    if (c.no_mirror) detail.push(<span title={t("clip.noMirror")}>{t("clip.noMirrorMeta")}</span>);
    if (ownLevel !== 100)
      detail.push(
        <span className={levelClass(ownLevel)}>{ownLevel === 0 ? t("clip.mutedMeta") : `${ownLevel > 100 ? "↑" : ""}${ownLevel}%`}</span>,
      );
    if (pinValid) detail.push(t("clip.pinnedMeta"));
    detail.push(c.info.codec);
  }
  return (
    <div
      ref={setNodeRef}
      style={{ transform: CSS.Transform.toString(transform), transition, opacity: isDragging ? 0.5 : 1 }}
      className={"flex items-center gap-2 rounded-md border bg-background/60 p-1.5" + (hooks.glow?.has(c.id) ? GLOW : " border-border")}
      data-testid="clip-card"
      data-glow={hooks.glow?.has(c.id) || undefined}
      data-clip-id={c.id}
    >
      <Grip listeners={listeners} attributes={attributes} />
      <div
        className={"relative grid h-[37px] w-[66px] shrink-0 place-items-center overflow-hidden rounded bg-muted" + (hooks.onPreviewClip ? " cursor-pointer" : "")}
        title={hooks.onPreviewClip ? t("clip.preview") : undefined}
        onClick={hooks.onPreviewClip && (() => hooks.onPreviewClip!(s.id, c.id))}
      >
        {c.thumbnail ? (
          <img src={thumbnailSrc(c.thumbnail)} alt="" className="h-full w-full object-cover" draggable={false} />
        ) : (
          <Film size={14} className="text-ink-5" />
        )}
        {badge && (
          <span
            className={"absolute bottom-0.5 right-0.5 rounded bg-black/70 px-1 font-mono text-[9px] " + (badge.trimmed ? "text-primary" : "text-white")}
            data-testid="clip-length"
          >
            {badge.trimmed && "✂ "}
            {badge.text}
          </span>
        )}
      </div>
      <div className="min-w-0 flex-1">
        <div className="truncate text-xs" title={c.display_name}>
          {shortClipName(c.display_name)}
        </div>
        {/* The caption badge sits under the name, so that the name keeps the card's width. */}
        <div className="flex min-w-0 items-center gap-1.5">
          {hooks.captionStatus && (
            <CaptionBadge status={hooks.captionStatus(c)} onOpen={hooks.onOpenCaptions && (() => hooks.onOpenCaptions!(s.id, c.id))} />
          )}
          {detail.length > 0 && (
            <div className="min-w-0 truncate font-mono text-[10px] text-ink-4" data-testid="clip-detail">
              {detail.map((d, i) => (
                <span key={i}>
                  {i > 0 && " · "}
                  {d}
                </span>
              ))}
            </div>
          )}
        </div>
      </div>
      <OverlaysButton
        count={variants}
        shuffle={c.text_mode === "shuffle" && variants > 0}
        title={
          variants === 0
            ? t("clip.overlays")
            : `${t("clip.overlays")} · ${c.text_mode === "shuffle" ? tn("clip.overlaysShuffle", variants) : tn("clip.overlaysCount", variants)}`
        }
        onClick={hooks.onOpenOverlays && (() => hooks.onOpenOverlays!(s.id, c.id))}
      />
      <Menu label={t("clip.more")} testId="clip-menu">
        <TextModeChooser count={variants} mode={c.text_mode} none={t("clip.noVariants")} onChange={(mode) => m.setClipTextMode(c.id, mode)} />
        <DM.CheckboxItem
          checked={!!c.no_mirror}
          onCheckedChange={(on) => m.setClipNoMirror(c.id, on === true)}
          className="flex cursor-default select-none items-center gap-2 rounded px-2.5 py-1.5 text-ink-2 outline-none data-[highlighted]:bg-muted"
        >
          <span className="grid h-3.5 w-3.5 place-items-center rounded-sm border border-ink-5">
            <DM.ItemIndicator>
              <Check size={10} />
            </DM.ItemIndicator>
          </span>
          {t("clip.noMirror")}
        </DM.CheckboxItem>
        <DM.Separator className="my-1 h-px bg-border" />
        <ClipSoundItems clip={c} section={s} model={m} />
        {tracks.length > 0 && (
          <>
            <DM.Separator className="my-1 h-px bg-border" />
            <DM.Label className="px-2.5 pb-1 pt-1.5 text-[10px] uppercase tracking-wider text-ink-5">{t("clip.musicPin")}</DM.Label>
            <div className="max-h-[180px] overflow-y-auto">
              <MenuItem onSelect={() => m.setClipMusicPin(c.id, null)}>
                {t("clip.musicAuto")}
                {!pinValid && <Check size={12} />}
              </MenuItem>
              {tracks.map((x, i) => (
                <MenuItem key={i} onSelect={() => m.setClipMusicPin(c.id, x.track)}>
                  <span className="truncate">{fileName(x.track)}</span>
                  <span className="flex items-center gap-1 text-[10px] text-ink-5">
                    {x.group}
                    {c.music_pin === x.track && <Check size={12} />}
                  </span>
                </MenuItem>
              ))}
            </div>
          </>
        )}
        <DM.Separator className="my-1 h-px bg-border" />
        {hooks.onPreviewClip && <MenuItem onSelect={() => hooks.onPreviewClip!(s.id, c.id)}>{t("clip.preview")}</MenuItem>}
        <MenuItem danger onSelect={() => m.removeClip(s.id, c.id)}>
          {t("clip.remove")}
        </MenuItem>
      </Menu>
    </div>
  );
}
