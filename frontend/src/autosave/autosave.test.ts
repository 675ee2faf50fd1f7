import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { createProjectModel, type ProjectModelCore } from "../project/projectModel";
import { entry, installLibrary, uuid } from "../test/library";
import { createAutosave, SAVE_INTERVAL_MS, type AutosaveCore } from "./autosave";
import { freeName } from "./names";

let fake: FakePlatform;
let lib: ReturnType<typeof installLibrary>;
let model: ProjectModelCore;
let autosave: AutosaveCore;
let n = 0;

const stored = (id: string, doc: Record<string, unknown>) => ({ entry: entry(id, { name: String(doc.name) }), doc });
const clipDoc = (name: string, trim = 0) => ({
  name,
  sections: [{ id: "s1", name: "Hook", clips: [{ id: "c1", path: "/v/a.mp4", trim_start_secs: trim, thumbnail: "/tmp/montavo_thumbnails/c1.jpg" }] }],
  settings: { clip_levels: "multiply" },
});

beforeEach(() => {
  vi.useFakeTimers();
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
  lib = installLibrary(fake, [stored(uuid(1), clipDoc("Reel"))]);
  fake.files.add("/tmp/montavo_thumbnails/c1.jpg");
  model = createProjectModel();
  autosave = createAutosave(model, { newUuid: () => uuid(100 + ++n) });
});

afterEach(() => {
  autosave.dispose();
  vi.useRealTimers();
});

/** Lets the awaited commands of the fake settle without moving the clock. */
const settle = () => vi.advanceTimersByTimeAsync(0);

