import { act, fireEvent, render, renderHook, screen, waitFor, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { TooltipProvider } from "../ui/Tooltip";
import { ActivityPill, stepText, undoShortcut, type AgentActivity, type AgentStep } from "./ActivityPill";
import { AgentPanel, useNewest } from "./AgentPanel";
import { clients, info } from "./status.test";
import type { AgentInfo } from "./status";

let fake: FakePlatform;
let state: AgentInfo;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
  state = info({ enabled: false, running: false });
  fake.handle("agent_info", () => state);
  fake.handle("agent_clients", () => clients());
  fake.handle("set_agent_enabled", ({ enabled }) => (state = info({ enabled: !!enabled, running: !!enabled })));
  fake.handle("set_agent_folders", ({ folders }) => {
    const list = folders as string[];
    if (list.some((f) => !f.startsWith("/"))) throw `Not a folder: ${list.find((f) => !f.startsWith("/"))}`;
    return (state = { ...state, allowed_folders: list });
  });
  fake.handle("agent_key", () => "k".repeat(60) + "WXYZ");
});

const panel = () =>
  render(
    <TooltipProvider>
      <AgentPanel />
    </TooltipProvider>,
  );

describe("Agent Mode panel", () => {
  it("shows nothing below the switch while off, and the service once turned on", async () => {
    panel();
    const sw = await screen.findByRole("switch", { name: "Let an AI agent use Montavo" });
    expect(sw.getAttribute("aria-checked")).toBe("false");
    expect(screen.queryByText("Connect an app")).toBeNull();
    fireEvent.click(sw);
    await screen.findByText("On · waiting for an app to connect");
    expect(fake.calls("set_agent_enabled").map((c) => c.args)).toEqual([{ enabled: true }]);
    expect(await screen.findByTestId("agent-app-desktop")).toBeTruthy();
  });

  it("disables the switch while it changes: no click, key or focus reaches it", async () => {
    let finish = () => {};
    fake.handle("set_agent_enabled", ({ enabled }) => new Promise((res) => (finish = () => res((state = info({ enabled: !!enabled, running: !!enabled }))))));
    panel();
    const sw = await screen.findByRole("switch", { name: "Let an AI agent use Montavo" });
    fireEvent.click(sw);
    await waitFor(() => expect(sw).toHaveProperty("disabled", true));
    fireEvent.click(sw);
    expect(fake.calls("set_agent_enabled")).toHaveLength(1);
    await act(async () => finish());
    await waitFor(() => expect(sw).toHaveProperty("disabled", false));
    expect(sw.getAttribute("aria-checked")).toBe("true");
  });

  it("shows a refused connect under its row and the folders' refusal under the list", async () => {
    state = info();
    fake.handle("connect_client", () => {
      throw "The claude command isn't on this computer.";
    });
    panel();
    const row = await screen.findByTestId("agent-app-code");
    fireEvent.click(within(row).getByRole("button", { name: "Connect" }));
    expect(await within(row).findByRole("alert")).toHaveProperty("textContent", "The claude command isn't on this computer.");
    expect(within(screen.getByTestId("agent-app-desktop")).queryByRole("alert")).toBeNull();

    fake.openAnswers.push("relative/folder");
    fireEvent.click(screen.getByRole("button", { name: "Add folder…" }));
    await screen.findByText("Not a folder: relative/folder");
    fake.openAnswers.push("/home/ana/Videos");
    fireEvent.click(screen.getByRole("button", { name: "Add folder…" }));
    await screen.findByText("/home/ana/Videos");
    expect(screen.queryByText("Not a folder: relative/folder")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Remove Videos" }));
    await screen.findByText("Your home folder");
    expect(fake.calls("set_agent_folders").map((c) => c.args.folders)).toEqual([
      ["relative/folder"],
      ["/home/ana/Videos"],
      [],
    ]);
  });

  it("masks the key until shown and gives the default address when none is reported", async () => {
    state = info({ url: null });
    panel();
    fireEvent.click(await screen.findByRole("button", { name: /Other ways to connect/ }));
    fireEvent.click(screen.getByRole("tab", { name: "Other app" }));
    expect(screen.getByTestId("agent-url").textContent).toBe("http://127.0.0.1:47815/mcp");
    await waitFor(() => expect(screen.getByTestId("agent-key").textContent).toBe("•••• •••• •••• •••• WXYZ"));
    fireEvent.click(screen.getByRole("button", { name: "Show" }));
    expect(screen.getByTestId("agent-key").textContent).toBe("k".repeat(60) + "WXYZ");
    expect(fake.calls("agent_key")).toHaveLength(1);
  });
});

describe("activity pill", () => {
  const activity = (over: Partial<AgentActivity> = {}): AgentActivity => ({
    steps: [],
    canUndo: false,
    undoBlocked: false,
    undo: vi.fn(),
    ...over,
  });
  const pill = (a: AgentActivity, now = () => 1_000_000) =>
    render(
      <TooltipProvider>
        <ActivityPill activity={a} onOpenSettings={() => {}} now={now} />
      </TooltipProvider>,
    );

  it("is hidden with no connected app and no steps", async () => {
    state = info();
    pill(activity());
    await act(async () => {});
    await waitFor(() => expect(fake.calls("agent_info").length).toBeGreaterThan(0));
    expect(screen.queryByTestId("agent-pill")).toBeNull();
  });

  it("lists the newest steps with their ages and undoes the last one", async () => {
    state = info({ client: "claude-code", seen_secs: 95 });
    const undo = vi.fn();
    const steps = Array.from({ length: 10 }, (_, i) => ({
      at: 1_000_000 - (10 - i) * 95_000,
      key: "agentLog.addSection",
      vars: { name: `S${i}` },
    }));
    pill(activity({ steps, canUndo: true, undo }));
    const button = await screen.findByTestId("agent-pill");
    await waitFor(() => expect(button.textContent).toContain("Claude Code"));
    expect(button.textContent).toContain("10");
    fireEvent.click(button);
    const pop = await screen.findByTestId("agent-pill-popover");
    expect(pop.textContent).toContain("Claude Code is connected");
    expect(pop.textContent).toContain("95 s ago");
    const items = within(pop).getAllByRole("listitem").map((li) => li.textContent);
    expect(items).toHaveLength(8);
    expect(items[0]).toBe("1mAdded the section S9");
    expect(items[7]).toBe("12mAdded the section S2");
    fireEvent.click(within(pop).getByRole("button", { name: /Undo last/ }));
    expect(undo).toHaveBeenCalledTimes(1);
  });

  it("writes counted lines in the singular or plural, and names the undo key of the platform", async () => {
    const lines = () =>
      (
        [
        { key: "agentLog.importClips", vars: { count: 1, section: "Hook" } },
        { key: "agentLog.importClips", vars: { count: 3, section: "Hook" } },
        { key: "agentLog.textVariants", vars: { count: 1, target: "Body" } },
        { key: "agentLog.recipe", vars: { count: 1 } },
        { key: "agentLog.addSection", vars: { name: "CTA" } },
        ] as Pick<AgentStep, "key" | "vars">[]
      ).map(stepText);
    expect(lines()).toEqual([
      "Added 1 clip to Hook",
      "Added 3 clips to Hook",
      "Set 1 text variant on Body",
      "Set up the project from a recipe (1 video)",
      "Added the section CTA",
    ]);
    setLocale("pt-BR");
    expect(lines().slice(0, 2)).toEqual(["Adicionou 1 clipe a Hook", "Adicionou 3 clipes a Hook"]);
    setLocale("en");
    expect([undoShortcut("Linux x86_64"), undoShortcut("MacIntel")]).toEqual(["Ctrl+Z", "⌘Z"]);

    state = info();
    pill(activity({ steps: [{ at: 999_000, key: "agentLog.importClips", vars: { count: 1, section: "Hook" } }], canUndo: true }));
    fireEvent.click(await screen.findByTestId("agent-pill"));
    const pop = await screen.findByTestId("agent-pill-popover");
    expect(within(pop).getAllByRole("listitem")[0].textContent).toBe("1sAdded 1 clip to Hook");
    expect(within(pop).getByRole("button", { name: /Undo last/ }).textContent).toBe("Undo last Ctrl+Z");
  });

  it("explains a blocked undo", async () => {
    state = info();
    pill(activity({ steps: [{ at: 999_000, key: "agentLog.captionStyle" }], undoBlocked: true }));
    fireEvent.click(await screen.findByTestId("agent-pill"));
    const pop = await screen.findByTestId("agent-pill-popover");
    expect(within(pop).getByRole("button", { name: /Undo last/ })).toHaveProperty("disabled", true);
    expect(pop.textContent).toContain("No app connected right now");
    expect(pop.textContent).toContain("You've edited the project since the agent's last change");
  });
});

describe("newest answer wins", () => {
  it("drops an answer to a request sent before the one already shown", async () => {
    const shown: string[] = [];
    const { result } = renderHook(() => useNewest<string>((v) => shown.push(v)));
    let answerOld!: (v: string) => void;
    const old = result.current(() => new Promise<string>((r) => (answerOld = r)));
    await result.current(() => Promise.resolve("after the change"));
    answerOld("before the change");
    await old;
    expect(shown).toEqual(["after the change"]);
    await result.current(() => Promise.resolve("next poll"));
    expect(shown).toEqual(["after the change", "next poll"]);
  });
});
