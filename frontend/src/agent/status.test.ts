import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import {
  agentStatus,
  agoText,
  appRows,
  askMessage,
  clientBrand,
  clientLabel,
  connectedSince,
  maskKey,
  shortAge,
  type AgentClients,
  type AgentInfo,
} from "./status";

beforeEach(() => setLocale("en"));

export const info = (over: Partial<AgentInfo> = {}): AgentInfo => ({
  enabled: true,
  running: true,
  url: "http://127.0.0.1:47815/mcp",
  error: null,
  allowed_folders: [],
  home: "/home/ana",
  stdio_command: "/opt/Montavo/montavo",
  platform: "linux",
  desktop_config: "/home/ana/.config/Claude/claude_desktop_config.json",
  client: null,
  seen_secs: null,
  call_secs: null,
  ...over,
});

export const clients = (over: Partial<AgentClients> = {}): AgentClients => ({
  desktop: "ready",
  desktop_config: "/home/ana/.config/Claude/claude_desktop_config.json",
  desktop_seen: false,
  code: "ready",
  code_cli: "/usr/bin/claude",
  code_command: 'claude mcp add --scope user montavo -- "/opt/Montavo/montavo" --mcp-stdio',
  chatgpt: "ready",
  chatgpt_seen: false,
  chatgpt_cli: "/usr/bin/codex",
  chatgpt_command: 'codex mcp add montavo -- "/opt/Montavo/montavo" --mcp-stdio',
  ...over,
});

describe("client names", () => {
  it.each([
    ["claude-code", "Claude Code", "claude"],
    ["claude-ai", "Claude Desktop", "claude"],
    ["claude-desktop", "Claude Desktop", "claude"],
    ["local-agent-mode-42", "Claude Desktop", "claude"],
    ["codex-mcp-client", "ChatGPT", "chatgpt"],
    ["openai-agents", "openai-agents", "chatgpt"],
    ["codex-tui", "codex-tui", "chatgpt"],
    ["my-script", "my-script", null],
  ])("%s shows as %s", (name, label, brand) => {
    expect(clientLabel(name)).toBe(label);
    expect(clientBrand(name)).toBe(brand);
  });
});

describe("service state", () => {
  it.each([
    ["no answer yet", null, "off"],
    ["off", info({ enabled: false, running: false }), "off"],
    ["running although not enabled", info({ enabled: false, client: null }), "waiting"],
    ["failed", info({ running: false, error: "Address in use" }), "failed"],
    ["connected", info({ client: "claude-code" }), "connected"],
    ["waiting", info(), "waiting"],
  ] as const)("%s", (_, i, want) => expect(agentStatus(i)).toBe(want));

  it("says how long ago, in seconds under a minute and whole minutes after", () => {
    expect(connectedSince(info({ client: "x", call_secs: 75, seen_secs: 3 }))).toBe("Last request 1 min ago");
    expect(connectedSince(info({ client: "x", call_secs: null, seen_secs: 12 }))).toBe("Connected 12 s ago");
    expect(connectedSince(info({ client: "x" }))).toBe("Connected 0 s ago");
    expect(agoText(59.9)).toBe("59 s ago");
    expect(agoText(120)).toBe("2 min ago");
    expect(shortAge(95_000)).toBe("1m");
    expect(shortAge(59_999)).toBe("59s");
    expect(shortAge(-500)).toBe("0s");
  });

  it("masks the key but its last four characters", () => {
    expect(maskKey(null)).toBe("••••");
    expect(maskKey("0123456789abcdef")).toBe("•••• •••• •••• •••• cdef");
  });
});

