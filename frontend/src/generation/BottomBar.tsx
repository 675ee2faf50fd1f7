// The bar under the board: the count and its breakdown, progress, the result with
// its actions, the output folder, and Generate or Cancel; plus the errors dialog.
import * as HC from "@radix-ui/react-popover";
import { Info } from "lucide-react";
import { useState } from "react";
import { formatNumber, t, tn } from "../i18n";
import { isShuffleMode } from "../plan/plan";
import { totalTransitionSecs } from "../plan/transitions";
import { clipMultiplier, sectionCount, sectionMultiplier } from "../project/derive";
import type { Section, Settings } from "../project/types";
import { Button } from "../ui/Button";
import { Modal } from "../ui/Dialog";
import { fileStem } from "./names";
import type { CompletePayload } from "./records";
import type { Generation } from "./generation";
import { shortPath } from "./report";

/** Generate may run: videos are planned, the names number them, no caption is still being written. */
export function canGenerate(count: number, settings: Pick<Settings, "naming_pattern">, captionsPending = 0): boolean {
  return count > 0 && settings.naming_pattern.includes("{index}") && captionsPending === 0;
}

export function BottomBar({
  sections,
  settings,
  count,
  generation,
  captionsPending = 0,
  onGenerate,
  onViewVideos,
  onOpenFolder,
  onExportCsv,
  onOpenSettings,
}: {
  sections: Section[];
  settings: Settings;
  count: number;
  generation: Generation;
  captionsPending?: number;
  onGenerate: () => void;
  onViewVideos: () => void;
  onOpenFolder: () => void;
  onExportCsv: () => void;
  onOpenSettings: () => void;
}) {
  const [hover, setHover] = useState(false);
  const { status, progress, result, error } = generation;
  const ready = canGenerate(count, settings, captionsPending);
  const total = progress?.total || count;
  const current = progress?.current ?? 0;
  return (
    <footer className="flex h-16 shrink-0 items-center gap-4 border-t border-border bg-bar px-4" data-testid="bottom-bar">
      <HC.Root open={hover && count > 0}>
        <HC.Anchor asChild>
          <div className="min-w-0" onPointerEnter={() => setHover(true)} onPointerLeave={() => setHover(false)}>
            <div className="flex items-baseline gap-2">
              {count > 0 ? (
                <>
                  <span className="font-mono text-xl font-semibold" data-testid="combination-count">
                    {formatNumber(count)}
                  </span>
                  <span className="text-xs text-ink-3">{tn("bottom.ready", count)}</span>
                </>
              ) : (
                <>
                  <span className="font-mono text-xl font-semibold text-ink-5">—</span>
                  <span className="text-xs text-ink-3">{t("bottom.addClips")}</span>
                </>
              )}
              <Info size={11} className="text-ink-5" />
            </div>
            <div className="truncate font-mono text-[10px] text-ink-4">
              {sections.map((s, i) => (
                <span key={s.id} className={i > 0 ? "ml-3" : ""}>
                  {s.name} {tn("bottom.clips", s.clips.length)} → {tn("bottom.variants", sectionCount(s))}
                </span>
              ))}
            </div>
          </div>
        </HC.Anchor>
        <HC.Portal>
          <HC.Content side="top" align="start" sideOffset={8} onOpenAutoFocus={(e) => e.preventDefault()} className="z-50 w-80 rounded-lg border border-border bg-popover p-3 text-xs shadow-xl">
            <CountBreakdown sections={sections} settings={settings} count={count} />
          </HC.Content>
        </HC.Portal>
      </HC.Root>

      <div className="flex flex-1 items-center gap-3">
        {status === "generating" && (
          <>
            <div className="h-1.5 flex-1 overflow-hidden rounded bg-muted" role="progressbar" aria-valuenow={current} aria-valuemax={total}>
              <div
                className={"h-full bg-primary transition-[width] " + (current === 0 ? "mv-stripes w-full opacity-40" : "")}
                style={current === 0 ? undefined : { width: `${(100 * current) / Math.max(1, total)}%` }}
              />
            </div>
            <span className="font-mono text-xs text-ink-3" data-testid="progress-text">
              {current}/{total}
            </span>
          </>
        )}
        {status === "complete" && result && (
          <>
            <span className="shrink-0 whitespace-nowrap rounded-full bg-success/15 px-2.5 py-0.5 text-xs text-success" data-testid="result-chip">
              {result.remaining_count > 0
                ? tn("bottom.generatedOf", result.total_generated, { total: result.total_combinations })
                : tn("bottom.generated", result.total_generated)}
              {result.failed_count > 0 && " " + t("bottom.failed", { count: result.failed_count })}
            </span>
            {result.records.length > 0 && (
              <Button size="sm" onClick={onViewVideos}>
                {t("bottom.viewVideos")}
              </Button>
            )}
            <Button size="sm" variant="ghost" onClick={onOpenFolder}>
              {t("bottom.openFolder")}
            </Button>
            <Button size="sm" variant="ghost" onClick={onExportCsv}>
              {t("common.exportCsv")}
            </Button>
            <Button size="sm" variant="ghost" onClick={generation.reset}>
              {t("common.dismiss")}
            </Button>
          </>
        )}
        {status === "error" && error && (
          <>
            <span className="min-w-0 truncate text-xs text-destructive" title={error} data-testid="generation-error">
              {error}
            </span>
            <Button size="sm" variant="ghost" onClick={generation.reset}>
              {t("common.dismiss")}
            </Button>
          </>
        )}
        {status === "idle" && error && (
          <span className="min-w-0 truncate text-xs text-destructive" title={error}>
            {error}
          </span>
        )}
      </div>

      <button
        type="button"
        title={settings.output_dir ? t("bottom.outputFolder", { path: settings.output_dir }) : t("bottom.chooseOutputFolder")}
        onClick={onOpenSettings}
        className="max-w-[16rem] truncate rounded px-2 py-1 font-mono text-xs text-ink-3 hover:bg-muted"
      >
        {settings.output_dir ? shortPath(settings.output_dir) : t("bottom.noOutputFolder")}
      </button>
      {status === "generating" ? (
        <Button variant="outline" onClick={() => void generation.cancel()}>
          {t("common.cancel")}
        </Button>
      ) : (
        <>
          {captionsPending > 0 && <span className="text-xs text-ink-4">{tn("captions.waitingNote", captionsPending)}</span>}
          <Button variant="primary" disabled={!ready} onClick={onGenerate} data-testid="generate">
            {t("bottom.generate")}
          </Button>
        </>
      )}
    </footer>
  );
}

