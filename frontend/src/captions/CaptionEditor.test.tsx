import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { clip, section } from "../plan/fixtures";
import { createFakePlatform } from "../platform/fake";
import { setPlatform } from "../platform";
import { setLocale } from "../i18n";
import { defaultCaptionSettings } from "../project/defaults";
import type { CaptionSettings, CaptionWord, Clip, ClipCaptions } from "../project/types";
import { TooltipProvider } from "../ui/Tooltip";
import { CaptionEditor } from "./CaptionEditor";
import type { ClipStatus } from "./queue";
import { badgeText, CaptionStrip, ModelDialogBody, StylePanel } from "./StylePanel";

const w = (text: string, start: number, end: number, extra: Partial<CaptionWord> = {}): CaptionWord => ({ text, start, end, ...extra });

beforeEach(() => {
  setPlatform(createFakePlatform());
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
});

function Editor({ initial, status = { kind: "ready", count: 2 }, style = { ...defaultCaptionSettings(), enabled: true }, spy }: {
  initial: Clip;
  status?: ClipStatus;
  style?: CaptionSettings;
  spy?: { retranscribe?: () => void; captions?: (c: ClipCaptions) => void; close?: () => void };
}) {
  const [c, setC] = useState(initial);
  return (
    <TooltipProvider>
      <CaptionEditor
        clip={c}
        section={section("Hook", [c])}
        clipNumber={1}
        clipTotal={3}
        style={style}
        onStyleChange={() => {}}
        status={status}
        width={1080}
        height={1920}
        scaleMode="fit"
        stylePanel={() => null}
        onCaptions={(captions) => {
          spy?.captions?.(captions);
          setC((old) => ({ ...old, captions }));
        }}
        onCaptionSource={(caption_source) => setC((old) => ({ ...old, caption_source }))}
        onRetranscribe={spy?.retranscribe ?? (() => {})}
        onTurnOn={() => {}}
        onOpenModel={() => {}}
        onOpenOverlays={() => {}}
        onClose={spy?.close ?? (() => {})}
      />
    </TooltipProvider>
  );
}

const speaking = (words: CaptionWord[]) => clip("c", { trim_end_secs: 4, captions: { words, source: "/clips/c.mp4|4.00", timing: 2 } });

