// The full-window Text Overlays dialog: the variants of one clip or one section,
// their layers on a stage the shape of the output, and the selected layer's style.
import { AlignCenter, AlignLeft, AlignRight, ArrowLeft, Copy, Film, LayoutGrid, Plus, Trash2, Type } from "lucide-react";
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { t, tn } from "../i18n";
import { thumbnailSrc } from "../project/thumbnails";
import type { Clip, Section, SystemFontFamily, TextLayer, TextVariant } from "../project/types";
import { Button, ChoiceButton } from "../ui/Button";
import { Switch } from "../ui/Switch";
import { useSize } from "../ui/useSize";
import { FontPicker } from "./FontPicker";
import {
  OVERLAY_FAMILIES,
  SWATCHES,
  THUMB_HEIGHT,
  WEIGHTS,
  addRecentColor,
  dragPosition,
  duplicateVariant,
  firstLine,
  newTextLayer,
  newVariant,
  readRecentColors,
  stageSize,
  thumbnailBarTop,
  thumbnailWidth,
} from "./layers";
import { LayerView } from "./LayerView";

export type OverlaySubject = { kind: "clip"; clip: Clip } | { kind: "section"; section: Section };

export type OverlayDialogProps = {
  subject: OverlaySubject;
  width: number;
  height: number;
  scaleMode: "fit" | "cover";
  onChange: (variants: TextVariant[]) => void;
  onClose: () => void;
  onOpenCaptions?: () => void;
};

const RECENT_DELAY_MS = 700;

function owner(subject: OverlaySubject) {
  return subject.kind === "clip" ? subject.clip : subject.section;
}

function summary(subject: OverlaySubject): string {
  const o = owner(subject);
  const n = o.text_variants?.length ?? 0;
  if (n === 0) return subject.kind === "section" ? t("overlay.mathSectionNone") : t("overlay.mathClipNone");
  if (o.text_mode === "shuffle") return tn("overlay.mathShuffle", n);
  return subject.kind === "section" ? tn("overlay.mathSection", n) : tn("overlay.mathClip", n);
}