export function CountBreakdown({ sections, settings, count }: { sections: Section[]; settings: Settings; count: number }) {
  const shuffled = sections.some((s) => isShuffleMode(s) || s.clips.some(isShuffleMode));
  const secs = totalTransitionSecs(sections, settings.uniqueness, settings.transitions);
  const notes = [shuffled ? t("bottom.mathShuffled") : "", secs > 0 ? t("bottom.mathShorter", { secs: secs.toFixed(2) }) : ""]
    .filter(Boolean)
    .join(" ");
  return (
    <div data-testid="count-breakdown">
      {sections.map((s) => {
        const n = s.text_variants?.length ?? 0;
        const head = isShuffleMode(s) ? ` · ⤨ ${n} → 1` : n > 0 ? ` · ×${sectionMultiplier(s)}` : "";
        return (
          <div key={s.id} className="mb-2">
            <div className="flex justify-between font-medium">
              <span>
                {s.name}
                {head}
              </span>
              <span className="font-mono">{formatNumber(sectionCount(s))}</span>
            </div>
            {s.clips.map((c) => {
              const v = c.text_variants?.length ?? 0;
              return (
                <div key={c.id} className="flex justify-between pl-2 text-ink-3">
                  <span className="truncate">{fileStem(c.display_name)}</span>
                  <span className={"font-mono " + (isShuffleMode(c) ? "text-primary" : "")}>
                    {isShuffleMode(c) ? `⤨ ${v} → 1` : v > 0 ? `×${v} → ${clipMultiplier(c)}` : "1"}
                  </span>
                </div>
              );
            })}
          </div>
        );
      })}
      <div className="flex justify-between border-t border-border pt-2 font-mono">
        <span>{sections.map((s) => formatNumber(sectionCount(s))).join(" × ")}</span>
        <span>{formatNumber(count)}</span>
      </div>
      {notes && <p className="mt-2 text-ink-4">{notes}</p>}
    </div>
  );
}

export function ErrorsDialog({
  result,
  onClose,
  onTroubleshoot,
}: {
  result: CompletePayload | null;
  onClose: () => void;
  onTroubleshoot: () => void;
}) {
  const failed = result?.failed_count ?? 0;
  const made = result?.records.length ?? 0;
  const text = made > 0 ? tn("app.errorsSome", failed, { total: failed + made }) : tn("app.errorsAll", failed);
  return (
    <Modal
      open={result !== null}
      onOpenChange={(o) => !o && onClose()}
      title={t("app.errorsTitle")}
      description={text}
      actions={
        <>
          <Button variant="ghost" onClick={onTroubleshoot}>
            {t("app.troubleshoot")}
          </Button>
          <Button variant="primary" onClick={onClose}>
            {t("common.ok")}
          </Button>
        </>
      }
    >
      <div className="mt-3 max-h-60 space-y-2 overflow-y-auto" data-testid="errors-list">
        {(result?.errors ?? []).slice(0, 5).map((e, i) => (
          <pre key={i} className="whitespace-pre-wrap rounded border border-border bg-background p-2 font-mono text-[11px] text-ink-2">
            {e}
          </pre>
        ))}
      </div>
      <p className="mt-3 text-xs text-ink-4">{t("app.errorsHint")}</p>
    </Modal>
  );
}
