import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { combinationCount } from "./derive";
import { createProjectModel } from "./projectModel";
import { THUMBNAIL_DIR, thumbnailPath, thumbnailSrc, thumbnailStem } from "./thumbnails";
import type { ClipInfo, Section } from "./types";

let fake: FakePlatform;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
});

const info = (path: string, width = 1080, height = 1920): ClipInfo => ({
  path, duration_secs: 3, width, height, fps: 30, codec: "h264", has_audio: true,
});

describe("thumbnail file names", () => {
  it.each(["../../x", "a/b", "..", "", "%2F", "c\\d", "é"])("keep %j inside the thumbnail folder", (id) => {
    const path = thumbnailPath(id);
    const name = path.slice(THUMBNAIL_DIR.length + 1);
    expect(path.startsWith(`${THUMBNAIL_DIR}/`)).toBe(true);
    expect(name).toMatch(/^[A-Za-z0-9_%~-]+\.jpg$/);
  });

  it("leave editor ids as they are and tell different ids apart", () => {
    expect(thumbnailStem("clip_1700000000000_3")).toBe("clip_1700000000000_3");
    const ids = ["a/b", "a%2Fb", "a_b", "a.b", "a%b", ""];
    expect(new Set(ids.map(thumbnailStem)).size).toBe(ids.length);
  });

  it("bound very long ids", () => {
    const a = thumbnailStem("x".repeat(500));
    const b = thumbnailStem("x".repeat(499) + "y");
    expect(a.length).toBeLessThanOrEqual(180);
    expect(a).not.toBe(b);
  });
});

describe("combinationCount", () => {
  const clip = (id: string, variants = 0, mode?: "shuffle") => ({
    id, path: `/${id}`, display_name: id,
    text_variants: Array.from({ length: variants }, (_, i) => ({ id: `v${i}`, name: "", layers: [] })),
    text_mode: mode,
  });
  it.each<[string, Section[], number]>([
    ["no sections", [], 0],
    ["an empty section", [{ id: "a", name: "", clips: [clip("c")] }, { id: "b", name: "", clips: [] }], 0],
    ["clip multipliers (2, 1) and (3)", [
      { id: "a", name: "", clips: [clip("c1", 2), clip("c2")] },
      { id: "b", name: "", clips: [clip("c3", 3)] },
    ], 9],
    ["shuffled variants count once", [{ id: "a", name: "", clips: [clip("c", 3, "shuffle")] }], 1],
    ["section variants multiply", [{ id: "a", name: "", clips: [clip("c1"), clip("c2")], text_variants: [{ id: "v", name: "", layers: [] }, { id: "w", name: "", layers: [] }] }], 4],
  ])("%s", (_, sections, n) => expect(combinationCount(sections)).toBe(n));
});

