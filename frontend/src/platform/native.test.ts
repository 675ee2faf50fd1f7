import { afterEach, describe, expect, it } from "vitest";
import { createNativePlatform } from "./native";

// A stand-in for the injected bridge: records calls, answers from a table, and
// delivers events the way the native side does (name + payload).
function installBridge(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((fn) => fn(payload));
  window.__MONTAVO__ = {
    invoke: async (cmd, args = {}) => {
      calls.push({ cmd, args });
      const answer = answers[cmd];
      if (!answer) throw `Command ${cmd} not found`;
      return answer(args);
    },
    listen: (event, fn) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(fn);
      return () => listeners.get(event)!.delete(fn);
    },
    convertFileSrc: (path) => `http://127.0.0.1:1/secret/${encodeURIComponent(path)}`,
  };
  return { calls, listeners, emit };
}

afterEach(() => {
  delete window.__MONTAVO__;
});

describe("native platform", () => {
  it("rejects with a plain string outside the app", async () => {
    const p = createNativePlatform();
    await expect(p.invoke("list_projects")).rejects.toBe("Platform not available");
    expect(p.convertFileSrc("/a b.mp4")).toBe("/a b.mp4");
  });

  it("maps the facilities onto plug-in commands with the page's argument names", async () => {
    const bridge = installBridge({
      "dialog:open": () => ["/v/a.mp4"],
      "dialog:ask": () => true,
      "dialog:message": () => null,
      "fs:exists": (a) => a.path === "/v/a.mp4",
      "app:version": () => "0.13.2",
    });
    const p = createNativePlatform();
    const filters = [{ name: "Video", extensions: ["mp4", "mov"] }];
    expect(await p.dialog.open({ multiple: true, filters, title: undefined })).toEqual(["/v/a.mp4"]);
    expect(await p.dialog.ask("Delete?", { okLabel: "Delete", kind: "warning" })).toBe(true);
    await p.dialog.message("Saved");
    expect(await p.fs.exists("/v/a.mp4")).toBe(true);
    expect(await p.app.getVersion()).toBe("0.13.2");
    expect(bridge.calls).toEqual([
      { cmd: "dialog:open", args: { multiple: true, filters } },
      { cmd: "dialog:ask", args: { okLabel: "Delete", kind: "warning", text: "Delete?" } },
      { cmd: "dialog:message", args: { text: "Saved" } },
      { cmd: "fs:exists", args: { path: "/v/a.mp4" } },
      { cmd: "app:version", args: {} },
    ]);
    await expect(p.invoke("nope")).rejects.toBe("Command nope not found");
  });

  it("reports download progress on its own channel and stops listening afterwards", async () => {
    let channel = "";
    const bridge = installBridge({
      "updater:check": () => ({ version: "0.14.0", currentVersion: "0.13.2", body: "notes" }),
      "updater:download_and_install": (a) => {
        channel = String(a.channel);
        bridge.emit(channel, { event: "Started", contentLength: 10 });
        bridge.emit(channel, { event: "Progress", chunkLength: 10 });
        bridge.emit(channel, { event: "Finished" });
        return null;
      },
    });
    const update = await createNativePlatform().updater.check();
    expect(update).toMatchObject({ version: "0.14.0", currentVersion: "0.13.2", body: "notes" });
    expect(update && "date" in update).toBe(false);
    const events: unknown[] = [];
    await update!.downloadAndInstall((e) => events.push(e));
    expect(bridge.calls[1]).toEqual({ cmd: "updater:download_and_install", args: { version: "0.14.0", channel } });
    expect(events).toEqual([
      { event: "Started", contentLength: 10 },
      { event: "Progress", chunkLength: 10 },
      { event: "Finished" },
    ]);
    expect(bridge.listeners.get(channel)?.size).toBe(0);
  });

  it("delivers drag-and-drop events until unlistened", async () => {
    const bridge = installBridge({});
    const seen: unknown[] = [];
    const off = await createNativePlatform().webview.onDragDropEvent((e) => seen.push(e));
    const drop = { type: "drop", paths: ["/v/a.mp4"], position: { x: 1, y: 2 } };
    bridge.emit("montavo://drag-drop", drop);
    off();
    bridge.emit("montavo://drag-drop", drop);
    expect(seen).toEqual([drop]);
  });
});
