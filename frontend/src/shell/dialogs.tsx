// Dialogs the shell itself owns: the save alert, the leave dialog and Help.
import { ChevronRight } from "lucide-react";
import { useI18n } from "../i18n";
import { Button } from "../ui/Button";
import { Modal } from "../ui/Dialog";

export const PRODUCT_SITE = "https://montavo.app";
export const SUPPORT_EMAIL = "support@montavo.app";

export function SaveAlert({
  open,
  name,
  error,
  onKeepTrying,
  onExport,
}: {
  open: boolean;
  name: string;
  error: string | null;
  onKeepTrying: () => void;
  onExport: () => void;
}) {
  const { t } = useI18n();
  return (
    <Modal
      open={open}
      onOpenChange={(o) => !o && onKeepTrying()}
      title={t("save.alertTitle", { name })}
      description={t("save.alertBody")}
      actions={
        <>
          <Button variant="ghost" onClick={onKeepTrying}>
            {t("save.keepTrying")}
          </Button>
          <Button variant="primary" onClick={onExport}>
            {t("topbar.exportProject")}
          </Button>
        </>
      }
    >
      {error && <p className="mt-3 break-words font-mono text-[11px] text-ink-4">{error}</p>}
    </Modal>
  );
}

export function LeaveDialog({
  open,
  name,
  onLeave,
  onExport,
  onStay,
}: {
  open: boolean;
  name: string;
  onLeave: () => void;
  onExport: () => void;
  onStay: () => void;
}) {
  const { t } = useI18n();
  return (
    <Modal
      open={open}
      onOpenChange={(o) => !o && onStay()}
      title={t("save.leaveTitle")}
      description={t("save.leaveBody", { name })}
      actions={
        <>
          <Button variant="danger" onClick={onLeave}>
            {t("save.leaveAnyway")}
          </Button>
          <Button variant="outline" onClick={onExport}>
            {t("topbar.exportProject")}
          </Button>
          <Button variant="primary" onClick={onStay}>
            {t("save.stay")}
          </Button>
        </>
      }
    />
  );
}

export function HelpDialog({
  open,
  onOpenChange,
  onGettingStarted,
  onOpenUrl,
}: {
  open: boolean;
  onOpenChange: (o: boolean) => void;
  onGettingStarted: () => void;
  onOpenUrl: (url: string) => void;
}) {
  const { t } = useI18n();
  return (
    <Modal open={open} onOpenChange={onOpenChange} title={t("topbar.help")} description={t("topbar.helpBody")}>
      <button
        type="button"
        onClick={onGettingStarted}
        className="mt-4 flex w-full items-center justify-between rounded-md border border-border px-3 py-2.5 text-left hover:bg-muted"
      >
        <span>
          <span className="block text-sm font-medium">{t("help.gettingStarted")}</span>
          <span className="block text-xs text-ink-4">{t("help.gettingStartedSub")}</span>
        </span>
        <ChevronRight size={16} className="text-ink-4" />
      </button>
      <div className="mt-4 flex gap-4 text-xs">
        <button type="button" className="text-primary hover:underline" onClick={() => onOpenUrl(PRODUCT_SITE)}>
          montavo.app
        </button>
        <button
          type="button"
          className="text-primary hover:underline"
          onClick={() => onOpenUrl(`mailto:${SUPPORT_EMAIL}`)}
        >
          {SUPPORT_EMAIL}
        </button>
      </div>
    </Modal>
  );
}
