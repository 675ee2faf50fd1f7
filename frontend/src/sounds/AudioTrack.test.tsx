import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { soundDefaults } from "../project/defaults";
import { createProjectModel, useProjectModel, type ProjectModelCore } from "../project/projectModel";
import type { Clip, Section, Sound } from "../project/types";
import { AudioLane } from "../board/AudioLane";
import { defaultSettings } from "../project/defaults";
import { AudioTrack } from "./AudioTrack";

let fake: FakePlatform;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
  fake.handle("get_audio_info", ({ path }) => {
    if (String(path).includes("bad")) throw "not an audio file";
    return { path, duration_secs: 3, sample_rate: 48000, channels: 2 };
  });
});

const clip = (id: string, secs: number): Clip => ({
  id,
  path: `/v/${id}.mp4`,
  display_name: `${id}.mp4`,
  info: { path: `/v/${id}.mp4`, duration_secs: secs, width: 1080, height: 1920, fps: 30, codec: "h264", has_audio: true },
});
const sound = (id: string, fields: Partial<Sound> = {}): Sound =>
  ({ ...soundDefaults(), id, name: id, takes: [{ path: `/a/${id}.m4a`, secs: 6 }], duration_secs: 2, ...fields }) as Sound;

function Harness({ core, onClose }: { core: ProjectModelCore; onClose: () => void }) {
  const m = useProjectModel(core);
  return <AudioTrack model={m} sectionId="s1" projectId="p1" onClose={onClose} />;
}

function setup(sections: Section[]) {
  const core = createProjectModel();
  core.setSections(sections);
  const onClose = vi.fn();
  render(<Harness core={core} onClose={onClose} />);
  return { core, onClose, sounds: () => core.getState().sections[0].sounds ?? [] };
}

const hook = (sounds: Sound[] = []): Section => ({ id: "s1", name: "Hook", clips: [clip("long", 10), clip("short", 4)], sounds });

describe("the Audio track", () => {
  it("adds audio files at the playhead; a file that fails is reported and the others still come", async () => {
    const { sounds } = setup([hook()]);
    expect(screen.getByTestId("audio-time").textContent).toBe("0:00.0 / 0:10.0");
    fake.openAnswers.push(["/a/hit.wav", "/a/bad.wav", "/a/whoosh.mp3"]);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Add file…" }));
    });
    expect(sounds().map((s) => [s.name, s.kind, s.duration_secs, s.captions_mode])).toEqual([
      ["hit.wav", "file", 3, "never"],
      ["whoosh.mp3", "file", 3, "never"],
    ]);
    expect(screen.getByRole("alert").textContent).toBe("Couldn't add bad.wav: not an audio file");
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("whoosh.mp3");
    const opened = fake.log.find((c) => c.kind === "dialog.open");
    expect(opened).toMatchObject({ opts: { multiple: true, filters: [{ name: "Audio track", extensions: ["mp3", "wav", "m4a", "aac", "aif", "aiff", "flac", "ogg", "caf"] }] } });
  });

  it("moves a sound with the pointer, only after 3 px, and keeps it inside the section", () => {
    const { sounds } = setup([hook([sound("vo", { offset_secs: 1 })])]);
    const block = screen.getByTestId("sound-block");
    const pps = 798 / 10; // the timeline's fallback width at 1×
    fireEvent.pointerDown(block, { button: 0, clientX: 100 });
    fireEvent.pointerMove(window, { clientX: 102 });
    expect(sounds()[0].offset_secs).toBe(1);
    fireEvent.pointerMove(window, { clientX: 100 + 2 * pps, altKey: true });
    expect(sounds()[0].offset_secs).toBe(3);
    fireEvent.pointerMove(window, { clientX: 100 + 30 * pps, altKey: true });
    expect(sounds()[0].offset_secs).toBe(8);
    fireEvent.pointerUp(window);
  });

  it("shows the selected sound's warnings and settings, duplicates and deletes it", () => {
    const { sounds } = setup([hook([sound("vo", { offset_secs: 3, name: "VO 1" })])]);
    fireEvent.pointerDown(screen.getByTestId("sound-block"), { button: 0, clientX: 50 });
    fireEvent.pointerUp(window);
    const panel = screen.getByTestId("sound-panel");
    expect(panel.textContent).toContain("Cut short in short.mp4 (shorter than 5.0 s).");
    expect(panel.textContent).toContain("Hook 3.0–5.0 s of 10.0 s");
    expect(panel.textContent).toContain("In every video, 3.0 s after Hook starts.");
    fireEvent.change(screen.getByLabelText("Volume"), { target: { value: "130" } });
    expect(sounds()[0].volume).toBe(130);
    fireEvent.click(screen.getByRole("button", { name: "Duplicate" }));
    expect(sounds().map((s) => [s.name, s.offset_secs])).toEqual([
      ["VO 1", 3],
      ["VO 1 copy", 5.2],
    ]);
    fireEvent.keyDown(window, { key: "Delete" });
    expect(sounds().map((s) => s.name)).toEqual(["VO 1"]);
    expect(screen.getByTestId("sound-panel").textContent).toContain("Hook · 1 sound");
  });

  it("the record target line follows the selection; Escape closes when idle", () => {
    const { onClose } = setup([hook([sound("rec", { kind: "recording", name: "VO 2" })])]);
    expect(screen.getByTestId("rec-target").textContent).toBe("R records a new sound at 0.0 s (stops at 10.0 s)");
    fireEvent.pointerDown(screen.getByTestId("sound-block"), { button: 0, clientX: 50 });
    fireEvent.pointerUp(window);
    expect(screen.getByTestId("rec-target").textContent).toBe("R records a new take of VO 2");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalled();
  });

  it("moves a sound to another section with the playhead at its start there", () => {
    const body: Section = { id: "s2", name: "Body", clips: [clip("b", 4)], sounds: [] };
    const { core } = setup([hook([sound("vo", { offset_secs: 8, name: "VO 1" })]), body]);
    fireEvent.pointerDown(screen.getByTestId("sound-block"), { button: 0, clientX: 50 });
    fireEvent.pointerUp(window);
    fireEvent.click(screen.getByRole("button", { name: "Body" }));
    expect(core.getState().sections[1].sounds?.[0].offset_secs).toBe(2);
    expect(screen.getByTestId("audio-time").textContent).toBe("0:02.0 / 0:04.0");
    expect((screen.getByLabelText("Name") as HTMLInputElement).value).toBe("VO 1");
  });

  it("a press in this window without microphone access says why and stays idle", async () => {
    setup([hook()]);
    await act(async () => {
      fireEvent.keyDown(window, { key: "r" });
    });
    expect(screen.getByRole("alert").textContent).toBe("Recording failed: No microphone access in this window");
    expect(screen.getByRole("button", { name: /^Record/ })).toBeTruthy();
  });
});

