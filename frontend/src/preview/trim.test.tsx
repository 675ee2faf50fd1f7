import { fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../i18n";
import { neutralTreatment } from "../plan/records";
import { setPlatform } from "../platform";
import { createFakePlatform } from "../platform/fake";
import { defaultUniqueness } from "../project/defaults";
import type { Clip, TextLayer } from "../project/types";
import { signed } from "../wall/treatments";
import { LayerView } from "../overlay/LayerView";
import { ClipPreview } from "./ClipPreview";
import {
  clickTime,
  dragEnd,
  dragStart,
  factsText,
  openingTrim,
  savedTrim,
  seekAfterEnd,
  treatmentChips,
  trimChanged,
  trimTimeText,
} from "./trim";

// The overlay editor's own layer drawing, watched to show the preview draws through it.
vi.mock("../overlay/LayerView", async (original) => {
  const real = await original<typeof import("../overlay/LayerView")>();
  return { ...real, LayerView: vi.fn(real.LayerView) };
});

beforeEach(() => {
  setLocale("en");
  setPlatform(createFakePlatform());
});
afterEach(() => vi.restoreAllMocks());

const info = { path: "/c.mp4", duration_secs: 10, width: 1080, height: 1920, fps: 29.97, codec: "h264", has_audio: true };

describe("trim maths", () => {
  it.each([
    ["untrimmed with facts", { info }, { start: 0, end: 10 }],
    ["trimmed", { info, trim_start_secs: 2, trim_end_secs: 6 }, { start: 2, end: 6 }],
    ["without facts", {}, { start: 0, end: 0 }],
  ])("opens %s", (_n, clip, trim) => {
    expect(openingTrim(clip)).toEqual(trim);
  });

  it.each([
    ["start follows the pointer", "start", 3, 3],
    ["start stops 0.1 s before the end", "start", 8, 5.9],
    ["start stops at 0", "start", -2, 0],
    ["end follows the pointer", "end", 8, 8],
    ["end stops 0.1 s after the start", "end", 1, 2.1],
    ["end stops at the duration", "end", 14, 10],
  ] as const)("%s", (_n, which, time, result) => {
    const trim = { start: 2, end: 6 };
    const v = which === "start" ? dragStart(time, trim) : dragEnd(time, trim, 10);
    expect(v).toBeCloseTo(result, 9);
  });

  it("seeks back inside the kept part", () => {
    expect(seekAfterEnd(7, { start: 2, end: 6 })).toBe(5.5);
    expect(seekAfterEnd(7, { start: 5.8, end: 6 })).toBe(5.8);
    expect(seekAfterEnd(4, { start: 2, end: 6 })).toBeNull();
    expect([clickTime(1, { start: 2, end: 6 }), clickTime(4, { start: 2, end: 6 }), clickTime(9, { start: 2, end: 6 })]).toEqual([2, 4, 6]);
  });

  it.each([
    [{ start: 0, end: 10 }, {}],
    [{ start: 0, end: 12 }, {}],
    [{ start: 1.5, end: 10 }, { start: 1.5 }],
    [{ start: 0, end: 4 }, { end: 4 }],
    [{ start: 1, end: 4 }, { start: 1, end: 4 }],
  ])("saves %j as %j", (trim, saved) => {
    expect(savedTrim(trim, 10)).toEqual(saved);
  });

  it("saving is on only when the working trim differs from the stored one", () => {
    expect(trimChanged({ start: 0, end: 10 }, {}, 10)).toBe(false);
    expect(trimChanged({ start: 0, end: 9 }, {}, 10)).toBe(true);
    expect(trimChanged({ start: 2, end: 6 }, { trim_start_secs: 2, trim_end_secs: 6 }, 10)).toBe(false);
    expect(trimChanged({ start: 0, end: 6 }, { trim_start_secs: 2, trim_end_secs: 6 }, 10)).toBe(true);
  });
});

describe("preview texts", () => {
  it.each([
    [5, "0:05.0"],
    [0, "0:00.0"],
    [65.25, "1:05.3"],
    [59.96, "1:00.0"],
    [600.5, "10:00.5"],
  ])("%s s reads %s", (secs, text) => {
    expect(trimTimeText(secs)).toBe(text);
  });

  it("lists the facts", () => {
    expect(factsText(info)).toEqual(["1080x1920", "30.0 fps", "h264", "10.0s", "Audio"]);
    expect(factsText({ ...info, has_audio: false }).at(-1)).toBe("No audio");
  });

  it.each([
    [0, "±0.0"],
    [0.03, "+0.0"],
    [-0.04, "\u22120.0"],
    [1.26, "+1.3"],
  ])("signs %s as %s", (x, text) => {
    expect(signed(x, 1)).toBe(text);
  });

  it("shows the chips of the switched-on changes only", () => {
    const u = { ...defaultUniqueness(7), mirror: { on: true, share_pct: 50 } };
    const tr = { ...neutralTreatment(), zoom: { from: 1.02, to: 1.05, x: 0.5, y: 0.5 }, mirror: true, pitch_semitones: -0.64, caption_offset_y: 1.26 };
    expect(treatmentChips(tr, 1, u)).toEqual([
      { label: "zoom", value: "105% zoom in" },
      { label: "mirror", value: "flipped", accent: true },
      { label: "caption", value: "variant 2 · y +1.3%" },
      { label: "pitch", value: "\u22120.6 st" },
    ]);
    const quiet = { ...neutralTreatment(), caption_offset_y: 0.04 };
    expect(treatmentChips(quiet, 0, { ...u, mirror: { on: false, share_pct: 50 } })).toEqual([{ label: "caption", value: "variant 1" }]);
    expect(treatmentChips(quiet, null, u).map((c) => c.label)).toEqual(["mirror"]);
  });
});

describe("clip preview", () => {
  const clip: Clip = { id: "c", path: "/v/c.mp4", display_name: "c.mp4" };
  const open = (c: Clip, saved: unknown[] = []) =>
    render(
      <ClipPreview
        clip={c}
        uniqueness={defaultUniqueness(9)}
        width={1080}
        height={1920}
        scaleMode="fit"
        level={100}
        noMirror={false}
        onSaveTrim={(s, e) => saved.push([s, e])}
        onNoMirror={() => {}}
        onClose={() => saved.push("closed")}
      />,
    );

  it("takes the duration from the video when the clip has no facts, and saves the whole file as no trim", () => {
    const saved: unknown[] = [];
    open(clip, saved);
    expect(screen.queryByTestId("trim-bar")).toBeNull();
    const video = screen.getByTestId("preview-video") as HTMLVideoElement;
    Object.defineProperty(video, "duration", { value: 8 });
    fireEvent.loadedMetadata(video);
    expect(screen.getByTestId("trim-texts").textContent).toBe("0:00.08.0s trimmed0:08.0");
    expect((screen.getByText("Save Trim") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.queryByText("Reset")).toBeNull();
  });

  it("saves a trim from the handles and resets to the whole file", () => {
    const saved: unknown[] = [];
    open({ ...clip, info: { ...info, duration_secs: 10 } }, saved);
    // jsdom lays the bar out with no width, so the handles are driven through the pointer.
    const bar = screen.getByTestId("trim-bar");
    bar.getBoundingClientRect = () => ({ left: 0, width: 100, top: 0, height: 8, right: 100, bottom: 8, x: 0, y: 0, toJSON: () => ({}) });
    fireEvent.pointerDown(screen.getByTestId("trim-start"));
    fireEvent.pointerMove(window, { clientX: 25 });
    fireEvent.pointerUp(window);
    fireEvent.pointerDown(screen.getByTestId("trim-end"));
    fireEvent.pointerMove(window, { clientX: 10 });
    fireEvent.pointerUp(window);
    expect(screen.getByTestId("trim-texts").textContent).toBe("0:02.50.1s trimmed0:02.6");
    fireEvent.click(screen.getByText("Reset"));
    expect(screen.getByTestId("trim-texts").textContent).toBe("0:00.010.0s trimmed0:10.0");
    fireEvent.pointerDown(screen.getByTestId("trim-end"));
    fireEvent.pointerMove(window, { clientX: 60 });
    fireEvent.pointerUp(window);
    fireEvent.click(screen.getByText("Save Trim"));
    expect(saved).toEqual([[undefined, 6], "closed"]);
  });
});

describe("variation preview", () => {
  it("shows an example with its chips, draws another on request and follows the no-mirror box", () => {
    const u = { ...defaultUniqueness(9), mirror: { on: true, share_pct: 90 }, pitch: { on: false, range_semitones: 0.8 } };
    const layer = { id: "l", text: "Big sale", font: "grotesk", system_font: null, weight: 700, align: "center", size: 84, x: 50, y: 22, rotation: 0, color: "#FFFFFF", opacity: 100, tracking: -2, shadow: true, stroke: false, box: false } as const;
    const c: Clip = { id: "c", path: "/v/c.mp4", display_name: "c.mp4", info, text_variants: [{ id: "v", name: "V", layers: [layer] }] };
    const view = (noMirror: boolean) => (
      <ClipPreview clip={c} uniqueness={u} width={1080} height={1920} scaleMode="cover" level={100} noMirror={noMirror} onSaveTrim={() => {}} onNoMirror={() => {}} onClose={() => {}} />
    );
    const { rerender } = render(view(false));
    expect(screen.queryByTestId("preview-chips")).toBeNull();
    fireEvent.click(screen.getByRole("switch", { name: "Preview with uniqueness" }));
    const labels = () => [...screen.getByTestId("preview-chips").children].map((e) => e.firstElementChild!.textContent!.trim());
    expect(labels()).toEqual(["zoom", "mirror", "caption"]);
    expect(screen.getByText("Big sale")).toBeTruthy();
    const video = screen.getByTestId("preview-video") as HTMLVideoElement;
    expect(video.loop).toBe(true);
    expect(video.controls).toBe(false);
    expect(video.style.objectFit).toBe("cover");
    const transforms = new Set<string>();
    for (let i = 0; i < 8; i++) {
      transforms.add(video.style.transform);
      fireEvent.click(screen.getByText("Try another"));
    }
    expect(transforms.size).toBeGreaterThan(1);
    rerender(view(true));
    expect(screen.getByTestId("preview-chips").textContent).toContain("not flipped");
    expect(video.style.transform).not.toContain("scaleX(-1)");
    fireEvent.click(screen.getByRole("switch", { name: "Preview with uniqueness" }));
    expect(screen.queryByTestId("preview-chips")).toBeNull();
    expect(video.controls).toBe(true);
  });

  it("draws the example's layers with the overlay editor's drawing, moved and scaled about the frame's centre", () => {
    vi.spyOn(Element.prototype, "clientWidth", "get").mockReturnValue(360);
    vi.spyOn(Element.prototype, "clientHeight", "get").mockReturnValue(640);
    const base = { system_font: null, weight: 700, size: 100, color: "#FFFFFF", opacity: 100, tracking: 0, shadow: true } as const;
    const layers: TextLayer[] = [
      { ...base, id: "a", text: "Big\nsale", font: "serif", align: "right", x: 80, y: 30, rotation: 12, stroke: true, box: false },
      { ...base, id: "b", text: "Two\nlines", font: "system", system_font: { family: "Anton", ass_family: "Anton", files: [], weights: [400], scale: 1.2 }, align: "left", x: 10, y: 70, rotation: 0, stroke: false, box: true },
    ];
    const u = { ...defaultUniqueness(4), caption: { on: true, nudge: true } };
    const c: Clip = { id: "c", path: "/v/c.mp4", display_name: "c.mp4", info, text_variants: [{ id: "v", name: "V", layers }] };
    render(<ClipPreview clip={c} uniqueness={u} width={1080} height={1920} scaleMode="fit" level={100} noMirror={false} onSaveTrim={() => {}} onNoMirror={() => {}} onClose={() => {}} />);
    fireEvent.click(screen.getByRole("switch", { name: "Preview with uniqueness" }));

    const stage = { width: 360, height: 640 };
    const drawn = vi.mocked(LayerView).mock.calls.map(([props]) => props);
    expect(drawn.at(-2)).toEqual({ layer: layers[0], stage });
    expect(drawn.at(-1)).toEqual({ layer: layers[1], stage });

    const box = screen.getByTestId("preview-layers");
    expect(box.style.transform).toMatch(/^translateY\(-?\d+(\.\d+)?%\) scale\(\d+(\.\d+)?\)$/);
    expect(box.style.transformOrigin).toBe("50% 50%");
    const [a, b] = [...box.querySelectorAll<HTMLElement>("[data-testid=overlay-layer]")];
    expect(a.style).toMatchObject({
      fontFamily: '"Overlay Serif", Georgia, serif',
      lineHeight: "1.49",
      fontSize: "33.33px",
      left: "80%",
      top: "30%",
      transformOrigin: "0 0",
      transform: "rotate(12deg) translate(-100%, -50%)",
      textShadow: "0 1.00px 4.00px rgba(0,0,0,0.75)",
    });
    expect(a.getAttribute("style")).toContain("-webkit-text-stroke: 2.67px #0B0B0C");
    expect(b.style).toMatchObject({ fontFamily: expect.stringMatching(/^"Anton", "Overlay Grotesk"/), lineHeight: "1.2", textShadow: "" });
    expect([...b.firstElementChild!.children].map((l) => [l.textContent, (l as HTMLElement).style.background])).toEqual([
      ["Two", "rgba(11, 11, 12, 0.72)"],
      ["lines", "rgba(11, 11, 12, 0.72)"],
    ]);
  });
});
