// The Agent Mode panel (in the "AI agent" dialog and in Settings), the agent
// button of both top bars, and the small pieces they share.
import { Bot, Folder, Sparkles, Terminal, Aperture, X } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { t, useI18n } from "../i18n";
import { dialog, errorText, invoke, opener } from "../platform";
import { Button } from "../ui/Button";
import { Modal } from "../ui/Dialog";
import { Switch } from "../ui/Switch";
import { Tip } from "../ui/Tooltip";
import {
  agentStatus,
  appRows,
  askMessage,
  clientBrand,
  clientLabel,
  connectedSince,
  DEFAULT_AGENT_URL,
  DOWNLOAD_PAGES,
  folderName,
  maskKey,
  type AgentClients,
  type AgentInfo,
  type AgentStatus,
  type AppRow,
  type Brand,
} from "./status";

/** Calls `fetch` now and every `ms` while mounted; answers after unmounting are dropped. */
export function usePoll<T>(fetch: () => Promise<T>, ms: number, onValue: (v: T) => void, active = true) {
  const latest = useRef({ fetch, onValue });
  latest.current = { fetch, onValue };
  useEffect(() => {
    if (!active) return;
    let alive = true;
    const tick = () =>
      latest.current
        .fetch()
        .then((v) => alive && latest.current.onValue(v))
        .catch(() => {}); // the last shown state stays
    tick();
    const timer = setInterval(tick, ms);
    return () => {
      alive = false;
      clearInterval(timer);
    };
  }, [ms, active]);
}

export function BrandIcon({ brand, size }: { brand: Brand; size: number }) {
  if (brand === "claude") return <Sparkles size={size} className="text-[#D97757]" aria-hidden />;
  if (brand === "chatgpt") return <Aperture size={size} className="text-foreground" aria-hidden />;
  return <Bot size={size} aria-hidden />;
}

const DOT: Record<Exclude<AgentStatus, "off">, string> = {
  waiting: "bg-ink-4 animate-pulse",
  connected: "bg-green-500",
  failed: "bg-red-500",
};

function buttonTip(status: AgentStatus, name: string): string {
  switch (status) {
    case "off":
      return t("agent.buttonTipOff");
    case "waiting":
      return t("agent.buttonTipWaiting");
    case "connected":
      return t("agent.buttonTipConnected", { name });
    case "failed":
      return t("agent.buttonTipFailed");
  }
}

/**
 * A setter that keeps the answer of the newest request: each request takes a
 * ticket when it is sent, and an answer older than the one shown is dropped (a
 * poll sent before a change must not bring the old state back).
 */
export function useNewest<T>(set: (v: T) => void) {
  const next = useRef(0);
  const shown = useRef(0);
  return <R extends T>(send: () => Promise<R>): Promise<R> => {
    const ticket = ++next.current;
    return send().then((v) => {
      if (ticket > shown.current) {
        shown.current = ticket;
        set(v);
      }
      return v;
    });
  };
}

/** The agent button of the top bars, with the "AI agent" dialog it opens. */
export function AgentButton({ open, onOpenChange }: { open?: boolean; onOpenChange?: (open: boolean) => void }) {
  useI18n();
  const [info, setInfo] = useState<AgentInfo | null>(null);
  const [ownOpen, setOwnOpen] = useState(false);
  const isOpen = open ?? ownOpen;
  const setOpen = onOpenChange ?? setOwnOpen;
  usePoll(() => invoke<AgentInfo>("agent_info"), 4000, setInfo);
  const status = agentStatus(info);
  const connected = status === "connected" && info?.client;
  const brand = connected ? clientBrand(info!.client) : null;
  const tip = buttonTip(status, connected ? clientLabel(info!.client!) : "");
  return (
    <>
      <Tip content={tip}>
        <button
          type="button"
          aria-label={tip}
          data-testid="agent-button"
          onClick={() => setOpen(true)}
          className="flex h-8 items-center gap-1.5 rounded-md px-2.5 text-sm text-ink-2 hover:bg-muted hover:text-foreground"
        >
          <BrandIcon brand={brand} size={15} />
          {status !== "off" && <span className={`h-[7px] w-[7px] rounded-full ${DOT[status]}`} data-testid="agent-dot" />}
          {t("agent.title")}
        </button>
      </Tip>
      <Modal
        open={isOpen}
        onOpenChange={setOpen}
        width="max-w-[520px]"
        className="max-h-[86vh] overflow-y-auto"
        title={
          <span className="flex items-center gap-2">
            <BrandIcon brand={brand} size={22} />
            {t("agent.title")}
          </span>
        }
      >
        {isOpen && <AgentPanel />}
      </Modal>
    </>
  );
}

