import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, onTestFinished, vi } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { entry, installLibrary, uuid } from "../test/library";
import { ONBOARDING_DEFAULTS } from "./onboarding";
import Shell from "./Shell";

let fake: FakePlatform;
let lib: ReturnType<typeof installLibrary>;

const doc = (name: string) => ({
  name,
  sections: [{ id: "s1", name: "Hook", clips: [] }],
  settings: { clip_levels: "multiply" },
});

beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
  lib = installLibrary(fake, [{ entry: entry(uuid(1), { name: "Reel", section_count: 1 }), doc: doc("Reel") }]);
  fake.handle("read_onboarding_state", () => ({ tour_hidden: true }));
  fake.handle("save_onboarding_state", () => null);
  fake.handle("get_ffmpeg_version", () => "7.1");
  fake.handle("get_demo_dir", () => "/opt/montavo/demo");
  fake.handle("get_temp_output_dir", () => "/tmp/montavo_demo_output");
  fake.handle("finish_close", () => null);
});

const listens = () => fake.log.filter((c) => c.kind === "listen").map((c) => (c as { event: string }).event);

async function startOnProjects() {
  render(<Shell />);
  await screen.findByRole("heading", { name: "Projects" });
}

async function startOnBoard() {
  lib.setReopen(uuid(1));
  render(<Shell />);
  await screen.findByTestId("board");
}

describe("start-up", () => {
  it("fires the mount calls, then reads the library and reopens the marked project", async () => {
    await startOnBoard();
    expect(fake.commandNames().slice(0, 12)).toEqual([
      "read_onboarding_state",
      "caption_model_status",
      "caption_model_status",
      "fetch_notifications",
      "get_ffmpeg_version",
      "get_demo_dir",
      "get_temp_output_dir",
      "updater_mode",
      "migrate_legacy_projects",
      "take_reopen_project",
      "list_projects",
      "read_project",
    ]);
    // The render events are followed from the start, whatever screen shows.
    expect([...listens()].sort()).toEqual([
      "agent-call",
      "app-close-requested",
      "caption-model-progress",
      "generation-complete",
      "generation-progress",
      "menu-command",
    ]);
    expect(screen.getByTitle("Rename project").textContent).toBe("Reel");
    expect(screen.getByRole("img", { name: "FFmpeg 7.1 ready" })).toBeTruthy();
  });

  it("waits for the onboarding state before touching the library", async () => {
    let release!: (v: unknown) => void;
    fake.handle("read_onboarding_state", () => new Promise((r) => (release = r)));
    render(<Shell />);
    await waitFor(() => expect(fake.commandNames()).toContain("get_temp_output_dir"));
    expect(fake.commandNames()).not.toContain("migrate_legacy_projects");
    await act(async () => release({}));
    await screen.findByRole("heading", { name: "Projects" });
    expect(fake.commandNames()).toContain("list_projects");
  });

  it("shows the projects when the marked project is gone, or when reading the onboarding state fails", async () => {
    lib.setReopen(uuid(42));
    fake.handle("read_onboarding_state", () => Promise.reject("boom"));
    await startOnProjects();
    expect(fake.calls("read_project").map((c) => c.args.id)).toEqual([uuid(42)]);
    expect(screen.getByRole("button", { name: "Open Reel" })).toBeTruthy();
  });
});

