// What the window shows of the agent service: its state, the assistant apps'
// rows, the ready-made message for Claude and the small texts around them. All
// of it is derived from the service's answers; nothing here keeps state.
import { t } from "../i18n";

/** `agent_info`: the service as it stands. */
export type AgentInfo = {
  enabled: boolean;
  running: boolean;
  url: string | null;
  error: string | null;
  allowed_folders: string[];
  home: string | null;
  stdio_command: string;
  platform: string;
  desktop_config: string | null;
  client: string | null;
  seen_secs: number | null;
  call_secs: number | null;
};

export type DesktopState = "missing" | "broken" | "ready" | "added";
export type CodeState = "missing" | "ready" | "connected";
export type GptState = "missing" | "codex_only" | "ready" | "added";

/** `agent_clients`: the three assistant apps. */
export type AgentClients = {
  desktop: DesktopState;
  desktop_config: string;
  desktop_seen: boolean;
  code: CodeState;
  code_cli: string | null;
  code_command: string;
  chatgpt: GptState;
  chatgpt_seen: boolean;
  chatgpt_cli: string | null;
  chatgpt_command: string;
};

export const DEFAULT_AGENT_URL = "http://127.0.0.1:47815/mcp";

/** Where the two desktop apps can be had (settings of the build). */
export const DOWNLOAD_PAGES = {
  desktop: "https://claude.ai/download",
  chatgpt: "https://openai.com/chatgpt/download/",
} as const;

/** The name shown for an MCP client name. */
export function clientLabel(name: string): string {
  if (name === "claude-code") return "Claude Code";
  if (name === "claude-ai" || name === "claude-desktop" || name.startsWith("local-agent-mode-")) return "Claude Desktop";
  if (name === "codex-mcp-client") return "ChatGPT";
  return name;
}

export type Brand = "claude" | "chatgpt" | null;

export function clientBrand(name: string | null | undefined): Brand {
  if (!name) return null;
  if (name.startsWith("claude") || name.startsWith("local-agent-mode-")) return "claude";
  if (name === "codex-mcp-client" || name.startsWith("codex") || name.startsWith("chatgpt") || name.startsWith("openai"))
    return "chatgpt";
  return null;
}

export type AgentStatus = "off" | "failed" | "connected" | "waiting";

export function agentStatus(info: AgentInfo | null | undefined): AgentStatus {
  if (!info || (!info.enabled && !info.running)) return "off";
  if (info.error) return "failed";
  if (info.client) return "connected";
  return "waiting";
}

/** "{n} s ago" under a minute, else whole minutes. */
export function agoText(secs: number): string {
  const s = Math.max(0, Math.floor(secs));
  return s < 60 ? t("agent.secsAgo", { n: s }) : t("agent.minsAgo", { n: Math.floor(s / 60) });
}

/** A step's age in the pill: "{n}s" or "{n}m", never negative. */
export function shortAge(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return s < 60 ? t("agent.secsShort", { n: s }) : t("agent.minsShort", { n: Math.floor(s / 60) });
}

/** The state box's second line for a connected client. */
export function connectedSince(info: AgentInfo): string {
  if (info.call_secs != null) return t("agent.lastCall", { ago: agoText(info.call_secs) });
  return t("agent.connectedAgo", { ago: agoText(info.seen_secs ?? 0) });
}

/** "•••• •••• •••• •••• " and the key's last four characters; "••••" until loaded. */
export function maskKey(key: string | null | undefined): string {
  if (!key) return "••••";
  return "•••• •••• •••• •••• " + key.slice(-4);
}

/** The message that asks Claude to set Montavo up. */
export function askMessage(info: Pick<AgentInfo, "stdio_command" | "desktop_config">): string {
  const command = info.stdio_command;
  const entry = [
    `"montavo": {`,
    `  "command": ${JSON.stringify(command)},`,
    `  "args": ["--mcp-stdio"]`,
    `}`,
  ].join("\n");
  return [
    t("agent.askIntro"),
    t("agent.askIfCommands"),
    `claude mcp add --scope user montavo -- "${command}" --mcp-stdio`,
    t("agent.askIfNot", { config: info.desktop_config ?? "claude_desktop_config.json" }),
    entry,
    t("agent.askOutro"),
  ].join("\n\n");
}