describe("the caption editor", () => {
  it("shows the eyebrow, the caption lines and the selected word with its times", () => {
    render(<Editor initial={speaking([w("Hello", 0.52, 0.9), w("world.", 0.9, 1.3), w("Again", 2.5, 3)])} />);
    expect(screen.getByText("Hook · clip 1 of 3")).toBeTruthy();
    expect(screen.getByText("Words · 2 captions")).toBeTruthy();
    expect((screen.getByLabelText("Caption 1") as HTMLInputElement).value).toBe("Hello world.");
    expect((screen.getByTestId("caption-word-field") as HTMLInputElement).value).toBe("Hello");
    expect(screen.getByTestId("caption-word-times").textContent).toBe("0.52s–0.90s");
  });

  it("types a line over its words; a full stop starts a new caption", () => {
    render(<Editor initial={speaking([w("one", 0, 0.4), w("two", 0.4, 0.8), w("three", 0.8, 1.2)])} />);
    fireEvent.change(screen.getByLabelText("Caption 1"), { target: { value: "one. two three" } });
    expect(screen.getByText("Words · 2 captions")).toBeTruthy();
    expect((screen.getByLabelText("Caption 2") as HTMLInputElement).value).toBe("two three");
  });

  it("deletes a recognised word to a restorable blank; Backspace in the word field edits the text instead", () => {
    render(<Editor initial={speaking([w("Hello", 0.5, 0.9), w("there", 0.9, 1.3)])} />);
    const field = screen.getByTestId("caption-word-field");
    fireEvent.keyDown(field, { key: "Backspace" });
    expect(screen.queryByText("“Hello” was deleted.")).toBeNull();
    fireEvent.click(screen.getByText("Delete word"));
    expect(screen.getByText("“Hello” was deleted.")).toBeTruthy();
    fireEvent.click(screen.getByText("Restore"));
    expect((screen.getByLabelText("Caption 1") as HTMLInputElement).value).toBe("Hello there");
  });

  it("with a deleted word selected, emphasises the caption on screen", () => {
    render(<Editor initial={speaking([w("Hello", 0, 0.5), w("big", 0.5, 0.9), w("world", 0.9, 1.4)])} />);
    const rows = () => [...screen.getByTestId("caption-lines").children].map((r) => r.className.includes("bg-muted"));
    expect(rows()).toEqual([true]);
    fireEvent.click(screen.getByText("Delete word"));
    expect(screen.getByText("“Hello” was deleted.")).toBeTruthy();
    expect(rows()).toEqual([true]);
  });

  it("deletes the selected word with the Delete key outside text fields", () => {
    render(<Editor initial={speaking([w("Hello", 0.5, 0.9), w("there", 0.9, 1.3)])} />);
    act(() => void fireEvent.keyDown(window, { key: "Delete" }));
    expect(screen.getByText("“Hello” was deleted.")).toBeTruthy();
  });

  it("adds a caption at the playhead as an added word that a delete removes", () => {
    render(<Editor initial={speaking([w("Hello", 1, 1.5)])} />);
    fireEvent.click(screen.getByTestId("caption-add"));
    expect((screen.getByTestId("caption-word-field") as HTMLInputElement).value).toBe("Text");
    expect(screen.getByText("Words · 2 captions")).toBeTruthy();
    fireEvent.click(screen.getByText("Delete word"));
    expect(screen.getByText("Words · 1 caption")).toBeTruthy();
  });

  it("asks before transcribing an edited clip again", () => {
    const retranscribe = vi.fn();
    render(<Editor initial={speaking([w("Hello", 1, 1.5, { original: "Helo" })])} spy={{ retranscribe }} />);
    fireEvent.click(screen.getByTestId("caption-redo"));
    expect(screen.getByText("Your fixes on this clip will be replaced by a new transcription.")).toBeTruthy();
    expect(retranscribe).not.toHaveBeenCalled();
    fireEvent.click(screen.getAllByText("Transcribe again").at(-1)!);
    expect(retranscribe).toHaveBeenCalledTimes(1);
  });

  it("Escape closes the style popover or the question first, then the editor", async () => {
    const close = vi.fn();
    render(<Editor initial={speaking([w("Hello", 1, 1.5, { original: "Helo" })])} spy={{ close }} />);
    const escape = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Escape" });
    fireEvent.click(screen.getByTestId("caption-editor-style"));
    await screen.findByRole("dialog");
    escape();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    fireEvent.click(screen.getByTestId("caption-redo"));
    await screen.findByRole("dialog");
    escape();
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(close).not.toHaveBeenCalled();
    escape();
    expect(close).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ kind: "running" } as ClipStatus, "Transcribing this clip…"],
    [{ kind: "error", message: "Transcription failed: x" } as ClipStatus, "Couldn't transcribe this clip: Transcription failed: x"],
  ])("shows the status %j instead of the lines", (status, text) => {
    render(<Editor initial={speaking([w("Hello", 1, 1.5)])} status={status} />);
    expect(screen.getAllByText(text).length).toBeGreaterThan(0);
    expect(screen.queryByTestId("caption-lines")).toBeNull();
  });

  it("says there is no speech, and disables the clip's switch without a transcript", () => {
    render(<Editor initial={speaking([w("late", 5, 6)])} />);
    expect(screen.getAllByText("No speech found in this clip. It gets no captions.").length).toBeGreaterThan(0);
    render(<Editor initial={clip("raw", { trim_end_secs: 2 })} status={{ kind: "queued" }} />);
    const switches = screen.getAllByRole("switch", { name: "Show captions on this clip" });
    // Really unavailable: a disabled button is skipped by Tab and ignores keys and clicks.
    expect(switches[1]).toHaveProperty("disabled", true);
    expect(switches[0]).toHaveProperty("disabled", false);
  });

  it("switches captions off for the clip, hiding the preview and the source choice", () => {
    const captions = vi.fn();
    render(<Editor initial={speaking([w("Hello", 1, 1.5)])} spy={{ captions }} />);
    expect(screen.getByText("Captions from")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Show captions on this clip" }));
    expect(captions.mock.calls.at(-1)![0].off).toBe(true);
    expect(screen.queryByText("Captions from")).toBeNull();
    expect(screen.queryByTestId("caption-stage-canvas")).toBeNull();
  });
});

