// Notices of the product web service: fetched at start and every 6 hours, one
// banner strip and one dialog at a time. Their texts are shown as text only,
// and a link opens only when it is an https address.
import * as RD from "@radix-ui/react-dialog";
import { AlertTriangle, ExternalLink, Megaphone, Sparkles, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { t, useI18n } from "../i18n";
import { invoke, opener } from "../platform";
import { CHECK_EVERY_MS } from "./updater";

export type AppNotification = {
  id: string;
  title: string;
  body: string;
  kind: string;
  display: string;
  cta_label?: string | null;
  cta_url?: string | null;
  date?: string | null;
};

export type NoticeKind = "info" | "update" | "warning";

export function noticeKind(kind: string): NoticeKind {
  return kind === "update" || kind === "warning" ? kind : "info";
}

const KINDS = {
  info: { Icon: Megaphone, eyebrow: "notifications.news", tone: "text-primary", strip: "bg-primary/10" },
  update: { Icon: Sparkles, eyebrow: "notifications.update", tone: "text-primary", strip: "bg-primary/10" },
  warning: { Icon: AlertTriangle, eyebrow: "notifications.headsUp", tone: "text-destructive", strip: "bg-destructive/10" },
} as const;

export function pickNotices(list: readonly AppNotification[]) {
  return {
    banner: list.find((n) => n.display !== "modal") ?? null,
    modal: list.find((n) => n.display === "modal") ?? null,
  };
}

/** Every run of white space made one blank, trimmed. */
export function oneLine(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

/** Paragraphs at blank lines, each trimmed, empty ones dropped; single line breaks stay. */
export function paragraphs(text: string): string[] {
  return text
    .split(/\n\s*\n/)
    .map((p) => p.trim())
    .filter((p) => p.length > 0);
}

export function bannerTip(n: Pick<AppNotification, "title" | "body">): string {
  const body = oneLine(n.body);
  return body ? `${n.title} — ${body}` : n.title;
}

export function openNotificationLink(n: AppNotification) {
  const url = n.cta_url ?? "";
  if (!url.startsWith("https://")) return;
  void opener.openUrl(url).catch((err) => console.warn("Failed to open notification link:", err));
}

export type NotificationFeed = {
  banner: AppNotification | null;
  modal: AppNotification | null;
  dismiss(id: string): void;
  /** Fetches now and every 6 hours; the shell calls it once in its start-up. */
  start(): void;
};

export function useNotificationFeed(): NotificationFeed {
  const [list, setList] = useState<AppNotification[]>([]);
  const life = useRef({ alive: true, started: false, timer: undefined as ReturnType<typeof setTimeout> | undefined });
  useEffect(() => {
    const l = life.current;
    l.alive = true;
    return () => {
      l.alive = false;
      clearTimeout(l.timer);
    };
  }, []);
  const start = useCallback(() => {
    const l = life.current;
    if (l.started) return;
    l.started = true;
    const fetchOnce = () =>
      invoke<AppNotification[]>("fetch_notifications")
        .then((got) => l.alive && setList(Array.isArray(got) ? got : []))
        .catch((err) => console.warn("Notifications unavailable:", err));
    const loop = () => {
      if (!l.alive) return;
      l.timer = setTimeout(() => void fetchOnce().then(loop), CHECK_EVERY_MS);
    };
    void fetchOnce().then(loop);
  }, []);
  return {
    ...pickNotices(list),
    start,
    dismiss(id: string) {
      setList((l) => l.filter((n) => n.id !== id));
      invoke("dismiss_notification", { id }).catch((err) => console.warn("Failed to save notification dismissal:", err));
    },
  };
}

const hasCta = (n: AppNotification) => !!n.cta_url && !!n.cta_label;

export function NotificationBanner({ notice, onDismiss }: { notice: AppNotification | null; onDismiss: (id: string) => void }) {
  useI18n();
  if (!notice) return null;
  const kind = KINDS[noticeKind(notice.kind)];
  const body = oneLine(notice.body);
  return (
    <div
      role="status"
      data-testid="notice-banner"
      title={bannerTip(notice)}
      className={`flex items-center gap-3 border-b border-border px-4 py-2 text-xs ${kind.strip}`}
    >
      <kind.Icon size={14} className={kind.tone} aria-hidden />
      <span className="min-w-0 flex-1 truncate">
        <span className={`font-medium ${kind.tone}`}>{notice.title}</span>
        {body && <span className="text-ink-2"> — {body}</span>}
      </span>
      {hasCta(notice) && (
        <button
          type="button"
          onClick={() => {
            openNotificationLink(notice);
            onDismiss(notice.id);
          }}
          className="flex items-center gap-1 rounded px-2 py-0.5 text-ink-2 hover:bg-muted"
        >
          {notice.cta_label}
          <ExternalLink size={11} />
        </button>
      )}
      <button
        type="button"
        title={t("common.dismiss")}
        aria-label={t("common.dismiss")}
        onClick={() => onDismiss(notice.id)}
        className="grid h-6 w-6 place-items-center rounded text-ink-3 hover:bg-muted"
      >
        <X size={13} />
      </button>
    </div>
  );
}

export function NotificationDialog({ notice, onDismiss }: { notice: AppNotification | null; onDismiss: (id: string) => void }) {
  useI18n();
  if (!notice) return null;
  const kind = KINDS[noticeKind(notice.kind)];
  const paras = paragraphs(notice.body);
  const close = () => onDismiss(notice.id);
  return (
    <RD.Root open onOpenChange={(open) => !open && close()}>
      <RD.Portal>
        <RD.Overlay className="fixed inset-0 z-40 grid place-items-center bg-black/60 p-4">
          <RD.Content
            data-testid="notice-dialog"
            className="mv-pop w-full max-w-md rounded-lg border border-border bg-popover p-5 text-popover-foreground shadow-2xl focus:outline-none"
          >
            <div className={`text-xs font-semibold uppercase tracking-wide ${kind.tone}`}>{t(kind.eyebrow)}</div>
            <RD.Title className="mt-1 flex items-center gap-2 text-base font-semibold">
              <kind.Icon size={16} className={kind.tone} aria-hidden />
              {notice.title}
            </RD.Title>
            {paras.length === 0 ? (
              <RD.Description className="sr-only">{notice.title}</RD.Description>
            ) : (
              <RD.Description asChild>
                <div className="mt-3 flex flex-col gap-2 text-sm text-ink-2">
                  {paras.map((p, i) => (
                    <p key={i} className="whitespace-pre-line">
                      {p}
                    </p>
                  ))}
                </div>
              </RD.Description>
            )}
            <div className="mt-5 flex justify-end gap-2">
              <button type="button" onClick={close} className="h-9 rounded-md px-3.5 text-sm text-ink-2 hover:bg-muted">
                {notice.cta_url ? t("common.notNow") : t("common.gotIt")}
              </button>
              {hasCta(notice) && (
                <button
                  type="button"
                  onClick={() => {
                    openNotificationLink(notice);
                    close();
                  }}
                  className="flex h-9 items-center gap-2 rounded-md bg-primary px-3.5 text-sm font-medium text-primary-foreground hover:bg-primary-soft"
                >
                  {notice.cta_label}
                  <ExternalLink size={13} />
                </button>
              )}
            </div>
          </RD.Content>
        </RD.Overlay>
      </RD.Portal>
    </RD.Root>
  );
}
