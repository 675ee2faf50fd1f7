// The lane's Music row: a bar per music group across the sections it covers, moved
// and stretched by dragging, and "+ music" in every section no group covers.
import * as RP from "@radix-ui/react-popover";
import { useRef, useState } from "react";
import { t } from "../i18n";
import { musicSpans, type MusicSpan } from "../plan/plan";
import type { AudioGroup, Section } from "../project/types";
import { COLUMN_GAP, COLUMN_W } from "../board/cards";
import { GroupEditor } from "./GroupEditor";
import {
  columnAt,
  dragSpan,
  groupColour,
  groupForSection,
  overlapsOthers,
  spanEnds,
  spanText,
  trackSummary,
  type DragKind,
} from "./groups";
import type { MusicOps } from "./ops";

const PITCH = COLUMN_W + COLUMN_GAP;

export function MusicRow({
  sections,
  groups,
  videos,
  ops,
}: {
  sections: Section[];
  groups: AudioGroup[];
  /** Planned videos, for the editor's track shares. */
  videos: number;
  ops: MusicOps;
}) {
  const rowRef = useRef<HTMLDivElement>(null);
  const [openId, setOpenId] = useState<string | null>(null);
  const [draggingId, setDraggingId] = useState<string | null>(null);
  const spans = musicSpans(groups, sections);
  const latest = useRef({ spans, sections });
  latest.current = { spans, sections };
  const n = sections.length;

  const covered = new Set<number>();
  for (const s of spans) for (let i = s.first; i <= s.last; i++) covered.add(i);

  const startDrag = (e: React.PointerEvent, span: MusicSpan, kind: DragKind) => {
    if (e.button !== 0 || !rowRef.current) return;
    e.preventDefault();
    e.stopPropagation();
    const id = span.group.id;
    const left = () => rowRef.current?.getBoundingClientRect().left ?? 0;
    const startColumn = columnAt(e.clientX, left(), n);
    const began = { first: span.first, last: span.last, column: startColumn };
    let moved = false;
    setDraggingId(id);
    const move = (ev: PointerEvent) => {
      const { spans: now, sections: secs } = latest.current;
      const column = columnAt(ev.clientX, left(), secs.length);
      if (column !== startColumn) moved = true;
      const current = now.find((s) => s.group.id === id);
      if (!current) return;
      const next = dragSpan(kind, column, began, current, secs.length);
      if (next.first === current.first && next.last === current.last) return;
      // A step onto another group's sections is refused; the bar stays.
      if (overlapsOthers(now, id, next)) return;
      ops.updateAudioGroup(id, spanEnds(secs, next));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setDraggingId(null);
      if (kind === "bar" && !moved) setOpenId(id);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const addAt = (sectionId: string) => {
    const g = groupForSection(groups, sectionId);
    ops.setAudioGroups((gs) => [...gs, g]);
    setOpenId(g.id);
  };

  return (
    <div
      ref={rowRef}
      className="relative h-[52px] shrink-0"
      style={{ width: n * PITCH - COLUMN_GAP }}
      data-testid="music-row"
    >
      {sections.map((s, i) =>
        covered.has(i) ? null : (
          <button
            key={s.id}
            type="button"
            title={t("audio.addHereTitle", { section: s.name })}
            onClick={() => addAt(s.id)}
            className="absolute top-0 flex h-full items-center justify-center rounded-md border border-dashed border-border text-xs text-ink-4 hover:border-ink-4 hover:text-foreground"
            style={{ left: i * PITCH, width: COLUMN_W }}
            data-testid="add-music"
          >
            {t("audio.addHere")}
          </button>
        ),
      )}
      {spans.map((span) => (
        <GroupBar
          key={span.group.id}
          span={span}
          sections={sections}
          open={openId === span.group.id}
          dragging={draggingId === span.group.id}
          onOpenChange={(o) => setOpenId(o ? span.group.id : null)}
          onDrag={startDrag}
          videos={videos}
          ops={ops}
        />
      ))}
    </div>
  );
}

function GroupBar({
  span,
  sections,
  open,
  dragging,
  onOpenChange,
  onDrag,
  videos,
  ops,
}: {
  span: MusicSpan;
  sections: Section[];
  open: boolean;
  dragging: boolean;
  onOpenChange: (open: boolean) => void;
  onDrag: (e: React.PointerEvent, span: MusicSpan, kind: DragKind) => void;
  videos: number;
  ops: MusicOps;
}) {
  const g = span.group;
  const colour = groupColour(span.index);
  const summary = trackSummary(g);
  const strong = open || dragging;
  const handle = (kind: "start" | "end") => (
    <span
      title={kind === "start" ? t("audio.dragStart") : t("audio.dragEnd")}
      onPointerDown={(e) => onDrag(e, span, kind)}
      className={"absolute inset-y-0 w-[9px] cursor-ew-resize " + (kind === "start" ? "left-0" : "right-0")}
      data-testid={kind === "start" ? "music-start" : "music-end"}
    />
  );
  return (
    <RP.Root open={open} onOpenChange={onOpenChange}>
      <RP.Anchor asChild>
        <div
          className={"absolute top-0 h-full select-none rounded-md " + (summary === null ? "border border-dashed" : "border")}
          style={{
            left: span.first * PITCH,
            width: (span.last - span.first + 1) * PITCH - COLUMN_GAP,
            borderColor: strong ? colour : colour + "66",
            background: colour + "1f",
          }}
          data-testid="music-bar"
          data-group-id={g.id}
        >
          <div
            title={t("audio.barTitle")}
            onPointerDown={(e) => onDrag(e, span, "bar")}
            className="flex h-full cursor-grab flex-col justify-center px-3 text-[11px] leading-tight"
          >
            <span className="flex items-center gap-1.5 truncate font-medium" style={{ color: colour }}>
              {g.name}
              <span className="font-normal text-ink-4">{spanText(sections, span)}</span>
            </span>
            <span className={"truncate " + (summary === null ? "text-warm" : "text-ink-3")}>
              {summary ?? t("audio.noTracks")}
            </span>
          </div>
          {handle("start")}
          {handle("end")}
        </div>
      </RP.Anchor>
      <RP.Portal>
        <RP.Content
          side="top"
          align="start"
          sideOffset={6}
          collisionPadding={8}
          className="z-50 max-h-[640px] w-[360px] overflow-y-auto rounded-lg border border-border bg-popover p-3 text-xs shadow-xl"
          onOpenAutoFocus={(e) => e.preventDefault()}
          data-testid="group-editor"
        >
          <GroupEditor
            group={g}
            colour={colour}
            span={spanText(sections, span)}
            videos={videos}
            ops={ops}
            onClose={() => onOpenChange(false)}
          />
        </RP.Content>
      </RP.Portal>
    </RP.Root>
  );
}
