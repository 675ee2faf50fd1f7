// Output settings of the open project, and the application's language. Every
// control writes the whole settings object with one key changed, at once.
import { Folder, ImagePlus, X } from "lucide-react";
import { useEffect, useState, type ReactNode } from "react";
import { LOCALES, useI18n } from "../i18n";
import { convertFileSrc, dialog, invoke } from "../platform";
import { fileName } from "../project/derive";
import type { Section, Settings } from "../project/types";
import { Button, ChoiceButton } from "../ui/Button";
import { Modal } from "../ui/Dialog";
import { Switch } from "../ui/Switch";
import { Tip } from "../ui/Tooltip";
import { RESOLUTION_PRESETS, hasMismatchedClips, readDimension, shortFileName } from "./fields";

export type EncoderInfo = { id: string; label: string; hardware: boolean };

export const IMAGE_EXTENSIONS = ["jpg", "jpeg", "png", "webp", "bmp"];

export function SettingsDialog({
  open,
  onOpenChange,
  settings,
  sections,
  onChange,
  agentPanel,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  settings: Settings;
  sections: Section[];
  onChange: (settings: Settings) => void;
  /** The "AI agent" group: the Agent Mode panel, filled in by its own feature. */
  agentPanel?: ReactNode;
}) {
  const { t, locale, setLocale } = useI18n();
  const [encoder, setEncoder] = useState<EncoderInfo | null>(null);

  useEffect(() => {
    if (!open || encoder) return;
    let live = true;
    invoke<EncoderInfo>("get_video_encoder").then(
      (e) => live && setEncoder(e),
      (err) => console.warn("Encoder detection failed:", err),
    );
    return () => {
      live = false;
    };
  }, [open, encoder]);

  const put = <K extends keyof Settings>(key: K, value: Settings[K]) => onChange({ ...settings, [key]: value });

  const chooseFolder = async () => {
    const dir = await dialog.open({ directory: true, multiple: false }).catch((err) => {
      console.warn("Folder dialog failed:", err);
      return null;
    });
    if (typeof dir === "string") put("output_dir", dir);
  };
  const chooseImage = async () => {
    const file = await dialog
      .open({ multiple: false, filters: [{ name: t("settings.imageFilter"), extensions: IMAGE_EXTENSIONS }] })
      .catch((err) => {
        console.warn("Image dialog failed:", err);
        return null;
      });
    if (typeof file === "string") put("thumbnail_path", file);
  };

  const pattern = settings.naming_pattern ?? "";
  const patternValid = pattern.includes("{index}");
  const hardware = settings.hardware_acceleration ?? true;
  const thumbName = settings.thumbnail_path ? fileName(settings.thumbnail_path) : "";

  return (
    <Modal
      open={open}
      onOpenChange={onOpenChange}
      title={t("settings.title")}
      width="max-w-xl"
      className="flex max-h-[86vh] flex-col"
      actions={
        <Button variant="primary" onClick={() => onOpenChange(false)}>
          {t("common.done")}
        </Button>
      }
    >
      <div className="-mx-5 mt-4 flex-1 space-y-6 overflow-y-auto px-5">
        <Group label={t("settings.outputDir")}>
          <div className="flex gap-2">
            <Tip content={settings.output_dir}>
              <div
                className={
                  "flex h-9 flex-1 items-center truncate rounded-md border border-input bg-background px-3 font-mono text-xs " +
                  (settings.output_dir ? "text-ink-2" : "text-ink-5")
                }
              >
                {settings.output_dir || t("settings.selectOutputDir")}
              </div>
            </Tip>
            <Button
              variant="outline"
              title={t("settings.chooseFolder")}
              aria-label={t("settings.chooseFolder")}
              onClick={() => void chooseFolder()}
            >
              <Folder size={15} />
            </Button>
          </div>
        </Group>

        <Group label={t("settings.thumbnail")} hint={t("settings.thumbnailHint")}>
          {settings.thumbnail_path ? (
            <div className="flex items-start gap-3">
              <div className="relative aspect-video w-40 overflow-hidden rounded-md border border-border bg-black">
                <img
                  src={convertFileSrc(settings.thumbnail_path)}
                  alt={t("settings.thumbnailAlt")}
                  className="h-full w-full object-cover"
                />
                <button
                  type="button"
                  title={t("settings.removeThumbnail")}
                  aria-label={t("settings.removeThumbnail")}
                  onClick={() => put("thumbnail_path", null)}
                  className="absolute right-1 top-1 grid h-5 w-5 place-items-center rounded-full bg-black/70 text-ink-2 hover:text-foreground"
                >
                  <X size={12} />
                </button>
              </div>
              <div className="min-w-0 text-xs">
                <p className="font-mono text-ink-2" title={thumbName}>
                  {shortFileName(thumbName)}
                </p>
                <button type="button" className="mt-1 text-primary hover:underline" onClick={() => void chooseImage()}>
                  {t("settings.changeImage")}
                </button>
              </div>
            </div>
          ) : (
            <button
              type="button"
              onClick={() => void chooseImage()}
              className="flex h-16 w-full items-center justify-center gap-2 rounded-md border border-dashed border-white/15 text-sm text-ink-3 hover:border-white/25 hover:text-foreground"
            >
              <ImagePlus size={16} />
              {t("settings.selectThumbnail")}
            </button>
          )}
        </Group>

        <Group label={t("settings.music")}>
          <p className="text-xs text-ink-4">{t("settings.musicMoved")}</p>
        </Group>
        <Group label={t("settings.transitions")}>
          <p className="text-xs text-ink-4">{t("settings.transitionsMoved")}</p>
        </Group>

        <Group label={t("settings.naming")}>
          <div className="flex gap-2">
            <ChoiceButton selected={settings.naming_mode !== "named"} onClick={() => put("naming_mode", "template")}>
              {t("settings.namingTemplate")}
            </ChoiceButton>
            <ChoiceButton selected={settings.naming_mode === "named"} onClick={() => put("naming_mode", "named")}>
              {t("settings.namingNamed")}
            </ChoiceButton>
          </div>
          {settings.naming_mode === "named" ? (
            <>
              <div className="mt-3 rounded-md border border-border bg-background px-3 py-2 font-mono text-xs text-ink-2">
                Hook-ClipA-Variant2_Body-ClipB_CTA-ClipC.mp4
              </div>
              <p className="mt-2 text-xs text-ink-4">{t("settings.namingNamedHint")}</p>
            </>
          ) : (
            <>
              <input
                value={pattern}
                onChange={(e) => put("naming_pattern", e.target.value)}
                placeholder="video_{index}.mp4"
                aria-label={t("settings.naming")}
                aria-invalid={!patternValid}
                className={
                  "mt-3 h-9 w-full rounded-md border bg-background px-3 font-mono text-xs focus:outline-none focus:ring-2 " +
                  (patternValid ? "border-input focus:ring-ring" : "border-destructive focus:ring-destructive")
                }
              />
              {!patternValid && <p className="mt-1.5 text-xs text-destructive">{t("settings.namingInvalid")}</p>}
              <p className="mt-2 text-xs text-ink-4">{t("settings.namingTemplateHint")}</p>
            </>
          )}
        </Group>

        <Group label={t("settings.resolution")}>
          <div className="grid grid-cols-2 gap-2">
            {RESOLUTION_PRESETS.map((p) => {
              const label = p.label === "square" ? t("settings.resolutionSquare") : p.label;
              return (
                <ChoiceButton
                  key={p.label}
                  selected={settings.target_width === p.width && settings.target_height === p.height}
                  onClick={() => onChange({ ...settings, target_width: p.width, target_height: p.height })}
                >
                  {`${label} (${p.width}x${p.height})`}
                </ChoiceButton>
              );
            })}
          </div>
          <div className="mt-3 flex items-center gap-2">
            <DimensionField
              label="width"
              value={settings.target_width}
              fallback={1920}
              onValue={(v) => put("target_width", v)}
            />
            <span className="text-ink-4">x</span>
            <DimensionField
              label="height"
              value={settings.target_height}
              fallback={1080}
              onValue={(v) => put("target_height", v)}
            />
          </div>
          {hasMismatchedClips(sections, settings) && (
            <div className="mt-3 rounded-md border border-primary/40 bg-primary/5 p-3">
              <p className="mv-eyebrow">{t("settings.scaleMode")}</p>
              <div className="mt-2 flex gap-2">
                <ChoiceButton selected={settings.scale_mode !== "cover"} onClick={() => put("scale_mode", "fit")}>
                  {t("settings.scaleFit")}
                </ChoiceButton>
                <ChoiceButton selected={settings.scale_mode === "cover"} onClick={() => put("scale_mode", "cover")}>
                  {t("settings.scaleCover")}
                </ChoiceButton>
              </div>
              <p className="mt-2 text-xs text-ink-4">{t("settings.scaleHint")}</p>
            </div>
          )}
        </Group>

        <Group label={t("settings.performance")}>
          <label className="flex items-center justify-between gap-3">
            <span className="text-sm">{t("settings.hardware")}</span>
            <Switch checked={hardware} onChange={(v) => put("hardware_acceleration", v)} label={t("settings.hardware")} />
          </label>
          <p className="mt-2 text-xs text-ink-4">
            {t("settings.hardwareHint")}
            {hardware && encoder
              ? " " + (encoder.hardware ? t("settings.encoder", { label: encoder.label }) : t("settings.noEncoder"))
              : ""}
          </p>
        </Group>

        <Group label={t("common.language")} hint={t("settings.languageHint")}>
          <div className="flex gap-2">
            {LOCALES.map((l) => (
              <ChoiceButton key={l.id} selected={locale === l.id} onClick={() => setLocale(l.id)}>
                {l.label}
              </ChoiceButton>
            ))}
          </div>
        </Group>

        {agentPanel && <Group label={t("agent.title")}>{agentPanel}</Group>}
      </div>
    </Modal>
  );
}

function Group({ label, hint, children }: { label: string; hint?: string; children: ReactNode }) {
  return (
    <section>
      <h3 className="mv-eyebrow mb-2">{label}</h3>
      {children}
      {hint && <p className="mt-2 text-xs text-ink-4">{hint}</p>}
    </section>
  );
}


/** A width or height field: shows what the user typed, stores only a positive size. */
export function DimensionField({
  label,
  value,
  fallback,
  onValue,
}: {
  label: string;
  value: number;
  fallback: number;
  onValue: (v: number) => void;
}) {
  const [text, setText] = useState(String(value));
  // A size set elsewhere (a preset) replaces the text unless the text already reads as it.
  useEffect(() => {
    setText((cur) => (readDimension(cur, fallback).value === value ? cur : String(value)));
  }, [value, fallback]);
  return (
    <input
      type="text"
      inputMode="numeric"
      aria-label={label}
      value={text}
      onChange={(e) => {
        const r = readDimension(e.target.value, fallback);
        setText(r.clear ? "" : e.target.value);
        onValue(r.value);
      }}
      className="h-9 w-28 rounded-md border border-input bg-background px-3 font-mono text-sm focus:outline-none focus:ring-2 focus:ring-ring"
    />
  );
}