describe("saving from the shell", () => {
  it("saves on blur", async () => {
    await startOnBoard();
    await waitFor(() => expect(fake.calls("write_project")).toHaveLength(0));
    fireEvent.blur(window);
    await waitFor(() => expect(lib.writes).toHaveLength(1));
    expect(lib.writes[0].meta.edited).toBe(false);
  });

  it("Ctrl+S forces a save on the board only; Alt changes it into nothing", async () => {
    await startOnProjects();
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    fireEvent.click(screen.getByRole("button", { name: "New project" }));
    await screen.findByTestId("board");
    fireEvent.keyDown(window, { key: "s", ctrlKey: true, altKey: true });
    await act(async () => {});
    expect(fake.calls("write_project")).toHaveLength(0);
    fireEvent.keyDown(window, { key: "S", ctrlKey: true });
    await waitFor(() => expect(lib.writes).toHaveLength(1));
    expect(lib.writes[0].meta).toMatchObject({ name: "Untitled Project", section_count: 3, edited: true });
    // The whole record goes out: the stored fields over the defaults, with the change.
    expect(fake.calls("save_onboarding_state")[0].args).toEqual({
      state: { ...ONBOARDING_DEFAULTS, tour_hidden: true, own_project_started: true },
    });
  });

  it("Ctrl+O on the projects screen asks for a project file", async () => {
    await startOnProjects();
    fireEvent.keyDown(window, { key: "o", ctrlKey: true });
    await waitFor(() => expect(fake.log.some((c) => c.kind === "dialog.open")).toBe(true));
    expect(fake.log.find((c) => c.kind === "dialog.open")).toMatchObject({
      opts: { multiple: false, filters: [{ name: "Montavo Project", extensions: ["vcproj"] }] },
    });
  });

  it("on close waits for the write in flight, saves the newer edit, then finishes", async () => {
    await startOnBoard();
    let release!: () => void;
    const order: string[] = [];
    fake.handle("write_project", ({ id, meta }) => {
      order.push(`write:${(meta as { name: string }).name}`);
      return new Promise((r) => (release = () => r(entry(id as string))));
    });
    fake.handle("finish_close", () => {
      order.push("finish_close");
      return null;
    });
    fireEvent.blur(window);
    await waitFor(() => expect(order).toEqual(["write:Reel"]));
    // An edit while the first write is still out.
    fireEvent.click(screen.getByTitle("Rename project"));
    const field = screen.getByRole("textbox", { name: "Rename project" });
    fireEvent.change(field, { target: { value: "  Reel 2 " } });
    fireEvent.keyDown(field, { key: "Enter" });
    act(() => fake.emit("app-close-requested"));
    await act(async () => {});
    expect(order).toEqual(["write:Reel"]);
    await act(async () => release());
    await waitFor(() => expect(order).toEqual(["write:Reel", "write:Reel 2"]));
    await act(async () => release());
    await waitFor(() => expect(order).toEqual(["write:Reel", "write:Reel 2", "finish_close"]));
  });

  it("still finishes the close when the save fails", async () => {
    await startOnBoard();
    lib.failNextWrites(1);
    act(() => fake.emit("app-close-requested"));
    await waitFor(() => expect(fake.commandNames()).toContain("finish_close"));
    expect(fake.commandNames().filter((c) => c === "write_project")).toHaveLength(1);
  });

  it("menu export runs on the board only", async () => {
    await startOnProjects();
    act(() => fake.emit("menu-command", "export_project"));
    await act(async () => {});
    expect(fake.log.some((c) => c.kind === "dialog.save")).toBe(false);
    fireEvent.click(screen.getByRole("button", { name: "Open Reel" }));
    await screen.findByTestId("board");
    act(() => fake.emit("menu-command", "export_project"));
    await waitFor(() => expect(fake.log.some((c) => c.kind === "dialog.save")).toBe(true));
    expect(fake.log.find((c) => c.kind === "dialog.save")).toMatchObject({ opts: { defaultPath: "Reel.vcproj" } });
  });

  it("a failed final save on the way back opens the leave dialog; Leave anyway discards", async () => {
    await startOnBoard();
    lib.failNextWrites(5);
    fireEvent.click(screen.getByRole("button", { name: "Projects" }));
    await screen.findByText("Your latest changes aren't saved");
    expect(screen.getByText("Montavo couldn't save “Reel”. If you leave now, the changes since the last save are lost.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Leave anyway" }));
    await screen.findByRole("heading", { name: "Projects" });
  });
});

