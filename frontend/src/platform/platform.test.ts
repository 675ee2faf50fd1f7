import { describe, expect, it } from "vitest";
import { dialog, fs, invoke, listen, listenWhile, setPlatform } from ".";
import { createFakePlatform } from "./fake";

describe("platform", () => {
  // First in the file: no platform has been set yet, and no bridge is injected.
  it("refuses every call outside the app with one plain string", async () => {
    await expect(invoke("list_projects")).rejects.toBe("Platform not available");
    await expect(listen("menu-command", () => {})).rejects.toBe("Platform not available");
    await expect(dialog.open({})).rejects.toBe("Platform not available");
    await expect(fs.exists("/tmp")).rejects.toBe("Platform not available");
  });

  it("delegates to the platform that was set, errors as strings", async () => {
    const fake = createFakePlatform();
    setPlatform(fake);
    fake.handle("get_demo_dir", () => "/opt/demo");
    fake.handle("read_project", () => {
      throw new Error("This project can't be read");
    });
    await expect(invoke("get_demo_dir")).resolves.toBe("/opt/demo");
    await expect(invoke("read_project", { id: "x" })).rejects.toBe("This project can't be read");
    await expect(invoke("Get_demo_dir")).rejects.toBe("Command Get_demo_dir not found");
  });

  it("removes a listener whose registration completes after its owner left", async () => {
    const fake = createFakePlatform();
    setPlatform(fake);
    const seen: unknown[] = [];
    const stop = listenWhile("menu-command", (p) => seen.push(p));
    stop(); // before the registration resolved
    await Promise.resolve();
    await Promise.resolve();
    expect(fake.listenerCount("menu-command")).toBe(0);
    fake.emit("menu-command", "export_csv");
    expect(seen).toEqual([]);

    const stop2 = listenWhile("menu-command", (p) => seen.push(p));
    await Promise.resolve();
    await Promise.resolve();
    fake.emit("menu-command", "export_project");
    stop2();
    fake.emit("menu-command", "export_csv");
    expect(seen).toEqual(["export_project"]);
  });
});