export function OverlayDialog({ subject, width, height, scaleMode, onChange, onClose, onOpenCaptions }: OverlayDialogProps) {
  const variants = owner(subject).text_variants ?? [];
  const [variantId, setVariantId] = useState<string | null>(variants[0]?.id ?? null);
  const [layerId, setLayerId] = useState<string | null>(variants[0]?.layers[0]?.id ?? null);
  const variant = variants.find((v) => v.id === variantId) ?? null;
  const layer = variant?.layers.find((l) => l.id === layerId) ?? null;

  // Every handler reads the latest list: a drag commits many steps between renders.
  const latest = useRef(variants);
  latest.current = variants;
  const commit = (next: TextVariant[]) => {
    latest.current = next;
    onChange(next);
  };
  const editLayer = (vid: string, lid: string, fields: Partial<TextLayer>) =>
    commit(latest.current.map((v) => (v.id !== vid ? v : { ...v, layers: v.layers.map((l) => (l.id === lid ? { ...l, ...fields } : l)) })));

  const choose = (v: TextVariant | null) => {
    setVariantId(v?.id ?? null);
    setLayerId(v?.layers[0]?.id ?? null);
  };
  const addVariant = () => {
    const v = newVariant(variants.length + 1);
    commit([...variants, v]);
    choose(v);
  };
  const copyVariant = (v: TextVariant) => {
    const c = duplicateVariant(v, variants.length + 1);
    commit([...variants, c]);
    choose(c);
  };
  const deleteVariant = (v: TextVariant) => {
    const i = variants.indexOf(v);
    const rest = variants.filter((x) => x !== v);
    commit(rest);
    if (v.id === variantId) choose(rest[Math.min(i, rest.length - 1)] ?? null);
  };
  const addLayer = () => {
    if (!variant) return;
    const l = newTextLayer(t("overlay.newLayerText"), { y: 60, size: 56, weight: 500 });
    commit(variants.map((v) => (v.id === variant.id ? { ...v, layers: [...v.layers, l] } : v)));
    setLayerId(l.id);
  };
  const deleteLayer = (l: TextLayer) => {
    if (!variant) return;
    commit(variants.map((v) => (v.id === variant.id ? { ...v, layers: v.layers.filter((x) => x.id !== l.id) } : v)));
    if (l.id === layerId) setLayerId(null);
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // A popover or menu over the dialog closes first, and takes the Escape for itself.
      if (e.key === "Escape" && !e.defaultPrevented) onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  const title = subject.kind === "section" ? t("overlay.titleSection") : t("overlay.title");
  const name = subject.kind === "section" ? subject.section.name : subject.clip.display_name;

  return (
    <div role="dialog" aria-modal="true" aria-label={title} data-testid="overlay-dialog" className="fixed inset-0 z-40 flex flex-col bg-background">
      <header className="flex items-center gap-4 border-b border-border px-4 py-3">
        <Button variant="ghost" size="sm" onClick={onClose}>
          <ArrowLeft size={14} />
          {t("common.back")}
        </Button>
        <div className="min-w-0 flex-1">
          <div className="text-[11px] font-medium uppercase tracking-wider text-primary">{title}</div>
          <div className="flex items-baseline gap-3">
            <h2 className="truncate text-base font-semibold">{name}</h2>
            <span data-testid="overlay-summary" className="truncate text-xs text-ink-3">
              {summary(subject)}
            </span>
          </div>
        </div>
        {subject.kind === "clip" && (
          <div role="tablist" className="flex rounded-md border border-border p-0.5 text-xs">
            <button type="button" role="tab" aria-selected="true" className="rounded bg-muted px-3 py-1 text-foreground">
              {t("overlay.title")}
            </button>
            <button
              type="button"
              role="tab"
              aria-selected="false"
              disabled={!onOpenCaptions}
              onClick={onOpenCaptions}
              className="rounded px-3 py-1 text-ink-3 hover:text-foreground disabled:opacity-40"
            >
              {t("captions.switch")}
            </button>
          </div>
        )}
        <Button variant="primary" size="sm" onClick={onClose}>
          {t("common.done")}
        </Button>
      </header>
      <div className="flex min-h-0 flex-1">
        <StageArea
          subject={subject}
          width={width}
          height={height}
          scaleMode={scaleMode}
          variant={variant}
          selected={layerId}
          onSelect={setLayerId}
          onMove={(lid, pos) => variant && editLayer(variant.id, lid, pos)}
        />
        <aside className="w-[340px] shrink-0 overflow-y-auto border-l border-border bg-card p-4 text-sm">
          <VariantList
            subject={subject}
            variants={variants}
            selected={variantId}
            width={width}
            height={height}
            onChoose={choose}
            onDuplicate={copyVariant}
            onDelete={deleteVariant}
            onAdd={addVariant}
          />
          {variant && (
            <LayerList variant={variant} selected={layerId} onSelect={setLayerId} onAdd={addLayer} onDelete={deleteLayer} />
          )}
          {variant && layer ? (
            <LayerEditor layer={layer} onEdit={(fields) => editLayer(variant.id, layer.id, fields)} />
          ) : (
            <EmptyHelp subject={subject} hasVariants={variants.length > 0} />
          )}
        </aside>
      </div>
    </div>
  );
}

// ---------------------------------------------------------------- stage

function StageArea(props: {
  subject: OverlaySubject;
  width: number;
  height: number;
  scaleMode: "fit" | "cover";
  variant: TextVariant | null;
  selected: string | null;
  onSelect: (id: string | null) => void;
  onMove: (layerId: string, pos: { x: number; y: number }) => void;
}) {
  const { subject, width: W, height: H, scaleMode, variant, selected, onSelect, onMove } = props;
  const [area, space] = useSize<HTMLDivElement>({ windowResize: true });
  const stage = stageSize(space.width, space.height, W, H);
  const drag = useRef<{ id: string; x: number; y: number; cx: number; cy: number; pointer: number } | null>(null);

  const press = (e: ReactPointerEvent, l: TextLayer) => {
    e.stopPropagation();
    onSelect(l.id);
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    drag.current = { id: l.id, x: l.x, y: l.y, cx: e.clientX, cy: e.clientY, pointer: e.pointerId };
  };
  const move = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d || d.pointer !== e.pointerId) return;
    onMove(d.id, dragPosition(d, e.clientX - d.cx, e.clientY - d.cy, stage));
  };
  const release = () => {
    drag.current = null;
  };

  const thumb = subject.kind === "clip" ? subject.clip.thumbnail : undefined;
  return (
    <div ref={area} className="flex min-w-0 flex-1 flex-col items-center justify-center bg-canvas">
      <div
        data-testid="overlay-stage"
        onPointerDown={() => onSelect(null)}
        className="relative overflow-hidden rounded-md bg-black shadow-2xl"
        style={{ width: stage.width, height: stage.height }}
      >
        {subject.kind === "section" ? (
          <div
            className="absolute inset-0 flex flex-col items-center justify-center gap-2 text-xs text-ink-4"
            style={{
              backgroundImage:
                "linear-gradient(rgba(255,255,255,0.05) 1px, transparent 1px), linear-gradient(90deg, rgba(255,255,255,0.05) 1px, transparent 1px)",
              backgroundSize: "24px 24px",
            }}
          >
            <LayoutGrid size={22} />
            {t("overlay.sectionStage")}
          </div>
        ) : thumb ? (
          <img
            src={thumbnailSrc(thumb)}
            alt=""
            draggable={false}
            className={`absolute inset-0 h-full w-full ${scaleMode === "cover" ? "object-cover" : "object-contain"}`}
          />
        ) : (
          <div className="absolute inset-0 grid place-items-center text-ink-5">
            <Film size={28} />
          </div>
        )}
        {variant?.layers.map((l) => (
          <LayerView
            key={l.id}
            layer={l}
            stage={stage}
            selected={l.id === selected}
            onPointerDown={(e) => press(e, l)}
            onPointerMove={move}
            onPointerUp={release}
            onPointerCancel={release}
          />
        ))}
      </div>
      <p className="mt-3 text-xs text-ink-4">
        {W} × {H} · {t("overlay.dragHint")}
      </p>
    </div>
  );
}