export type AppId = "desktop" | "code" | "chatgpt";
export type Tone = "idle" | "wait" | "ok" | "bad";
export type ActionKind = "connect" | "remove" | "reveal" | "download";

export type AppRow = {
  id: AppId;
  name: string;
  brand: Exclude<Brand, null>;
  terminal: boolean;
  tone: Tone;
  status: string;
  note?: string;
  action?: { label: string; primary: boolean; kind: ActionKind };
  command?: string;
};

const connectAction = (): AppRow["action"] => ({ label: t("agent.connectApp"), primary: true, kind: "connect" });
const removeAction = (): AppRow["action"] => ({ label: t("agent.remove"), primary: false, kind: "remove" });

/** The three app rows for the states `agent_clients` reported. */
export function appRows(clients: AgentClients, client: string | null): AppRow[] {
  const desktopSeen = clients.desktop_seen || client === "claude-ai" || !!client?.startsWith("local-agent-mode-");
  const gptSeen = clients.chatgpt_seen || client === "codex-mcp-client";

  const desktop: AppRow = { id: "desktop", name: "Claude Desktop", brand: "claude", terminal: false, tone: "idle", status: "" };
  switch (clients.desktop) {
    case "missing":
      Object.assign(desktop, {
        status: t("agent.desktopMissing"),
        action: { label: t("agent.getDesktop"), primary: false, kind: "download" },
      });
      break;
    case "broken":
      Object.assign(desktop, {
        tone: "bad",
        status: t("agent.desktopBroken"),
        note: t("agent.desktopBrokenNote"),
        action: { label: t("agent.showFile"), primary: false, kind: "reveal" },
      });
      break;
    case "ready":
      Object.assign(desktop, { status: t("agent.notSetUp"), action: connectAction() });
      break;
    case "added":
      if (desktopSeen) Object.assign(desktop, { tone: "ok", status: t("agent.desktopConnected"), action: removeAction() });
      else
        Object.assign(desktop, {
          tone: "wait",
          status: t("agent.desktopRestart"),
          note: t("agent.desktopBackupNote"),
          action: removeAction(),
        });
      break;
  }

  const code: AppRow = { id: "code", name: "Claude Code", brand: "claude", terminal: true, tone: "idle", status: "" };
  switch (clients.code) {
    case "missing":
      Object.assign(code, { status: t("agent.codeMissing"), note: t("agent.codeMissingNote"), command: clients.code_command });
      break;
    case "ready":
      Object.assign(code, { status: t("agent.notSetUp"), action: connectAction() });
      break;
    case "connected":
      Object.assign(code, {
        tone: "ok",
        status: t("agent.codeConnected"),
        note: t("agent.codeRestartNote"),
        action: removeAction(),
      });
      break;
  }

  const gpt: AppRow = { id: "chatgpt", name: "ChatGPT", brand: "chatgpt", terminal: false, tone: "idle", status: "" };
  switch (clients.chatgpt) {
    case "missing":
      Object.assign(gpt, {
        status: t("agent.gptMissing"),
        note: t("agent.gptMissingNote"),
        action: { label: t("agent.getChatGpt"), primary: false, kind: "download" },
      });
      break;
    case "codex_only":
      Object.assign(gpt, {
        name: "Codex",
        terminal: true,
        status: t("agent.gptCodexOnly"),
        note: t("agent.gptCodexNote"),
        action: connectAction(),
      });
      break;
    case "ready":
      Object.assign(gpt, { status: t("agent.notSetUp"), action: connectAction() });
      break;
    case "added":
      if (gptSeen)
        Object.assign(gpt, { tone: "ok", status: t("agent.desktopConnected"), note: t("agent.gptConnectedNote"), action: removeAction() });
      else
        Object.assign(gpt, { tone: "wait", status: t("agent.gptRestart"), note: t("agent.gptRestartNote"), action: removeAction() });
      break;
  }
  return [desktop, code, gpt];
}

/** The last component of a folder path, for its row. */
export function folderName(path: string): string {
  const parts = path.split("/").filter(Boolean);
  return parts.length ? parts[parts.length - 1] : path;
}
