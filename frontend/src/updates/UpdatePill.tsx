// The update pill at the bottom of the window: an offer, the download, the
// wait for a restart, a failure with the way out, and "Updated to".
import { AlertTriangle, Check, Download, ExternalLink, RotateCw, Sparkles, X } from "lucide-react";
import type { ReactNode } from "react";
import { formatNumber, t, useI18n } from "../i18n";
import { opener } from "../platform";
import { downloadUrl, whatsNewUrl, type SelfUpdaterView } from "./updater";

/** The fill of the pill: 100 once installing, else the share downloaded (0 without a length). */
export function progressPercent(u: Pick<SelfUpdaterView, "phase" | "downloaded" | "total">): number {
  if (u.phase === "installing" || u.phase === "ready") return 100;
  if (u.total) return Math.min(100, Math.round((u.downloaded / u.total) * 100));
  return 0;
}

const mb = (bytes: number) => formatNumber(Math.round(bytes / 1_000_000));

type Look = {
  icon: ReactNode;
  tone: "accent" | "bad" | "ok";
  title: string;
  sub?: string;
  buttons: ReactNode[];
  strong?: boolean;
};

function openLink(url: string) {
  void opener.openUrl(url).catch((err) => console.warn("Failed to open link:", err));
}

function PillButton({ children, onClick, disabled, primary }: {
  children: ReactNode;
  onClick: () => void;
  disabled?: boolean;
  primary?: boolean;
}) {
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={onClick}
      className={
        "flex h-7 items-center gap-1 rounded-full px-3 text-xs font-medium disabled:opacity-40 " +
        (primary ? "bg-primary text-primary-foreground hover:bg-primary-soft" : "text-ink-2 hover:bg-muted")
      }
    >
      {children}
    </button>
  );
}

export function pillLook(u: SelfUpdaterView): Look | null {
  const v = u.version ?? "";
  const dismiss = (
    <button
      key="x"
      type="button"
      title={t("common.dismiss")}
      aria-label={t("common.dismiss")}
      onClick={u.hide}
      className="grid h-6 w-6 place-items-center rounded-full text-ink-3 hover:bg-muted"
    >
      <X size={12} />
    </button>
  );
  const whatsNew = (
    <PillButton key="new" onClick={() => openLink(whatsNewUrl(v))}>
      {t("update.whatsNew")}
    </PillButton>
  );
  const restartButtons = [
    <PillButton key="later" onClick={u.hide}>
      {t("update.nextLaunch")}
    </PillButton>,
    <PillButton key="now" primary disabled={u.busy} onClick={u.restart}>
      {t("update.restartNow")}
    </PillButton>,
  ];
  switch (u.phase) {
    case "available":
      return {
        icon: <Sparkles size={15} />,
        tone: "accent",
        title: t("update.available.title", { version: v }),
        sub: u.currentVersion ? t("update.available.sub", { current: u.currentVersion }) : undefined,
        buttons: [
          whatsNew,
          <PillButton key="go" primary onClick={u.startUpdate}>
            {t("update.update")}
            {u.mode === "store" && <ExternalLink size={11} />}
          </PillButton>,
          dismiss,
        ],
      };
    case "downloading":
      return {
        icon: <Download size={15} />,
        tone: "accent",
        title: t("update.downloading.title", { version: v }),
        sub:
          u.total != null
            ? t("update.downloading.sub", { done: mb(u.downloaded), total: mb(u.total), percent: progressPercent(u) })
            : t("update.downloading.subUnknown", { done: mb(u.downloaded) }),
        buttons: [],
      };
    case "installing":
      return {
        icon: <Download size={15} />,
        tone: "accent",
        title: t("update.installing.title", { version: v }),
        sub: t("update.installing.sub"),
        buttons: [],
      };
    case "ready":
      if (u.restartError !== null)
        return {
          icon: <RotateCw size={15} />,
          tone: "accent",
          title: t("update.ready.title"),
          sub: t("update.ready.saveFailed", { error: u.restartError }),
          buttons: restartButtons,
        };
      if (u.busy)
        return {
          icon: <RotateCw size={15} />,
          tone: "accent",
          title: t("update.ready.title"),
          sub: t("update.ready.afterRender"),
          buttons: restartButtons,
        };
      if (u.countdown !== null)
        return {
          icon: <RotateCw size={15} />,
          tone: "accent",
          strong: true,
          title: t("update.ready.countdown", { seconds: u.countdown }),
          sub: t("update.ready.countdownSub"),
          buttons: restartButtons,
        };
      return {
        icon: <RotateCw size={15} />,
        tone: "accent",
        title: t("update.ready.title"),
        sub: t("update.ready.sub"),
        buttons: restartButtons,
      };
    case "error":
      return {
        icon: <AlertTriangle size={15} />,
        tone: "bad",
        title: t("update.failed.title"),
        sub: t("update.failed.sub", { version: v }),
        buttons: [
          <PillButton key="dl" primary onClick={() => openLink(downloadUrl())}>
            {t("update.download")}
          </PillButton>,
          dismiss,
        ],
      };
    case "done":
      return {
        icon: <Check size={15} />,
        tone: "ok",
        title: t("update.done.title", { version: v }),
        buttons: [whatsNew, dismiss],
      };
    default:
      return null;
  }
}

const TONES = {
  accent: "text-primary",
  bad: "text-destructive",
  ok: "text-green-400",
};

export function UpdatePill({ updater }: { updater: SelfUpdaterView }) {
  useI18n();
  if (!updater.visible || !updater.version) return null;
  const look = pillLook(updater);
  if (!look) return null;
  const percent = progressPercent(updater);
  const filling = updater.phase === "downloading" || updater.phase === "installing";
  return (
    <div
      role="status"
      data-testid="update-pill"
      data-phase={updater.phase}
      className={
        "fixed bottom-4 left-1/2 z-[70] flex h-11 -translate-x-1/2 items-center gap-3 overflow-hidden rounded-full border bg-popover px-4 text-sm shadow-2xl " +
        (look.strong ? "border-primary" : "border-border")
      }
    >
      {filling && (
        <span
          aria-hidden
          data-testid="update-fill"
          className="absolute inset-y-0 left-0 bg-primary/15"
          style={{ width: `${percent}%` }}
        />
      )}
      <span className={`relative ${TONES[look.tone]}`}>{look.icon}</span>
      <span className="relative font-medium" data-testid="update-title">
        {look.title}
      </span>
      {look.sub && (
        <span className="relative text-xs text-ink-3" data-testid="update-sub">
          {look.sub}
        </span>
      )}
      {look.buttons.length > 0 && <span className="relative flex items-center gap-1">{look.buttons}</span>}
    </div>
  );
}
