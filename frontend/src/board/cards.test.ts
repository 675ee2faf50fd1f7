import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { clip, section } from "../plan/fixtures";
import { clipBadge, clipLengthText, dropResult, emptyColumnHint, shortClipName } from "./cards";

beforeEach(() => setLocale("en"));

describe("clip cards", () => {
  it.each([
    ["short.mp4", "short.mp4"],
    ["abcdefghijklmnopqrstuv.mp4", "abcdefghijklmnopqrstuv.mp4"], // exactly 26
    ["abcdefghijklmnopqrstuvwxyz012.mov", "abcdefghij..tuvwxyz012.mov"], // 33 characters: 10 and 10 of the stem
    ["abcdefghijklmnopqrstuvwxyz.averyverylongextension", "abcdefghijklmnopqrstuvwx...averyverylongextension"],
    ["no-extension-at-all-but-quite-long", "no-extension..t-quite-long"],
  ])("shortens %j to %j", (name, shown) => expect(shortClipName(name)).toBe(shown));

  it("shows the trimmed length or the duration, minutes and two-digit seconds", () => {
    const info = { path: "", duration_secs: 75.9, width: 1, height: 1, fps: 30, codec: "h264", has_audio: true };
    expect(clipBadge(clip("a", { info }))).toEqual({ text: "1:15", trimmed: false });
    expect(clipBadge(clip("a", { info, trim_start_secs: 10 }))).toEqual({ text: "1:05", trimmed: true });
    expect(clipBadge(clip("a", { info, trim_start_secs: 2, trim_end_secs: 9.5 }))).toEqual({ text: "0:07", trimmed: true });
    expect(clipBadge(clip("a"))).toBeNull();
    expect(clipLengthText(0)).toBe("");
  });

  it("hints by the default section names of the window's language", () => {
    expect(emptyColumnHint("Hook")).toBe("The first 2–3 seconds that stop the scroll.");
    expect(emptyColumnHint("CTA")).toBe("The ask: an offer, a download, a next step.");
    expect(emptyColumnHint("Outro")).toBe("Each clip here is one option for this part.");
    setLocale("pt-BR");
    expect(emptyColumnHint("Hook")).not.toBe("The first 2–3 seconds that stop the scroll.");
  });
});

describe("drops on the board", () => {
  const board = [
    section("section_1", [clip("clip_a"), clip("clip_b"), clip("clip_c")]),
    section("section_2", [clip("clip_d")]),
    section("demo_section_hook_1", []),
  ];

  it("moves a section to the target's place", () => {
    const r = dropResult(board, "section_1", "demo_section_hook_1");
    expect(r?.kind === "sections" && r.sections.map((s) => s.id)).toEqual(["section_2", "demo_section_hook_1", "section_1"]);
  });

  it("moves a clip within its own section", () => {
    const r = dropResult(board, "clip_c", "clip_a");
    expect(r).toEqual({ kind: "clips", sectionId: "section_1", clips: [board[0].clips[2], board[0].clips[0], board[0].clips[1]] });
  });

  it("does nothing without a target, on itself, across sections or on a column", () => {
    expect(dropResult(board, "clip_a", null)).toBeNull();
    expect(dropResult(board, "clip_a", "clip_a")).toBeNull();
    expect(dropResult(board, "clip_a", "clip_d")).toBeNull();
    expect(dropResult(board, "clip_a", "section_2")).toBeNull();
    expect(dropResult(board, "section_1", "clip_d")).toBeNull();
  });

  it("goes by the kind the dragged item carries, not by the look of its id", () => {
    const imported = [section("hook", [clip("section_a"), clip("section_b")]), section("body", [])];
    const moved = dropResult(imported, "body", "hook", "section");
    expect(moved?.kind === "sections" && moved.sections.map((s) => s.id)).toEqual(["body", "hook"]);
    const clips = dropResult(imported, "section_b", "section_a", "clip");
    expect(clips?.kind === "clips" && clips.clips.map((c) => c.id)).toEqual(["section_b", "section_a"]);
  });
});