/** Puts `text` on the clipboard, through a hidden text area when the clipboard refuses. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const area = document.createElement("textarea");
    area.value = text;
    area.readOnly = true;
    area.style.position = "fixed";
    area.style.opacity = "0";
    document.body.appendChild(area);
    area.select();
    let ok = false;
    try {
      ok = document.execCommand("copy");
    } catch {
      ok = false;
    }
    area.remove();
    return ok;
  }
}

function CopyButton({ id, text, copied, onCopied, disabled }: {
  id: string;
  text: string;
  copied: string | null;
  onCopied: (id: string | null) => void;
  disabled?: boolean;
}) {
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  return (
    <Button
      size="sm"
      variant="outline"
      disabled={disabled}
      data-testid={`copy-${id}`}
      onClick={() =>
        void copyText(text).then((ok) => {
          if (!ok) return;
          onCopied(id);
          clearTimeout(timer.current);
          timer.current = setTimeout(() => onCopied(null), 1400);
        })
      }
    >
      {copied === id ? t("agent.copied") : t("agent.copy")}
    </Button>
  );
}

const TONE: Record<AppRow["tone"], { box: string; dot: string }> = {
  idle: { box: "border-border", dot: "bg-ink-4" },
  wait: { box: "border-[#FFD84D]", dot: "bg-[#FFD84D]" },
  ok: { box: "border-green-500/60", dot: "bg-green-500" },
  bad: { box: "border-red-500/60", dot: "bg-red-500" },
};

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="mt-5">
      <h3 className="mb-2 text-xs font-semibold uppercase tracking-wide text-ink-3">{title}</h3>
      {children}
    </section>
  );
}

/** The body of the "AI agent" dialog and of the Settings group. */
export function AgentPanel() {
  useI18n();
  const [info, setInfo] = useState<AgentInfo | null>(null);
  const [clients, setClients] = useState<AgentClients | null>(null);
  const [switching, setSwitching] = useState(false);
  const [working, setWorking] = useState<AppRow["id"] | null>(null);
  const [rowError, setRowError] = useState<{ id: AppRow["id"]; text: string } | null>(null);
  const [folderError, setFolderError] = useState<string | null>(null);
  const [othersOpen, setOthersOpen] = useState(false);
  const [tab, setTab] = useState<"ask" | "other">("ask");
  const [key, setKey] = useState<string | null>(null);
  const [keyShown, setKeyShown] = useState(false);
  const [newKeyMade, setNewKeyMade] = useState(false);
  const [copied, setCopied] = useState<string | null>(null);

  const newestInfo = useNewest(setInfo);
  const newestClients = useNewest(setClients);
  usePoll(() => newestInfo(() => invoke<AgentInfo>("agent_info")), 2000, () => {});
  usePoll(() => newestClients(() => invoke<AgentClients>("agent_clients")), 2000, () => {});

  const otherShown = othersOpen && tab === "other";
  useEffect(() => {
    if (otherShown && key === null)
      invoke<string>("agent_key")
        .then(setKey)
        .catch(() => {});
  }, [otherShown, key]);

  if (!info) return null;
  const status = agentStatus(info);
  const on = info.enabled || info.running;

  const setEnabled = (enabled: boolean) => {
    setSwitching(true);
    newestInfo(() => invoke<AgentInfo>("set_agent_enabled", { enabled }))
      .catch(() => {})
      .finally(() => setSwitching(false));
  };

  const runRow = (row: AppRow) => {
    const kind = row.action?.kind;
    if (kind === "download") {
      void opener.openUrl(DOWNLOAD_PAGES[row.id === "desktop" ? "desktop" : "chatgpt"]).catch(() => {});
      return;
    }
    if (kind === "reveal") {
      void invoke("reveal_desktop_config").catch(() => {});
      return;
    }
    setWorking(row.id);
    setRowError(null);
    newestClients(() => invoke<AgentClients>(kind === "connect" ? "connect_client" : "disconnect_client", { client: row.id }))
      .catch((err) => setRowError({ id: row.id, text: errorText(err) }))
      .finally(() => setWorking(null));
  };

  const setFolders = (folders: string[]) => {
    setFolderError(null);
    newestInfo(() => invoke<AgentInfo>("set_agent_folders", { folders }))
      .catch((err) => setFolderError(errorText(err)));
  };
  const addFolder = () => {
    void dialog
      .open({ directory: true, multiple: false })
      .then((picked) => {
        const path = Array.isArray(picked) ? picked[0] : picked;
        if (path) setFolders([...info.allowed_folders, path]);
      })
      .catch(() => {});
  };

  const makeNewKey = () => {
    invoke<string>("new_agent_key")
      .then((k) => {
        setKey(k);
        setKeyShown(true);
        setNewKeyMade(true);
      })
      .catch(() => {});
  };

  const connectedName = info.client ? clientLabel(info.client) : "";

  return (
    <div className="mt-4 text-sm" data-testid="agent-panel">
      <div className="flex items-start gap-3">
        <div className="flex-1">
          <div className="font-medium">{t("agent.switch")}</div>
          <p className="mt-1 text-xs text-ink-3">{t("agent.switchHint")}</p>
        </div>
        <Switch checked={on} onChange={setEnabled} label={t("agent.switch")} disabled={switching} />
      </div>

      {on && (
        <>
          <div className="mt-4 rounded-md border border-border bg-muted/40 p-3" data-testid="agent-state">
            {status === "failed" && (
              <>
                <div className="font-medium text-red-400">{t("agent.failed")}</div>
                <p className="mt-1 break-words text-xs text-ink-3">{info.error}</p>
                <Button size="sm" className="mt-2" onClick={() => setEnabled(true)}>
                  {t("agent.retry")}
                </Button>
              </>
            )}
            {status === "connected" && (
              <>
                <div className="flex items-center gap-2 font-medium">
                  <span className="h-2 w-2 rounded-full bg-green-500" />
                  {t("agent.connected", { name: connectedName })}
                </div>
                <p className="mt-1 text-xs text-ink-3">{connectedSince(info)}</p>
              </>
            )}
            {status === "waiting" && (
              <>
                <div className="flex items-center gap-2 font-medium">
                  <span className="h-2 w-2 animate-pulse rounded-full bg-ink-4" />
                  {t("agent.waiting")}
                </div>
                <p className="mt-1 text-xs text-ink-3">{t("agent.waitingHint")}</p>
              </>
            )}
          </div>

          <Section title={t("agent.connect")}>
            {clients && (
              <ul className="flex flex-col gap-2">
                {appRows(clients, info.client).map((row) => (
                  <li
                    key={row.id}
                    data-testid={`agent-app-${row.id}`}
                    data-tone={row.tone}
                    className={`rounded-md border p-3 ${TONE[row.tone].box}`}
                  >
                    <div className="flex items-center gap-3">
                      <span className="relative">
                        <BrandIcon brand={row.brand} size={20} />
                        {row.terminal && (
                          <Terminal size={10} className="absolute -bottom-1 -right-1 rounded bg-popover" aria-label=">_" />
                        )}
                      </span>
                      <div className="min-w-0 flex-1">
                        <div className="font-medium">{row.name}</div>
                        <div className="flex items-center gap-1.5 text-xs text-ink-3">
                          <span className={`h-1.5 w-1.5 rounded-full ${TONE[row.tone].dot}`} />
                          <span data-testid="agent-app-status">{row.status}</span>
                        </div>
                      </div>
                      {row.action && (
                        <Button
                          size="sm"
                          variant={row.action.primary ? "primary" : "outline"}
                          disabled={working !== null}
                          onClick={() => runRow(row)}
                        >
                          {working === row.id ? t("agent.working") : row.action.label}
                        </Button>
                      )}
                    </div>
                    {row.note && <p className="mt-2 text-xs text-ink-3">{row.note}</p>}
                    {row.command && (
                      <div className="mt-2 flex items-center gap-2">
                        <code className="flex-1 overflow-x-auto whitespace-nowrap rounded bg-black/30 px-2 py-1 font-mono text-xs">
                          {row.command}
                        </code>
                        <CopyButton id={`cmd-${row.id}`} text={row.command} copied={copied} onCopied={setCopied} />
                      </div>
                    )}
                    {rowError?.id === row.id && (
                      <p className="mt-2 text-xs text-red-400" role="alert">
                        {rowError.text}
                      </p>
                    )}
                  </li>
                ))}
              </ul>
            )}
          </Section>

          <section className="mt-5">
            <button
              type="button"
              aria-expanded={othersOpen}
              data-testid="agent-other-ways"
              onClick={() => setOthersOpen((o) => !o)}
              className="text-xs font-semibold uppercase tracking-wide text-ink-3 hover:text-foreground"
            >
              {othersOpen ? "▾" : "▸"} {t("agent.otherWays")}
            </button>
            {othersOpen && (
              <div className="mt-2 rounded-md border border-border p-3">
                <div className="mb-3 flex gap-2" role="tablist">
                  {(["ask", "other"] as const).map((id) => (
                    <button
                      key={id}
                      type="button"
                      role="tab"
                      aria-selected={tab === id}
                      onClick={() => {
                        setTab(id);
                        setCopied(null);
                      }}
                      className={`rounded px-2 py-1 text-xs ${tab === id ? "bg-primary/15 text-foreground" : "text-ink-3"}`}
                    >
                      {id === "ask" ? t("agent.tabAsk") : t("agent.tabOther")}
                    </button>
                  ))}
                </div>
                {tab === "ask" ? (
                  <>
                    <ol className="list-decimal pl-5 text-xs text-ink-2">
                      <li>{t("agent.askStep1")}</li>
                      <li>{t("agent.askStep2")}</li>
                      <li>{t("agent.askStep3")}</li>
                    </ol>
                    <pre
                      className="mt-2 max-h-40 overflow-y-auto whitespace-pre-wrap rounded bg-black/30 p-2 font-mono text-xs"
                      data-testid="agent-ask-message"
                    >
                      {askMessage(info)}
                    </pre>
                    <div className="mt-2 flex justify-end">
                      <CopyButton id="ask" text={askMessage(info)} copied={copied} onCopied={setCopied} />
                    </div>
                  </>
                ) : (
                  <>
                    <ol className="list-decimal pl-5 text-xs text-ink-2">
                      <li>{t("agent.otherStep1")}</li>
                      <li>{t("agent.otherStep2")}</li>
                    </ol>
                    <div className="mt-3 flex items-center gap-2">
                      <span className="w-16 text-xs text-ink-3">{t("agent.address")}</span>
                      <code className="flex-1 truncate font-mono text-xs" data-testid="agent-url">
                        {info.url ?? DEFAULT_AGENT_URL}
                      </code>
                      <CopyButton id="url" text={info.url ?? DEFAULT_AGENT_URL} copied={copied} onCopied={setCopied} />
                    </div>
                    <div className="mt-2 flex items-center gap-2">
                      <span className="w-16 text-xs text-ink-3">{t("agent.key")}</span>
                      <code className="flex-1 truncate font-mono text-xs" data-testid="agent-key">
                        {keyShown && key ? key : maskKey(key)}
                      </code>
                      <Button size="sm" variant="ghost" disabled={!key} onClick={() => setKeyShown((s) => !s)}>
                        {keyShown ? t("agent.hide") : t("agent.show")}
                      </Button>
                      <CopyButton id="key" text={key ?? ""} copied={copied} onCopied={setCopied} disabled={!key} />
                    </div>
                    <p className="mt-2 text-xs text-ink-3">
                      {newKeyMade ? t("agent.newKeyDone") : t("agent.keyHint")}{" "}
                      <button type="button" className="text-primary underline" onClick={makeNewKey}>
                        {t("agent.newKey")}
                      </button>
                    </p>
                  </>
                )}
              </div>
            )}
          </section>

          <Section title={t("agent.folders")}>
            <ul className="flex flex-col gap-1" data-testid="agent-folders">
              {info.allowed_folders.length === 0 ? (
                <li className="flex items-center gap-2 rounded-md border border-border px-3 py-2">
                  <Folder size={14} aria-hidden />
                  <span className="font-medium">{t("agent.homeFolder")}</span>
                  <span className="truncate text-xs text-ink-3">{info.home ?? "~"}</span>
                </li>
              ) : (
                info.allowed_folders.map((f) => (
                  <li key={f} className="flex items-center gap-2 rounded-md border border-border px-3 py-2">
                    <Folder size={14} aria-hidden />
                    <span className="font-medium">{folderName(f)}</span>
                    <span className="flex-1 truncate text-xs text-ink-3">{f}</span>
                    <button
                      type="button"
                      aria-label={t("agent.removeFolder", { name: folderName(f) })}
                      onClick={() => setFolders(info.allowed_folders.filter((x) => x !== f))}
                      className="grid h-6 w-6 place-items-center rounded text-ink-3 hover:bg-muted hover:text-foreground"
                    >
                      <X size={13} />
                    </button>
                  </li>
                ))
              )}
            </ul>
            {folderError && (
              <p className="mt-2 text-xs text-red-400" role="alert">
                {folderError}
              </p>
            )}
            <Button size="sm" variant="outline" className="mt-2" onClick={addFolder}>
              {t("agent.addFolder")}
            </Button>
            <p className="mt-2 text-xs text-ink-3">
              {info.allowed_folders.length === 0 ? t("agent.foldersHintHome") : t("agent.foldersHintList")}
            </p>
          </Section>
        </>
      )}
    </div>
  );
}