describe("projectModel", () => {
  it("probes and thumbnails added clips; the first clips set the output size", async () => {
    fake.handle("get_clip_info", ({ path }) => {
      if (path === "/bad.mp4") throw "ffprobe failed: nope";
      return info(path as string, path === "/b.mp4" ? 640 : 1080, path === "/b.mp4" ? 360 : 1920);
    });
    fake.handle("generate_thumbnail", ({ outputPath }) => outputPath);
    const m = createProjectModel();
    m.applyProjectFile({ sections: [{ id: "s", name: "A", clips: [] }] });
    await m.whenRepaired();
    const made = await m.addClipPaths("s", ["/a.mp4", "/b.mp4"]);
    expect(m.getState().settings).toMatchObject({ target_width: 1080, target_height: 1920 });
    expect(made.map((c) => c.display_name)).toEqual(["a.mp4", "b.mp4"]);
    expect(made[0].thumbnail).toBe(thumbnailPath(made[0].id));
    expect(fake.calls("generate_thumbnail")[0].args).toEqual({ videoPath: "/a.mp4", outputPath: thumbnailPath(made[0].id) });
    // Later clips never change the size; a failed probe keeps the clip without info.
    const later = await m.addClipPaths("s", ["/bad.mp4"]);
    expect(later[0].info).toBeUndefined();
    expect(m.getState().sections[0].clips).toHaveLength(3);
    expect(m.getState().settings.target_width).toBe(1080);
  });

  it("leaves the size when the first new clip could not be probed", async () => {
    fake.handle("get_clip_info", () => Promise.reject("No video stream found"));
    fake.handle("generate_thumbnail", () => Promise.reject("Thumbnail generation failed"));
    const m = createProjectModel();
    m.applyProjectFile({ sections: [{ id: "s", name: "A", clips: [] }] });
    await m.addClipPaths("s", ["/a.mp4"]);
    expect(m.getState().settings).toMatchObject({ target_width: 1920, target_height: 1080 });
    expect(m.getState().sections[0].clips[0].thumbnail).toBeUndefined();
  });

  it("repairs probe results and missing thumbnails after a load", async () => {
    const kept = thumbnailPath("c2");
    fake.files.add(kept);
    fake.handle("get_clip_info", ({ path }) => info(path as string));
    fake.handle("generate_thumbnail", ({ videoPath, outputPath }) => {
      if (videoPath === "/gone.mp4") throw "Thumbnail generation failed: no file";
      return outputPath;
    });
    const m = createProjectModel();
    m.applyProjectFile({
      sections: [{
        id: "s",
        clips: [
          { id: "../../c1", path: "/a.mp4", trim_start_secs: 1.5 },
          { id: "c2", path: "/b.mp4", thumbnail: kept, info: info("/b.mp4") },
          { id: "c3", path: "/gone.mp4", thumbnail: "/tmp/montavo_thumbnails/c3.jpg", info: info("/gone.mp4") },
        ],
      }],
    });
    await m.whenRepaired();
    const [c1, c2, c3] = m.getState().sections[0].clips;
    expect(c1.info?.path).toBe("/a.mp4");
    expect(c1.thumbnail).toBe(`${THUMBNAIL_DIR}/%2E%2E%2F%2E%2E%2Fc1.jpg`);
    expect(fake.calls("generate_thumbnail")[0].args).toMatchObject({ atSecs: 1.5 });
    expect(c2.thumbnail).toBe(kept);
    expect(fake.calls("generate_thumbnail").map((c) => c.args.videoPath)).toEqual(["/a.mp4", "/gone.mp4"]);
    expect(fake.calls("get_clip_info")).toHaveLength(1);
    expect("thumbnail" in c3).toBe(false);
  });

  it("gives a thumbnail made again in the place of a missing one a new address", async () => {
    fake.handle("get_clip_info", ({ path }) => info(path as string));
    fake.handle("generate_thumbnail", ({ outputPath }) => outputPath);
    const gone = thumbnailPath("gone");
    const kept = thumbnailPath("kept");
    fake.files.add(kept);
    const keptSrc = thumbnailSrc(kept);
    const goneSrc = thumbnailSrc(gone);
    const m = createProjectModel();
    m.applyProjectFile({
      sections: [{
        id: "s",
        clips: [
          { id: "gone", path: "/a.mp4", thumbnail: gone, info: info("/a.mp4") },
          { id: "kept", path: "/b.mp4", thumbnail: kept, info: info("/b.mp4") },
        ],
      }],
    });
    await m.whenRepaired();
    expect(m.getState().sections[0].clips[0].thumbnail).toBe(gone);
    // The card's failed load of the missing file is not what it shows again.
    expect(thumbnailSrc(gone)).not.toBe(goneSrc);
    expect(thumbnailSrc(kept)).toBe(keptSrc);
  });

  it("stops repairing a document that was replaced", async () => {
    let release!: () => void;
    fake.handle("get_clip_info", () => new Promise((r) => (release = () => r(info("/a.mp4")))));
    fake.handle("generate_thumbnail", ({ outputPath }) => outputPath);
    const m = createProjectModel();
    m.applyProjectFile({ sections: [{ id: "s", clips: [{ id: "c", path: "/a.mp4" }] }] });
    m.applyProjectFile({ name: "Other", sections: [] });
    release();
    await Promise.resolve();
    await m.whenRepaired();
    expect(m.getState().projectName).toBe("Other");
    expect(m.getState().sections).toEqual([]);
    expect(fake.calls("generate_thumbnail")).toHaveLength(0);
  });

  it("adds nothing when the file dialog fails or another document was loaded meanwhile", async () => {
    fake.dialog.open = () => Promise.reject("The dialog could not be shown");
    const m = createProjectModel();
    m.applyProjectFile({ sections: [{ id: "s", name: "A", clips: [] }] });
    await expect(m.addClipsToSection("s")).resolves.toEqual([]);

    let release!: () => void;
    fake.handle("get_clip_info", ({ path }) => new Promise((r) => (release = () => r(info(path as string, 640, 360)))));
    fake.handle("generate_thumbnail", ({ outputPath }) => outputPath);
    const adding = m.addClipPaths("s", ["/a.mp4"]);
    // The next project has a section with the same id.
    m.applyProjectFile({ name: "Other", sections: [{ id: "s", name: "B", clips: [] }] });
    release();
    await expect(adding).resolves.toEqual([]);
    expect(m.getState().sections[0].clips).toEqual([]);
    expect(m.getState().settings).toMatchObject({ target_width: 1920, target_height: 1080 });
  });

  it("frees sounds limited to a clip that leaves its section", () => {
    const m = createProjectModel();
    m.applyProjectFile({
      sections: [
        { id: "a", clips: [{ id: "c1", path: "/1" }, { id: "c2", path: "/2" }], sounds: [{ id: "snd", only_clip_id: "c1" }] },
        { id: "b", clips: [] },
      ],
    });
    m.moveClip("a", "a", "c1", 1);
    expect(m.getState().sections[0].clips.map((c) => c.id)).toEqual(["c2", "c1"]);
    expect(m.getState().sections[0].sounds![0].only_clip_id).toBe("c1");
    m.moveClip("a", "b", "c1", 0);
    expect(m.getState().sections[1].clips.map((c) => c.id)).toEqual(["c1"]);
    expect(m.getState().sections[0].sounds![0].only_clip_id).toBeNull();
  });

  it("keeps a clip where it is when it is moved to a section that does not exist", () => {
    const m = createProjectModel();
    m.applyProjectFile({ sections: [{ id: "a", clips: [{ id: "c1", path: "/1" }], sounds: [{ id: "snd", only_clip_id: "c1" }] }] });
    const before = m.getState().sections;
    m.moveClip("a", "gone", "c1", 0);
    expect(m.getState().sections).toBe(before);
  });

  it("stores a clip level of 100 as null and names new sections by count", () => {
    const m = createProjectModel();
    m.applyProjectFile({ sections: [{ id: "a", clips: [{ id: "c", path: "/1" }] }] });
    m.setClipVolume("c", 100);
    expect(m.getState().sections[0].clips[0].clip_volume).toBeNull();
    m.setClipVolume("c", 70);
    expect(m.getState().sections[0].clips[0].clip_volume).toBe(70);
    const id = m.addSection();
    expect(m.getState().sections[1]).toEqual({ id, name: "Section 2", clips: [], text_variants: [], exit_transition: null, sounds: [] });
  });

  it("exports the document through the save dialog", async () => {
    fake.handle("save_project", () => null);
    const m = createProjectModel();
    m.applyProjectFile({ name: "Reel", sections: [] });
    expect(await m.exportProject()).toBe(false);
    fake.saveAnswers.push("/home/u/Reel.vcproj");
    expect(await m.exportProject()).toBe(true);
    const save = fake.log.filter((c) => c.kind === "dialog.save");
    expect(save[0]).toMatchObject({ opts: { defaultPath: "Reel.vcproj", filters: [{ name: "Montavo Project", extensions: ["vcproj"] }] } });
    expect(fake.calls("save_project")[0].args).toEqual({ path: "/home/u/Reel.vcproj", project: m.projectFile() });
  });
});