// ---------------------------------------------------------------- side panel

function Heading({ children, extra }: { children: string; extra?: React.ReactNode }) {
  return (
    <div className="mb-2 mt-5 flex items-center justify-between first:mt-0">
      <h3 className="text-[11px] font-semibold uppercase tracking-wider text-ink-3">{children}</h3>
      {extra}
    </div>
  );
}

function Thumbnail({ variant, width, height }: { variant: TextVariant | null; width: number; height: number }) {
  return (
    <div
      className="relative shrink-0 overflow-hidden rounded bg-black/60 ring-1 ring-border"
      style={{ width: thumbnailWidth(width, height), height: THUMB_HEIGHT }}
    >
      {variant === null ? (
        <span className="absolute inset-0 grid place-items-center text-[9px] font-semibold text-ink-4">RAW</span>
      ) : (
        variant.layers.slice(0, 3).map((l) => (
          <span
            key={l.id}
            className="absolute left-[12%] right-[12%] h-[3px] rounded-full"
            style={{ top: `${thumbnailBarTop(l.y)}%`, background: l.color, opacity: l.opacity / 100 }}
          />
        ))
      )}
    </div>
  );
}

function VariantList(props: {
  subject: OverlaySubject;
  variants: TextVariant[];
  selected: string | null;
  width: number;
  height: number;
  onChoose: (v: TextVariant) => void;
  onDuplicate: (v: TextVariant) => void;
  onDelete: (v: TextVariant) => void;
  onAdd: () => void;
}) {
  const { subject, variants, selected, width, height } = props;
  const count = Math.max(1, variants.length);
  return (
    <section>
      <Heading
        extra={
          <span className="text-xs text-ink-4">
            {subject.kind === "section" ? t("overlay.perClip", { count }) : tn("overlay.renders", count)}
          </span>
        }
      >
        {t("overlay.variants")}
      </Heading>
      {variants.length === 0 && (
        <div className="flex items-center gap-3 rounded-md border border-dashed border-border p-2">
          <Thumbnail variant={null} width={width} height={height} />
          <div>
            <div className="text-sm">{t("overlay.noneYet")}</div>
            <div className="text-xs text-ink-4">
              {subject.kind === "section" ? t("overlay.sectionUntouched") : t("overlay.clipUntouched")}
            </div>
          </div>
        </div>
      )}
      <ul className="flex flex-col gap-1.5">
        {variants.map((v) => {
          const head = v.layers[0] ? firstLine(v.layers[0].text) : "";
          return (
            <SelectableRow
              key={v.id}
              testId="overlay-variant"
              selected={v.id === selected}
              onChoose={() => props.onChoose(v)}
              className="flex cursor-pointer items-center gap-3 rounded-md border p-2"
              selectedClass="border-primary bg-primary/10"
              idleClass="border-border hover:bg-muted"
            >
              <Thumbnail variant={v} width={width} height={height} />
              <div className="min-w-0 flex-1">
                <div className="truncate text-sm font-medium">{v.name}</div>
                <div className="truncate text-xs text-ink-4">
                  {tn("overlay.layerCount", v.layers.length)} · {head || t("overlay.empty")}
                </div>
              </div>
              <IconButton label={t("overlay.duplicateVariant")} onClick={() => props.onDuplicate(v)}>
                <Copy size={13} />
              </IconButton>
              <IconButton label={t("overlay.deleteVariant")} onClick={() => props.onDelete(v)}>
                <Trash2 size={13} />
              </IconButton>
            </SelectableRow>
          );
        })}
      </ul>
      <Button variant="outline" size="sm" className="mt-2 w-full" onClick={props.onAdd}>
        <Plus size={13} />
        {t("overlay.addVariant")}
      </Button>
    </section>
  );
}