describe("app rows", () => {
  type Want = [id: string, name: string, tone: string, status: string, action: string | undefined];
  const row = (c: AgentClients, client: string | null = null) =>
    appRows(c, client).map((r): Want => [r.id, r.name, r.tone, r.status, r.action?.label]);

  it.each<[string, Partial<AgentClients>, string | null, Want[]]>([
    [
      "nothing installed",
      { desktop: "missing", code: "missing", chatgpt: "missing" },
      null,
      [
        ["desktop", "Claude Desktop", "idle", "Not installed on this computer", "Get Claude Desktop"],
        ["code", "Claude Code", "idle", "The claude command isn't on this computer", undefined],
        ["chatgpt", "ChatGPT", "idle", "ChatGPT's desktop app isn't on this computer", "Get ChatGPT"],
      ],
    ],
    [
      "ready everywhere",
      {},
      null,
      [
        ["desktop", "Claude Desktop", "idle", "Not set up yet", "Connect"],
        ["code", "Claude Code", "idle", "Not set up yet", "Connect"],
        ["chatgpt", "ChatGPT", "idle", "Not set up yet", "Connect"],
      ],
    ],
    [
      "added but not seen yet, codex alone",
      { desktop: "added", code: "connected", chatgpt: "codex_only" },
      null,
      [
        ["desktop", "Claude Desktop", "wait", "Added · quit and reopen Claude Desktop to finish", "Remove"],
        ["code", "Claude Code", "ok", "Connected · for every folder", "Remove"],
        ["chatgpt", "Codex", "idle", "ChatGPT isn't on this computer; the codex command is", "Connect"],
      ],
    ],
    [
      "added and seen through the current client",
      { desktop: "added", chatgpt: "added" },
      "local-agent-mode-1",
      [
        ["desktop", "Claude Desktop", "ok", "Connected", "Remove"],
        ["code", "Claude Code", "idle", "Not set up yet", "Connect"],
        ["chatgpt", "ChatGPT", "wait", "Added · quit and reopen ChatGPT to finish", "Remove"],
      ],
    ],
    [
      "broken settings, ChatGPT seen before",
      { desktop: "broken", chatgpt: "added", chatgpt_seen: true },
      null,
      [
        ["desktop", "Claude Desktop", "bad", "Couldn't read Claude Desktop's settings file", "Show the file"],
        ["code", "Claude Code", "idle", "Not set up yet", "Connect"],
        ["chatgpt", "ChatGPT", "ok", "Connected", "Remove"],
      ],
    ],
  ])("%s", (_, over, client, want) => expect(row(clients(over), client)).toEqual(want));

  it("shows the command to run when the claude tool is missing, with the terminal badge", () => {
    const code = appRows(clients({ code: "missing" }), null)[1];
    expect(code.terminal).toBe(true);
    expect(code.note).toBe("Run this once in a terminal where Claude Code works:");
    expect(code.command).toBe('claude mcp add --scope user montavo -- "/opt/Montavo/montavo" --mcp-stdio');
  });
});

describe("the message for Claude", () => {
  it("has six parts with the command quoted as it is and the entry as JSON", () => {
    const msg = askMessage(info({ stdio_command: '/opt/My "Apps"/montavo' }));
    const parts = msg.split("\n\n");
    expect(parts).toHaveLength(6);
    expect(parts[2]).toBe('claude mcp add --scope user montavo -- "/opt/My "Apps"/montavo" --mcp-stdio');
    expect(parts[3]).toContain("in /home/ana/.config/Claude/claude_desktop_config.json, under \"mcpServers\"");
    expect(parts[4]).toBe('"montavo": {\n  "command": "/opt/My \\"Apps\\"/montavo",\n  "args": ["--mcp-stdio"]\n}');
    expect(JSON.parse(`{${parts[4]}}`).montavo).toEqual({ command: '/opt/My "Apps"/montavo', args: ["--mcp-stdio"] });
    expect(parts[5]).toBe("Montavo has to be open, with Settings › AI agent turned on, while you use it.");
  });

  it("names the settings file by its name when the path is unknown", () => {
    expect(askMessage(info({ desktop_config: null })).split("\n\n")[3]).toContain("in claude_desktop_config.json,");
  });
});