describe("save alert", () => {
  it("comes up after three failed saves and stays away after Keep trying", async () => {
    // The periodic save would add writes of its own on a slow run; only the saves asked for count.
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    onTestFinished(() => void vi.useRealTimers());
    await startOnBoard();
    lib.failNextWrites(4);
    for (let i = 1; i <= 3; i++) {
      fireEvent.keyDown(window, { key: "s", ctrlKey: true });
      await waitFor(() => expect(fake.calls("write_project")).toHaveLength(i));
    }
    expect(await screen.findByText("Montavo can't save “Reel”")).toBeTruthy();
    expect(screen.getByText("Couldn't write project.vcproj: disk full")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Keep trying" }));
    fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    await waitFor(() => expect(fake.calls("write_project")).toHaveLength(4));
    expect(screen.queryByText("Montavo can't save “Reel”")).toBeNull();
    expect(screen.getByText("Couldn't save")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(screen.getByText("Saved")).toBeTruthy());
  });
});

describe("opening and importing", () => {
  it("shows the command's error when a project can't be opened, then refreshes the list", async () => {
    fake.handle("read_project", () => Promise.reject("This project can't be read"));
    await startOnProjects();
    const lists = fake.calls("list_projects").length;
    fireEvent.click(screen.getByRole("button", { name: "Open Reel" }));
    await waitFor(() => expect(fake.calls("list_projects").length).toBe(lists + 1));
    expect(fake.log.find((c) => c.kind === "dialog.message")).toMatchObject({
      text: "Couldn't open this project.\n\nThis project can't be read",
      opts: { kind: "error" },
    });
  });

  it("reports each refused file and opens a single added one", async () => {
    fake.handle("import_project", ({ path }) => {
      if (String(path).includes("bad")) throw "It isn't a Montavo project, or it's damaged";
      lib.projects.set(uuid(7), { entry: entry(uuid(7), { name: "Imported" }), doc: doc("Imported") });
      return entry(uuid(7), { name: "Imported" });
    });
    await startOnProjects();
    // The screen listens from its effect, which may run a little after its heading shows.
    await waitFor(() => expect(fake.dropListenerCount()).toBe(1));
    act(() => fake.emitDragDrop({ type: "drop", paths: ["/x/bad.VCPROJ", "/x/photo.png"], position: { x: 0, y: 0 } }));
    await waitFor(() => expect(fake.log.some((c) => c.kind === "dialog.message")).toBe(true));
    expect(fake.calls("import_project").map((c) => c.args.path)).toEqual(["/x/bad.VCPROJ"]);
    expect(fake.log.find((c) => c.kind === "dialog.message")).toMatchObject({
      text: "It isn't a Montavo project, or it's damaged. Nothing was added to your projects.",
      opts: { title: "Can't open “bad.VCPROJ”", kind: "error" },
    });
    fake.openAnswers.push("/x/good.vcproj");
    fireEvent.click(screen.getByRole("button", { name: "Open from file…" }));
    await screen.findByTestId("board");
    expect(screen.getByTitle("Rename project").textContent).toBe("Imported");
  });
});

describe("the notice dialog", () => {
  it("waits while the caption editor is open and shows once it closes", async () => {
    const words = [{ text: "Hello", start: 0, end: 0.5 }];
    lib = installLibrary(fake, [
      {
        entry: entry(uuid(1), { name: "Reel", section_count: 1 }),
        doc: {
          name: "Reel",
          sections: [
            {
              id: "s1",
              name: "Hook",
              clips: [
                {
                  id: "c1",
                  path: "/v/a.mp4",
                  display_name: "a.mp4",
                  info: { path: "/v/a.mp4", duration_secs: 3, width: 1080, height: 1920, fps: 30, codec: "h264", has_audio: true },
                  captions: { words, source: "whisper", timing: 2 },
                },
              ],
            },
          ],
          settings: { clip_levels: "multiply", captions: { enabled: true } },
        },
      },
    ]);
    fake.handle("caption_model_status", () => ({ standard: true, accurate: false }));
    let publish!: (v: unknown) => void;
    fake.handle("fetch_notifications", () => new Promise((r) => (publish = r)));
    await startOnBoard();
    fireEvent.click(await screen.findByTestId("caption-badge"));
    await screen.findByTestId("caption-editor");
    await act(async () => publish([{ id: "n1", title: "Big news", body: "", kind: "info", display: "modal" }]));
    expect(screen.queryByTestId("notice-dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect((await screen.findByTestId("notice-dialog")).textContent).toContain("Big news");
  });
});