describe("save step timing", () => {
  it("writes an opened project once, then every 10 s only when it changed", async () => {
    await autosave.open(uuid(1));
    await vi.advanceTimersByTimeAsync(SAVE_INTERVAL_MS - 1);
    expect(lib.writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(lib.writes).toHaveLength(1);
    expect(lib.writes[0].meta).toMatchObject({ edited: false, name: "Reel", section_count: 1, clip_count: 1, combination_count: 1, cover_source: null });
    await vi.advanceTimersByTimeAsync(3 * SAVE_INTERVAL_MS);
    expect(lib.writes).toHaveLength(1);

    model.renameSection("s1", "Opening");
    await vi.advanceTimersByTimeAsync(SAVE_INTERVAL_MS);
    expect(lib.writes).toHaveLength(2);
    expect(lib.writes[1].meta.edited).toBe(true);
    expect(autosave.getState()).toMatchObject({ status: "saved", failures: 0 });
  });

  it("never stores an untouched new project unless forced", async () => {
    await autosave.create();
    expect(autosave.getState().current).toMatchObject({ id: uuid(101), written: false });
    await vi.advanceTimersByTimeAsync(5 * SAVE_INTERVAL_MS);
    expect(await autosave.saveNow()).toBe(true);
    expect(await autosave.close()).toBe(true);
    expect(lib.writes).toHaveLength(0);

    await autosave.create();
    expect(await autosave.saveNow(true)).toBe(true);
    expect(lib.writes.map((w) => [w.id, w.meta.edited])).toEqual([[uuid(102), true]]);
  });

  it("writes a new project after its first edit", async () => {
    await autosave.create();
    model.addSection();
    await vi.advanceTimersByTimeAsync(SAVE_INTERVAL_MS);
    expect(lib.writes).toHaveLength(1);
    expect(autosave.getState().current?.written).toBe(true);
  });

  it("stops the timer when no project is current", async () => {
    await autosave.open(uuid(1));
    await autosave.close();
    const before = fake.calls("write_project").length;
    model.addSection();
    await vi.advanceTimersByTimeAsync(3 * SAVE_INTERVAL_MS);
    expect(fake.calls("write_project")).toHaveLength(before);
  });

  it("saves nothing while disposed, and takes the timer and the indicator up again on start", async () => {
    await autosave.open(uuid(1));
    autosave.dispose();
    model.renameSection("s1", "Opening");
    await vi.advanceTimersByTimeAsync(3 * SAVE_INTERVAL_MS);
    expect(lib.writes).toHaveLength(0);
    expect(autosave.getState().status).not.toBe("saving");

    autosave.start();
    model.renameSection("s1", "Intro");
    await vi.advanceTimersByTimeAsync(1000);
    expect(autosave.getState().status).toBe("saving");
    await vi.advanceTimersByTimeAsync(SAVE_INTERVAL_MS);
    expect(lib.writes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3 * SAVE_INTERVAL_MS);
    expect(lib.writes).toHaveLength(1);
  });

  it("never lets two writes overlap; a later step sees the earlier one's result", async () => {
    let inFlight = 0;
    let most = 0;
    const releases: (() => void)[] = [];
    const write = lib.writes;
    fake.handle("write_project", ({ id, project, meta }) => {
      inFlight++;
      most = Math.max(most, inFlight);
      return new Promise((resolve) =>
        releases.push(() => {
          inFlight--;
          write.push({ id: id as string, project, meta: meta as never });
          resolve(entry(id as string));
        }),
      );
    });
    await autosave.open(uuid(1));
    const first = autosave.saveNow();
    model.renameSection("s1", "A");
    const second = autosave.saveNow();
    const third = autosave.saveNow();
    await settle();
    expect(releases).toHaveLength(1);
    releases[0]();
    await settle();
    expect(releases).toHaveLength(2);
    releases[1]();
    expect(await Promise.all([first, second, third])).toEqual([true, true, true]);
    expect(most).toBe(1);
    // The third step found nothing new after the second write.
    expect(write).toHaveLength(2);
    expect(write.map((w) => w.meta.edited)).toEqual([false, true]);
  });

  it("writes a thumbnail-only change without marking it edited or showing Saving…", async () => {
    await autosave.open(uuid(1));
    await autosave.saveNow();
    const statuses: string[] = [];
    autosave.subscribe(() => statuses.push(autosave.getState().status));
    model.patchClip("c1", { thumbnail: "/tmp/montavo_thumbnails/new.jpg" });
    await vi.advanceTimersByTimeAsync(300);
    expect(statuses).not.toContain("saving");
    await autosave.saveNow();
    expect(lib.writes).toHaveLength(2);
    expect(lib.writes[1].meta.edited).toBe(false);
  });

  it("shows Saving… 250 ms after an edit until the next write", async () => {
    await autosave.open(uuid(1));
    await autosave.saveNow();
    model.renameSection("s1", "B");
    await vi.advanceTimersByTimeAsync(249);
    expect(autosave.getState().status).toBe("saved");
    await vi.advanceTimersByTimeAsync(1);
    expect(autosave.getState().status).toBe("saving");
    await autosave.saveNow();
    expect(autosave.getState().status).toBe("saved");
  });
});

describe("failures", () => {
  it("raises the alert at three failures in a row; dismissal holds until a success", async () => {
    await autosave.open(uuid(1));
    lib.failNextWrites(4);
    for (let i = 1; i <= 2; i++) {
      expect(await autosave.saveNow()).toBe(false);
      expect(autosave.getState()).toMatchObject({ failures: i, status: "failed", lastError: "Couldn't write project.vcproj: disk full" });
    }
    const open = () => autosave.getState().failures >= 3 && !autosave.getState().alertDismissed;
    expect(open()).toBe(false);
    await autosave.saveNow();
    expect(open()).toBe(true);
    autosave.dismissAlert();
    await autosave.saveNow();
    expect(autosave.getState().failures).toBe(4);
    expect(open()).toBe(false);

    expect(await autosave.saveNow()).toBe(true);
    expect(autosave.getState()).toMatchObject({ failures: 0, lastError: null, status: "saved" });
    model.renameSection("s1", "again");
    lib.failNextWrites(3);
    for (let i = 0; i < 3; i++) await autosave.saveNow();
    expect(open()).toBe(true);
  });

  it("keeps retrying through the timer after a failure", async () => {
    await autosave.open(uuid(1));
    lib.failNextWrites(1);
    await vi.advanceTimersByTimeAsync(SAVE_INTERVAL_MS);
    expect(autosave.getState().status).toBe("failed");
    await vi.advanceTimersByTimeAsync(SAVE_INTERVAL_MS);
    expect(lib.writes).toHaveLength(1);
    expect(autosave.getState().status).toBe("saved");
  });

  it("close reports a failed final save and keeps the project current", async () => {
    await autosave.open(uuid(1));
    lib.failNextWrites(1);
    expect(await autosave.close()).toBe(false);
    expect(autosave.getState().current?.id).toBe(uuid(1));
    await autosave.detach();
    expect(autosave.getState().current).toBeNull();
  });
});

describe("covers", () => {
  it.each([
    [1.5, "/v/a.mp4|1.5", 1.5],
    [0, "/v/a.mp4|0", null],
  ])("a first clip starting at %s makes the cover keyed %s", async (trim, key, atSecs) => {
    lib.projects.set(uuid(2), stored(uuid(2), clipDoc("T", trim)));
    await autosave.open(uuid(2));
    await autosave.saveNow();
    await settle();
    const cover = fake.calls("generate_thumbnail").find((c) => String(c.args.outputPath).endsWith("/cover.jpg"));
    expect(cover?.args).toEqual({ videoPath: "/v/a.mp4", outputPath: `/data/projects/${uuid(2)}/cover.jpg`, atSecs });
    expect(fake.calls("set_project_cover")[0].args).toEqual({ id: uuid(2), source: key });
    // The same key is not made again.
    model.renameSection("s1", "x");
    await autosave.saveNow();
    await settle();
    expect(fake.calls("set_project_cover")).toHaveLength(1);
  });
});

describe("library operations", () => {
  it("picks free names case-insensitively", () => {
    expect(freeName("Demo copy", ["Demo", "Demo copy"])).toBe("Demo copy 2");
    expect(freeName("Untitled Project", [" untitled project "])).toBe("Untitled Project 2");
    expect(freeName("Untitled Project", ["Untitled Project", "untitled project 2"])).toBe("Untitled Project 3");
    expect(freeName("Fresh", ["Other"])).toBe("Fresh");
  });

  it("duplicates under a free copy name and puts the copy first", async () => {
    lib.projects.clear();
    await autosave.init();
    fake.handle("duplicate_project", ({ name }) => entry(uuid(9), { name: name as string }));
    lib.projects.set(uuid(1), stored(uuid(1), { name: "Demo" }));
    lib.projects.set(uuid(3), stored(uuid(3), { name: "Demo copy" }));
    await autosave.refresh();
    await autosave.duplicate(uuid(1));
    expect(fake.calls("duplicate_project")[0].args).toEqual({ id: uuid(1), name: "Demo copy 2" });
    expect(autosave.getState().entries[0].id).toBe(uuid(9));
  });

  it("names a new project freely against the library", async () => {
    lib.projects.set(uuid(4), stored(uuid(4), { name: "untitled project" }));
    await autosave.init();
    await autosave.create();
    expect(model.getState().projectName).toBe("Untitled Project 2");
    expect(model.getState().sections.map((s) => s.name)).toEqual(["Hook", "Body", "CTA"]);
  });

  it("imports files in order, the last first, and collects refusals", async () => {
    fake.handle("import_project", ({ path }) => {
      if (path === "/b.vcproj") throw "It isn't a Montavo project, or it's damaged";
      return entry(path === "/a.vcproj" ? uuid(21) : uuid(23), { name: String(path) });
    });
    await autosave.init();
    const r = await autosave.importFiles(["/a.vcproj", "/b.vcproj", "/c.vcproj"]);
    expect(r.added.map((e) => e.id)).toEqual([uuid(21), uuid(23)]);
    expect(r.failed).toEqual([{ path: "/b.vcproj", error: "It isn't a Montavo project, or it's damaged" }]);
    expect(autosave.getState().entries.slice(0, 2).map((e) => e.id)).toEqual([uuid(23), uuid(21)]);
  });

  it("opens with the stored document, stamps opened_at and reports a restored copy", async () => {
    vi.setSystemTime(new Date("2026-12-21T12:00:00Z"));
    fake.handle("read_project", () => ({ project: clipDoc("Reel"), restored: true }));
    await autosave.init();
    await autosave.open(uuid(1));
    expect(autosave.getState().restored).toBe(true);
    expect(autosave.getState().entries.find((e) => e.id === uuid(1))?.opened_at).toBe("2026-12-21T12:00:00.000Z");
    autosave.dismissRestored();
    expect(autosave.getState().restored).toBe(false);
  });

  it("passes a failed open on and leaves the current project", async () => {
    await autosave.open(uuid(1));
    await expect(autosave.open(uuid(77))).rejects.toBe("This project can't be read");
    expect(autosave.getState().current?.id).toBe(uuid(1));
  });

  it("remembers a written project for the restart, and clears the marker for a new one", async () => {
    await autosave.open(uuid(1));
    await autosave.rememberForRestart();
    expect(lib.reopenMarker).toBe(uuid(1));
    await autosave.create();
    await autosave.rememberForRestart();
    expect(fake.calls("set_reopen_project").at(-1)?.args).toEqual({ id: null });
    expect(lib.reopenMarker).toBeNull();
  });

  it("init prefers the legacy import over the reopen marker", async () => {
    lib.setLegacy(uuid(5));
    lib.setReopen(uuid(1));
    const r = await autosave.init();
    expect(r.reopen).toBe(uuid(5));
    expect(fake.commandNames()).toEqual(["migrate_legacy_projects", "list_projects"]);
  });

  it("exports a listed entry without stamping it", async () => {
    fake.handle("save_project", () => null);
    await autosave.init();
    fake.saveAnswers.push("/home/u/out.vcproj");
    expect(await autosave.exportEntry(uuid(1))).toBe(true);
    expect(fake.calls("read_project")[0].args).toEqual({ id: uuid(1), touch: false });
    expect(fake.log.find((c) => c.kind === "dialog.save")).toMatchObject({ opts: { defaultPath: "Reel.vcproj" } });
    expect(fake.calls("save_project")[0].args.path).toBe("/home/u/out.vcproj");
  });

  it("renames with the trimmed name and ignores a blank one", async () => {
    fake.handle("rename_project", () => null);
    await autosave.init();
    await autosave.rename(uuid(1), "   ");
    await autosave.rename(uuid(1), "  New  ");
    expect(fake.calls("rename_project").map((c) => c.args)).toEqual([{ id: uuid(1), name: "New" }]);
    expect(autosave.getState().entries[0].name).toBe("New");
  });
});
