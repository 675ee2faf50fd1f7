import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform, type Update, type UpdateEvent } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { paragraphs, pickNotices, bannerTip, noticeKind, type AppNotification } from "./notices";
import { pillLook, progressPercent } from "./UpdatePill";
import { CHECK_EVERY_MS, createSelfUpdater, UPDATED_TO_KEY, type SelfUpdaterView, type UpdaterState } from "./updater";

let fake: FakePlatform;
let storage: Map<string, string>;
const store = () => ({
  getItem: (k: string) => storage.get(k) ?? null,
  setItem: (k: string, v: string) => void storage.set(k, v),
  removeItem: (k: string) => void storage.delete(k),
});

beforeEach(() => {
  vi.useFakeTimers();
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
  storage = new Map();
  fake.handle("updater_mode", () => "mac");
});
afterEach(() => vi.useRealTimers());

function makeUpdate(version: string, script: (emit: (e: UpdateEvent) => void) => Promise<void> = async () => {}): Update {
  return {
    version,
    currentVersion: "0.13.2",
    downloadAndInstall: (onEvent) => script((e) => onEvent?.(e)),
  };
}

function updaterWith(beforeRestart = vi.fn(async () => {})) {
  const u = createSelfUpdater({
    beforeRestart,
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    storage: store(),
  });
  return { u, beforeRestart };
}
const flush = () => vi.advanceTimersByTimeAsync(0);
const relaunches = () => fake.log.filter((c) => c.kind === "process.relaunch").length;

describe("start", () => {
  it("does nothing at all in mode off", async () => {
    fake.handle("updater_mode", () => "off");
    storage.set(UPDATED_TO_KEY, "0.13.2");
    const { u } = updaterWith();
    await u.start();
    expect(fake.log.some((c) => c.kind === "updater.check")).toBe(false);
    expect(storage.get(UPDATED_TO_KEY)).toBe("0.13.2");
    expect(u.getState().phase).toBe("idle");
  });

  it.each([
    ["the version now running", "0.13.2", "done"],
    ["another version", "0.14.0", "idle"],
  ])("an update restarted into %s", async (_, stored, phase) => {
    storage.set(UPDATED_TO_KEY, stored);
    const { u } = updaterWith();
    await u.start();
    expect(u.getState().phase).toBe(phase);
    expect(storage.has(UPDATED_TO_KEY)).toBe(false);
  });

  it("checks again every 6 hours", async () => {
    const { u } = updaterWith();
    await u.start();
    const checks = () => fake.log.filter((c) => c.kind === "updater.check").length;
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS - 1);
    expect(checks()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(checks()).toBe(2);
    u.dispose();
    await vi.advanceTimersByTimeAsync(CHECK_EVERY_MS);
    expect(checks()).toBe(2);
  });
});

describe("offers", () => {
  it("keeps a hidden offer of the same version hidden and shows a newer one", async () => {
    fake.update = makeUpdate("0.14.0");
    const { u } = updaterWith();
    await u.start();
    expect(u.getState()).toMatchObject({ phase: "available", version: "0.14.0", currentVersion: "0.13.2" });
    u.hide();
    await u.check();
    expect(u.getState().hidden).toBe(true);
    fake.update = makeUpdate("0.15.0");
    await u.check();
    expect(u.getState()).toMatchObject({ phase: "available", version: "0.15.0", hidden: false });
  });

  it("ignores offers while downloading and after a failure", async () => {
    let finish!: () => void;
    fake.update = makeUpdate("0.14.0", (emit) => {
      emit({ event: "Started" });
      emit({ event: "Progress", chunkLength: 3_400_000 });
      return new Promise<void>((r) => (finish = r));
    });
    const { u } = updaterWith();
    await u.start();
    void u.startUpdate();
    await flush();
    expect(u.getState()).toMatchObject({ phase: "downloading", downloaded: 3_400_000, total: null });
    fake.update = makeUpdate("0.15.0");
    await u.check();
    expect(u.getState().version).toBe("0.14.0");
    finish();
    await flush();
    expect(u.getState().phase).toBe("ready");
    expect(storage.get(UPDATED_TO_KEY)).toBe("0.14.0");

    const failing = updaterWith().u;
    fake.update = makeUpdate("0.14.0", async () => {
      throw "signature mismatch";
    });
    await failing.start();
    await failing.startUpdate();
    expect(failing.getState()).toMatchObject({ phase: "error", hidden: false });
    fake.update = makeUpdate("0.16.0");
    await failing.check();
    expect(failing.getState().phase).toBe("error");
  });

  it("goes through installing with the download's progress", async () => {
    const seen: string[] = [];
    fake.update = makeUpdate("0.14.0", async (emit) => {
      emit({ event: "Started", contentLength: 10_000_000 });
      emit({ event: "Progress", chunkLength: 2_500_000 });
      emit({ event: "Finished" });
    });
    const { u } = updaterWith();
    u.subscribe(() => seen.push(`${u.getState().phase}:${progressPercent(u.getState())}`));
    await u.start();
    await u.startUpdate();
    expect(seen).toContain("downloading:25");
    expect(seen).toContain("installing:100");
    expect(u.getState().phase).toBe("ready");
  });
});