/** A list row chosen by a click, or by Enter or Space while it has the focus. */
function SelectableRow(props: {
  testId: string;
  selected: boolean;
  onChoose: () => void;
  className: string;
  selectedClass: string;
  idleClass: string;
  children: React.ReactNode;
}) {
  const { selected, onChoose } = props;
  return (
    <li
      data-testid={props.testId}
      aria-selected={selected}
      tabIndex={0}
      onClick={() => onChoose()}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        onChoose();
      }}
      className={props.className + " " + (selected ? props.selectedClass : props.idleClass)}
    >
      {props.children}
    </li>
  );
}

function IconButton({ label, onClick, children }: { label: string; onClick: () => void; children: React.ReactNode }) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      onClick={(e) => {
        e.stopPropagation();
        onClick();
      }}
      className="grid h-7 w-7 shrink-0 place-items-center rounded text-ink-3 hover:bg-muted hover:text-foreground"
    >
      {children}
    </button>
  );
}

function LayerList(props: {
  variant: TextVariant;
  selected: string | null;
  onSelect: (id: string) => void;
  onAdd: () => void;
  onDelete: (l: TextLayer) => void;
}) {
  const { variant, selected } = props;
  return (
    <section>
      <Heading
        extra={
          <Button variant="ghost" size="sm" onClick={props.onAdd}>
            <Plus size={13} />
            {t("overlay.addLayer")}
          </Button>
        }
      >
        {t("overlay.layers")}
      </Heading>
      {variant.layers.length === 0 && <p className="text-xs text-ink-4">{t("overlay.noLayers")}</p>}
      <ul className="flex flex-col gap-1">
        {variant.layers.map((l) => (
          <SelectableRow
            key={l.id}
            testId="overlay-layer-row"
            selected={l.id === selected}
            onChoose={() => props.onSelect(l.id)}
            className="flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5"
            selectedClass="bg-primary/10 text-foreground"
            idleClass="text-ink-2 hover:bg-muted"
          >
            <Type size={13} className="shrink-0 text-ink-4" />
            <span className="min-w-0 flex-1 truncate">{firstLine(l.text) || t("overlay.emptyLayer")}</span>
            <IconButton label={t("overlay.deleteLayer")} onClick={() => props.onDelete(l)}>
              <Trash2 size={13} />
            </IconButton>
          </SelectableRow>
        ))}
      </ul>
    </section>
  );
}