describe("the Audio track's caption preview", () => {
  const words = [{ text: "Hello", start: 0.2, end: 0.6 }];
  const heard = (c: Clip): Clip => ({ ...c, captions: { words, source: "whisper", timing: 2 } });
  const voiced = (mode: Sound["captions_mode"]) =>
    sound("vo", { captions_mode: mode, takes: [{ path: "/a/vo.m4a", secs: 6, captions: { words, source: "whisper", timing: 2 } }] });
  it.each([
    ["the clip's own words", true, [heard(clip("long", 10))], [], true],
    ["a clip switched off", true, [{ ...heard(clip("long", 10)), captions: { words, source: "whisper", timing: 2, off: true } }], [], false],
    ["captions off for the project", false, [heard(clip("long", 10))], [], false],
    ["a silent clip under a voice-over", true, [clip("long", 10)], [voiced("auto")], true],
    ["a silent clip under a voice-over never captioned", true, [clip("long", 10)], [voiced("never")], false],
  ] as const)("%s", (_, enabled, clips, sounds, shown) => {
    const core = createProjectModel();
    core.setSections([{ id: "s1", name: "Hook", clips: [...clips], sounds: [...sounds] }]);
    core.setCaptionSettings((s) => ({ ...s, enabled }));
    render(<Harness core={core} onClose={() => {}} />);
    expect(screen.queryByTestId("audio-caption-preview") !== null).toBe(shown);
  });
});

describe("the lane's Audio row", () => {
  it("opens the Audio track of a section, or with a sound chosen, and marks cut sounds", () => {
    const opened: string[] = [];
    const sections = [hook([sound("vo", { offset_secs: 3, name: "VO 1" })]), { id: "s2", name: "Body", clips: [], sounds: [] }];
    render(
      <AudioLane
        sections={sections}
        settings={defaultSettings()}
        open
        onToggle={() => {}}
        onExitChange={() => {}}
        onEveryExit={() => {}}
        onUseMine={() => {}}
        onEditRandomList={() => {}}
        onOpenAudio={(sid, snd) => opened.push(`${sid} ${snd ?? "-"}`)}
      />,
    );
    const boxes = screen.getAllByTestId("lane-sounds");
    expect(boxes[1].textContent).toBe("No sounds · click to add");
    fireEvent.click(screen.getByText("VO 1"));
    fireEvent.click(boxes[1]);
    fireEvent.click(screen.getByRole("button", { name: "Open the Audio track" }));
    expect(opened).toEqual(["s1 vo", "s2 -", "s1 -"]);
    expect(screen.getByLabelText("Cut short in some videos")).toBeTruthy();
  });
});