describe("restart", () => {
  async function ready(beforeRestart?: () => Promise<void>) {
    fake.update = makeUpdate("0.14.0");
    const made = updaterWith(beforeRestart && vi.fn(beforeRestart));
    await made.u.start();
    await made.u.startUpdate();
    return made;
  }

  it("counts down from 5 and restarts, after saving", async () => {
    const { u, beforeRestart } = await ready();
    expect(u.getState().countdown).toBe(5);
    await vi.advanceTimersByTimeAsync(4000);
    expect(u.getState().countdown).toBe(1);
    expect(relaunches()).toBe(0);
    await vi.advanceTimersByTimeAsync(1000);
    expect(beforeRestart).toHaveBeenCalledTimes(1);
    expect(relaunches()).toBe(1);
  });

  it("waits for a render and starts again from 5 after it", async () => {
    const { u } = await ready();
    await vi.advanceTimersByTimeAsync(2000);
    u.setBusy(true);
    expect(u.getState().countdown).toBeNull();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(relaunches()).toBe(0);
    u.setBusy(false);
    expect(u.getState().countdown).toBe(5);
    await vi.advanceTimersByTimeAsync(5000);
    expect(relaunches()).toBe(1);
  });

  it("Next launch stops the countdown for this run", async () => {
    const { u } = await ready();
    u.hide();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(relaunches()).toBe(0);
    expect(u.getState().countdown).toBeNull();
  });

  it("never restarts by itself when the save before it fails; by hand it still can", async () => {
    const { u } = await ready(async () => {
      throw "Couldn't write project.vcproj: disk full";
    });
    await vi.advanceTimersByTimeAsync(5000);
    expect(relaunches()).toBe(0);
    expect(u.getState()).toMatchObject({
      phase: "ready",
      countdown: null,
      restartError: "Couldn't write project.vcproj: disk full",
    });
    await vi.advanceTimersByTimeAsync(30_000);
    expect(relaunches()).toBe(0);
    await u.restart();
    expect(relaunches()).toBe(1);
  });
});

describe("the pill", () => {
  const view = (s: Partial<UpdaterState>, busy = false): SelfUpdaterView => ({
    mode: "mac",
    phase: "idle",
    version: "0.14.0",
    currentVersion: "0.13.2",
    downloaded: 0,
    total: null,
    hidden: false,
    countdown: null,
    restartError: null,
    visible: true,
    busy,
    startUpdate: () => {},
    restart: () => {},
    hide: () => {},
    ...s,
  });
  it.each<[string, Partial<UpdaterState>, boolean, string, string | undefined]>([
    ["available", { phase: "available" }, false, "Montavo 0.14.0 is out", "you're on 0.13.2"],
    ["available, running version unknown", { phase: "available", currentVersion: null }, false, "Montavo 0.14.0 is out", undefined],
    ["downloading with a length", { phase: "downloading", downloaded: 12_600_000, total: 50_000_000 }, false, "Downloading 0.14.0", "13 / 50 MB · 25%"],
    ["downloading without one", { phase: "downloading", downloaded: 1_400_000 }, false, "Downloading 0.14.0", "1 MB"],
    ["installing", { phase: "installing" }, false, "Installing 0.14.0…", "almost there"],
    ["ready during a render", { phase: "ready" }, true, "Update ready", "restart after your render"],
    ["counting down", { phase: "ready", countdown: 3 }, false, "Restarting in 3s", "your project reopens as is"],
    ["ready", { phase: "ready" }, false, "Update ready", "restart to finish"],
    ["save failed", { phase: "ready", restartError: "disk full" }, false, "Update ready", "couldn't save your project, so Montavo didn't restart: disk full"],
    ["error", { phase: "error" }, false, "Couldn't update in place", "get 0.14.0 from the website"],
    ["done", { phase: "done" }, false, "Updated to 0.14.0", undefined],
  ])("%s", (_, s, busy, title, sub) => {
    const look = pillLook(view(s, busy))!;
    expect(look.title).toBe(title);
    expect(look.sub).toBe(sub);
  });
  it("groups megabytes for the language", () => {
    setLocale("pt-BR");
    expect(pillLook(view({ phase: "downloading", downloaded: 0, total: 1_500_000_000 }))!.sub).toContain("1.500");
  });
});

describe("notices", () => {
  const n = (over: Partial<AppNotification>): AppNotification => ({ id: "a", title: "T", body: "", kind: "info", display: "banner", ...over });
  it("offers the first banner and the first modal notice", () => {
    const list = [n({ id: "m1", display: "modal" }), n({ id: "b1", display: "toast" }), n({ id: "m2", display: "modal" })];
    expect(pickNotices(list)).toEqual({ banner: list[1], modal: list[0] });
    expect(pickNotices(list.slice(2)).modal?.id).toBe("m2");
  });
  it("cleans the texts", () => {
    expect(bannerTip(n({ title: "New", body: "  two\n\n  lines\t here " }))).toBe("New — two lines here");
    expect(bannerTip(n({ title: "New", body: " \n " }))).toBe("New");
    expect(paragraphs("first\nline\n \n\nsecond  \n\n\n  ")).toEqual(["first\nline", "second"]);
    expect(noticeKind("promo")).toBe("info");
    expect(noticeKind("warning")).toBe("warning");
  });
});