describe("badges, strip and model dialog", () => {
  it.each([
    [{ kind: "hidden" }, null],
    [{ kind: "queued" }, { label: "CC", tip: "Captions: queued" }],
    [{ kind: "ready", count: 1 }, { label: "CC 1", tip: "Captions: 1 word · click to fix" }],
    [{ kind: "edited", count: 4 }, { label: "CC ✎", tip: "Captions: 4 words, fixed by you" }],
    [{ kind: "audio", count: 2 }, { label: "CC ♪ 2", tip: "Captions: 2 words from the Audio track" }],
    [{ kind: "none" }, { label: "CC –", tip: "No speech found: this clip gets no captions" }],
    [{ kind: "error", message: "boom" }, { label: "CC !", tip: "Captions failed: boom" }],
  ] as [ClipStatus, unknown][])("badge for %j", (status, expected) => {
    expect(badgeText(status)).toEqual(expected);
  });

  const queue = (fields: object) =>
    ({ pending: 0, failed: 0, done: 0, total: 0, ready: true, download: null, downloadError: null, modelReady: { standard: true, accurate: false }, retryFailed: () => {}, ...fields }) as never;
  const on = { ...defaultCaptionSettings(), enabled: true };

  it.each([
    [{ pending: 2, done: 1, total: 3 }, "Transcribing clip 2 of 3"],
    [{ failed: 2, done: 1, total: 3 }, "2 clips couldn't be transcribed"],
    [{ ready: false, pending: 3, total: 3 }, "Captions are waiting for the speech model"],
    [{ download: { model: "standard", received: 12_400_000, total: 0 } }, "Downloading speech model · 12 of … MB"],
  ])("strip for %j", (fields, text) => {
    render(<CaptionStrip queue={queue(fields)} style={on} />);
    expect(screen.getByTestId("caption-strip-text").textContent).toBe(text);
  });

  it("the style panel's note names what uniqueness does to captions, in both languages", () => {
    const panel = () => (
      <TooltipProvider>
        <StylePanel style={on} onChange={() => {}} sections={[]} width={1080} height={1920} scaleMode="fit" onToggle={() => {}} onOpenModel={() => {}} />
      </TooltipProvider>
    );
    const { rerender } = render(panel());
    expect(screen.getByText(/^Same style on every clip/).textContent).toBe(
      "Same style on every clip. Picking a style resets font and colours to its defaults. With Unique's “Nudge text position and size slightly” on, captions get nudged too.",
    );
    setLocale("pt-BR");
    rerender(panel());
    expect(screen.getByText(/^O mesmo estilo/).textContent).toContain("Com “Variar levemente a posição e o tamanho do texto” do Exclusivo ligado");
    setLocale("en");
  });

  it("offers to download, shows progress and disables the radios while downloading", () => {
    const { rerender } = render(
      <ModelDialogBody queue={queue({ modelReady: { standard: false, accurate: false } })} style={on} clipCount={1} onUse={() => {}} onClose={() => {}} />,
    );
    expect(screen.getByTestId("caption-model-go").textContent).toBe("Download and caption 1 clip");
    rerender(
      <ModelDialogBody queue={queue({ modelReady: { standard: false, accurate: false }, download: { model: "standard", received: 3_000_000, total: 0 } })} style={on} clipCount={1} onUse={() => {}} onClose={() => {}} />,
    );
    expect(screen.getByTestId("caption-model-progress").textContent).toContain("3 of 57 MB");
    expect(screen.getByText("Continue in background")).toBeTruthy();
    expect(screen.getAllByRole("radio").every((r) => (r as HTMLInputElement).disabled)).toBe(true);
    rerender(<ModelDialogBody queue={queue({})} style={on} clipCount={2} onUse={() => {}} onClose={() => {}} />);
    expect(screen.getByTestId("caption-model-go").textContent).toBe("Caption 2 clips");
  });

  it("reopened during a download, selects the model being downloaded, not the project's", () => {
    const busy = queue({ modelReady: { standard: false, accurate: false }, download: { model: "accurate", received: 0, total: 0 } });
    render(<ModelDialogBody queue={busy} style={on} clipCount={1} onUse={() => {}} onClose={() => {}} />);
    const checked = screen.getAllByRole("radio").map((r) => (r as HTMLInputElement).checked);
    expect(on.model).toBe("standard");
    expect(checked).toEqual([false, true]);
    expect(screen.getByTestId("caption-model-progress").textContent).toContain("0 of 190 MB");
  });
});
