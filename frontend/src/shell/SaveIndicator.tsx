import { AlertTriangle, Check } from "lucide-react";
import type { Autosave } from "../autosave/autosave";
import { getLocale, useI18n } from "../i18n";
import { Tip } from "../ui/Tooltip";

export function savedAtTime(d: Date, locale: string = getLocale()): string {
  return d.toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit" });
}

export function SaveIndicator({ autosave }: { autosave: Autosave }) {
  const { t } = useI18n();
  if (!autosave.current || autosave.status === "new") return null;
  if (autosave.status === "saving") {
    return (
      <span className="flex items-center gap-1.5 text-xs text-ink-4" data-testid="save-indicator">
        <span className="h-1.5 w-1.5 animate-pulse rounded-full bg-primary" />
        {t("save.saving")}
      </span>
    );
  }
  if (autosave.status === "failed") {
    return (
      <span className="flex items-center gap-1.5 text-xs text-destructive" data-testid="save-indicator">
        <Tip content={autosave.lastError}>
          <span className="flex items-center gap-1.5">
            <AlertTriangle size={13} />
            {t("save.failed")}
          </span>
        </Tip>
        <button
          type="button"
          onClick={() => void autosave.saveNow(true)}
          className="rounded px-1.5 py-0.5 text-ink-2 underline-offset-2 hover:bg-muted hover:underline"
        >
          {t("save.retry")}
        </button>
      </span>
    );
  }
  return (
    <Tip content={autosave.savedAt ? t("save.savedAt", { time: savedAtTime(autosave.savedAt) }) : null}>
      <span className="flex items-center gap-1.5 text-xs text-ink-4" data-testid="save-indicator">
        <Check size={13} className="text-success" />
        {t("save.saved")}
      </span>
    </Tip>
  );
}