function Slider(props: { label: string; unit: string; value: number; min: number; max: number; step: number; onChange: (v: number) => void }) {
  return (
    <label className="mb-2 flex items-center gap-3 text-xs text-ink-2">
      <span className="w-24 shrink-0">{props.label}</span>
      <input
        type="range"
        aria-label={props.label}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onChange={(e) => props.onChange(Number(e.target.value))}
        className="min-w-0 flex-1 accent-primary"
      />
      <span className="w-12 shrink-0 text-right tabular-nums text-ink-3">
        {props.value}
        {props.unit}
      </span>
    </label>
  );
}

function LayerEditor({ layer, onEdit }: { layer: TextLayer; onEdit: (fields: Partial<TextLayer>) => void }) {
  const [recent, setRecent] = useState(readRecentColors);
  const pending = useRef<{ timer: ReturnType<typeof setTimeout>; color: string } | null>(null);
  // A colour still waiting when the layer is deselected is kept at once.
  useEffect(
    () => () => {
      if (!pending.current) return;
      clearTimeout(pending.current.timer);
      addRecentColor(pending.current.color);
      pending.current = null;
    },
    [],
  );
  const custom = (value: string) => {
    const c = value.toUpperCase();
    onEdit({ color: c });
    if (pending.current) clearTimeout(pending.current.timer);
    pending.current = {
      color: c,
      timer: setTimeout(() => {
        pending.current = null;
        setRecent(addRecentColor(c));
      }, RECENT_DELAY_MS),
    };
  };
  const pickFont = (f: SystemFontFamily) => onEdit({ font: "system", system_font: f });
  const aligns = [
    ["left", t("overlay.alignLeft"), AlignLeft],
    ["center", t("overlay.alignCenter"), AlignCenter],
    ["right", t("overlay.alignRight"), AlignRight],
  ] as const;

  return (
    <section data-testid="layer-editor">
      <Heading>{t("overlay.text")}</Heading>
      <textarea
        rows={2}
        value={layer.text}
        aria-label={t("overlay.text")}
        placeholder={t("overlay.textPlaceholder")}
        onChange={(e) => onEdit({ text: e.target.value })}
        className="w-full resize-y rounded-md border border-input bg-background px-2 py-1.5 text-sm"
      />
      <Heading>{t("overlay.font")}</Heading>
      <div className="mb-2 grid grid-cols-4 gap-1">
        {OVERLAY_FAMILIES.map((f) => (
          <ChoiceButton
            key={f.id}
            selected={layer.font === f.id}
            onClick={() => onEdit({ font: f.id, system_font: null })}
            style={{ fontFamily: f.css }}
            className="px-1"
          >
            {f.label}
          </ChoiceButton>
        ))}
      </div>
      <FontPicker value={layer.font === "system" ? layer.system_font : null} onPick={pickFont} />
      <div className="mt-2 grid grid-cols-3 gap-1">
        {WEIGHTS.map((w) => (
          <ChoiceButton key={w.weight} selected={layer.weight === w.weight} onClick={() => onEdit({ weight: w.weight })} style={{ fontWeight: w.weight }}>
            {t(w.key)}
          </ChoiceButton>
        ))}
      </div>
      <div className="mt-2 flex gap-1">
        {aligns.map(([a, label, Icon]) => (
          <ChoiceButton key={a} selected={layer.align === a} aria-label={label} title={label} onClick={() => onEdit({ align: a })} className="flex-1">
            <Icon size={14} className="mx-auto" />
          </ChoiceButton>
        ))}
      </div>
      <Heading>{t("overlay.sizeSpacing")}</Heading>
      <Slider label={t("overlay.size")} unit="px" value={layer.size} min={24} max={220} step={2} onChange={(size) => onEdit({ size })} />
      <Slider label={t("overlay.rotation")} unit="°" value={layer.rotation} min={-45} max={45} step={1} onChange={(rotation) => onEdit({ rotation })} />
      <Slider label={t("overlay.opacity")} unit="%" value={layer.opacity} min={10} max={100} step={1} onChange={(opacity) => onEdit({ opacity })} />
      <Slider label={t("overlay.tracking")} unit="px" value={layer.tracking} min={-8} max={20} step={1} onChange={(tracking) => onEdit({ tracking })} />
      <Heading extra={<span className="font-mono text-xs text-ink-3">{layer.color.toUpperCase()}</span>}>{t("overlay.fill")}</Heading>
      <div className="flex flex-wrap items-center gap-1.5">
        {SWATCHES.map((c) => (
          <Swatch key={c} color={c} selected={layer.color.toUpperCase() === c} onClick={() => onEdit({ color: c })} />
        ))}
        <label title={t("overlay.customColor")} className="relative h-6 w-6 cursor-pointer overflow-hidden rounded-full ring-1 ring-border">
          <input
            type="color"
            aria-label={t("overlay.customColor")}
            value={/^#[0-9a-fA-F]{6}$/.test(layer.color) ? layer.color.toLowerCase() : "#ffffff"}
            onChange={(e) => custom(e.target.value)}
            className="absolute -inset-2 h-10 w-10 cursor-pointer"
          />
        </label>
      </div>
      {recent.length > 0 && (
        <div className="mt-2 flex items-center gap-1.5">
          <span className="mr-1 text-xs text-ink-4">{t("overlay.recent")}</span>
          {recent.map((c) => (
            <Swatch key={c} color={c} selected={layer.color.toUpperCase() === c} onClick={() => onEdit({ color: c })} />
          ))}
        </div>
      )}
      <Heading>{t("overlay.effects")}</Heading>
      <Effect label={t("overlay.shadow")} note={layer.box ? t("overlay.shadowNote") : null} checked={layer.shadow && !layer.box} disabled={layer.box} onChange={(shadow) => onEdit({ shadow })} />
      <Effect label={t("overlay.stroke")} note={layer.box ? t("overlay.strokeNote") : null} checked={layer.stroke && !layer.box} disabled={layer.box} onChange={(stroke) => onEdit({ stroke })} />
      <Effect label={t("overlay.box")} note={null} checked={layer.box} disabled={false} onChange={(box) => onEdit({ box })} />
    </section>
  );
}

function Swatch({ color, selected, onClick }: { color: string; selected: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-label={color}
      title={color}
      aria-pressed={selected}
      onClick={onClick}
      className={"h-6 w-6 rounded-full ring-1 " + (selected ? "ring-2 ring-primary ring-offset-1 ring-offset-card" : "ring-border")}
      style={{ background: color }}
    />
  );
}

function Effect(props: { label: string; note: string | null; checked: boolean; disabled: boolean; onChange: (v: boolean) => void }) {
  return (
    <div className={"mb-2 flex items-center justify-between gap-3 text-xs " + (props.disabled ? "text-ink-5" : "text-ink-2")}>
      <span>
        {props.label}
        {props.note && <span className="text-ink-5"> · {props.note}</span>}
      </span>
      <fieldset disabled={props.disabled} className={props.disabled ? "pointer-events-none opacity-40" : ""}>
        <Switch checked={props.checked} onChange={props.onChange} label={props.label} />
      </fieldset>
    </div>
  );
}

function EmptyHelp({ subject, hasVariants }: { subject: OverlaySubject; hasVariants: boolean }) {
  const [title, body] = hasVariants
    ? [t("overlay.noLayerSelected"), t("overlay.pickLayer")]
    : [t("overlay.noVariants"), subject.kind === "section" ? t("overlay.sectionEmptyHelp") : t("overlay.clipEmptyHelp")];
  return (
    <div data-testid="overlay-help" className="mt-6 rounded-md border border-dashed border-border p-4 text-center">
      <div className="text-sm font-medium">{title}</div>
      <p className="mt-1 whitespace-pre-line text-xs text-ink-4">{body}</p>
    </div>
  );
}
