import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import type { Clip, Section, SystemFontFamily, TextVariant } from "../project/types";
import { resetSystemFonts } from "./FontPicker";
import { newTextLayer, newVariant } from "./layers";
import { previewStyle } from "./LayerView";
import { OverlayDialog, type OverlaySubject } from "./OverlayDialog";

let fake: FakePlatform;
beforeEach(() => {
  fake = createFakePlatform();
  setPlatform(fake);
  resetSystemFonts();
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

const family = (name: string, weights = [400, 700]): SystemFontFamily => ({ family: name, ass_family: name, files: [`/f/${name}.ttf`], weights, scale: 1.16 });

/** The dialog over a live owner, as the project hook would hold it. */
function Host({ kind, initial, onClose = () => {} }: { kind: "clip" | "section"; initial: TextVariant[]; onClose?: () => void }) {
  const [variants, setVariants] = useState(initial);
  (globalThis as { __variants?: TextVariant[] }).__variants = variants;
  const subject: OverlaySubject =
    kind === "clip"
      ? { kind, clip: { id: "c", path: "/a.mp4", display_name: "a.mp4", text_variants: variants } as Clip }
      : { kind, section: { id: "s", name: "Hook", clips: [], text_variants: variants } as Section };
  return <OverlayDialog subject={subject} width={1080} height={1920} scaleMode="fit" onChange={setVariants} onClose={onClose} />;
}
const current = () => (globalThis as { __variants?: TextVariant[] }).__variants!;

describe("the Text Overlays dialog", () => {
  it("starts a clip without variants with the help, then adds a variant and a layer and edits it", () => {
    render(<Host kind="clip" initial={[]} />);
    expect(screen.getByTestId("overlay-summary").textContent).toBe("No overlays · renders once, as-is");
    expect(screen.getByText("No text variants")).toBeTruthy();
    expect(screen.getByText("Clip renders once, untouched")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Add Text Variant" }));
    expect(current()).toHaveLength(1);
    expect(current()[0].name).toBe("Variant 1");
    expect(screen.getByTestId("overlay-summary").textContent).toBe("1 variant → 1 render");
    expect((screen.getByRole("textbox", { name: "Text" }) as HTMLTextAreaElement).value).toBe("Your hook goes here");

    fireEvent.click(screen.getByRole("button", { name: "Add layer" }));
    expect(current()[0].layers[1]).toMatchObject({ text: "New text layer", y: 60, size: 56, weight: 500 });
    fireEvent.change(screen.getByRole("textbox", { name: "Text" }), { target: { value: "Big\nday" } });
    fireEvent.click(screen.getByRole("button", { name: "Align right" }));
    fireEvent.change(screen.getByRole("slider", { name: "Rotation" }), { target: { value: "-12" } });
    expect(current()[0].layers[1]).toMatchObject({ text: "Big\nday", align: "right", rotation: -12 });
    expect(current()[0].layers[0].text).toBe("Your hook goes here");
  });

  it("names sections' counts per clip and turns off shadow and stroke behind a box", () => {
    render(<Host kind="section" initial={[newVariant(1), newVariant(2)]} />);
    expect(screen.getByTestId("overlay-summary").textContent).toBe("2 variants → ×2 on every clip");
    expect(screen.getByText("×2 per clip")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Stroke / outline" }));
    expect(current()[0].layers[0].stroke).toBe(true);
    fireEvent.click(screen.getByRole("switch", { name: "Background box" }));
    const shadow = screen.getByRole("switch", { name: "Drop shadow" });
    const stroke = screen.getByRole("switch", { name: "Stroke / outline" });
    expect([shadow.getAttribute("aria-checked"), stroke.getAttribute("aria-checked")]).toEqual(["false", "false"]);
    expect((shadow.closest("fieldset") as HTMLFieldSetElement).disabled).toBe(true);
    expect(screen.getByText(/hidden behind box/)).toBeTruthy();
    expect(current()[0].layers[0]).toMatchObject({ box: true, shadow: true, stroke: true }); // stored values stay
  });

  it("duplicates with fresh ids and, deleting the selected variant, selects the one now in its place", () => {
    render(<Host kind="clip" initial={[newVariant(1, [newTextLayer("one")])]} />);
    fireEvent.click(screen.getByRole("button", { name: "Duplicate variant" }));
    const [a, b] = current();
    expect(b.name).toBe("Variant 2");
    expect(b.id).not.toBe(a.id);
    expect(b.layers[0].id).not.toBe(a.layers[0].id);
    expect(screen.getAllByTestId("overlay-variant")[1].getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(screen.getAllByTestId("overlay-variant")[0], { key: "Enter" });
    expect(screen.getAllByTestId("overlay-variant")[0].getAttribute("aria-selected")).toBe("true");
    fireEvent.keyDown(screen.getAllByTestId("overlay-variant")[1], { key: " " });
    expect(screen.getAllByTestId("overlay-variant")[1].getAttribute("aria-selected")).toBe("true");

    fireEvent.click(within(screen.getAllByTestId("overlay-variant")[0]).getByRole("button", { name: "Delete variant" }));
    fireEvent.click(within(screen.getAllByTestId("overlay-variant")[0]).getByRole("button", { name: "Delete variant" }));
    expect(current()).toEqual([]);
    expect(screen.getByText("No text variants")).toBeTruthy();
  });

  it("drags a layer by the stage's share of the movement, clamped at the edges", () => {
    render(<Host kind="clip" initial={[newVariant(1)]} />);
    const layer = screen.getByTestId("overlay-layer");
    // jsdom lays nothing out: a 0 × 0 stage counts as 1 × 1, so every pixel is 100 %.
    fireEvent.pointerDown(layer, { pointerId: 1, clientX: 10, clientY: 10 });
    fireEvent.pointerMove(layer, { pointerId: 1, clientX: 10, clientY: 10 });
    expect(current()[0].layers[0]).toMatchObject({ x: 50, y: 22 });
    fireEvent.pointerMove(layer, { pointerId: 1, clientX: 11, clientY: 9 });
    expect(current()[0].layers[0]).toMatchObject({ x: 98, y: 2 });
    fireEvent.pointerUp(layer, { pointerId: 1 });
    fireEvent.pointerMove(layer, { pointerId: 1, clientX: 0, clientY: 30 });
    expect(current()[0].layers[0]).toMatchObject({ x: 98, y: 2 });
    fireEvent.pointerDown(screen.getByTestId("overlay-stage"));
    expect(screen.getByText("No layer selected")).toBeTruthy();
  });

  it("closes on Escape, Back and Done", () => {
    const onClose = vi.fn();
    render(<Host kind="clip" initial={[]} onClose={onClose} />);
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Back" }));
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("adds a custom colour to the recent ones 700 ms after the last change", () => {
    vi.useFakeTimers();
    render(<Host kind="clip" initial={[newVariant(1)]} />);
    const well = screen.getByLabelText("Custom color");
    fireEvent.input(well, { target: { value: "#12ab34" } });
    expect(current()[0].layers[0].color).toBe("#12AB34");
    act(() => void vi.advanceTimersByTime(600));
    fireEvent.input(well, { target: { value: "#00ff00" } });
    act(() => void vi.advanceTimersByTime(600));
    expect(screen.queryByText("Recent")).toBeNull();
    act(() => void vi.advanceTimersByTime(100));
    expect(screen.getByText("Recent")).toBeTruthy();
    expect(JSON.parse(localStorage.getItem("montavo.recentColors")!)).toEqual(["#00FF00"]);
  });

  it("keeps a custom colour picked just before the layer is deselected", () => {
    vi.useFakeTimers();
    render(<Host kind="clip" initial={[newVariant(1)]} />);
    fireEvent.input(screen.getByLabelText("Custom color"), { target: { value: "#12ab34" } });
    act(() => void vi.advanceTimersByTime(300));
    fireEvent.pointerDown(screen.getByTestId("overlay-stage"));
    expect(screen.queryByLabelText("Custom color")).toBeNull();
    expect(JSON.parse(localStorage.getItem("montavo.recentColors")!)).toEqual(["#12AB34"]);
  });
});

describe("the installed-font picker", () => {
  it("scans once, filters, takes the first match on Enter and keeps the whole family", async () => {
    let scans = 0;
    fake.handle("list_system_fonts", () => (scans++, [family("DejaVu Sans"), family("DejaVu Serif", [400]), family("Noto Sans")]));
    render(<Host kind="clip" initial={[newVariant(1)]} />);
    fireEvent.click(screen.getByTitle("Choose a font installed on this computer"));
    expect(await screen.findAllByText("2 weights")).toHaveLength(2);
    const search = screen.getByRole("textbox", { name: "Search installed fonts…" });
    fireEvent.change(search, { target: { value: "  serif " } });
    expect(screen.getAllByRole("option").map((o) => o.textContent)).toEqual(["DejaVu Serif400"]);
    fireEvent.change(search, { target: { value: "mono" } });
    expect(screen.getByText("No match")).toBeTruthy();
    fireEvent.change(search, { target: { value: "dejavu" } });
    fireEvent.keyDown(search, { key: "Enter" });
    expect(current()[0].layers[0]).toMatchObject({ font: "system", system_font: family("DejaVu Sans") });
    expect(screen.queryByTestId("font-list")).toBeNull();
    expect(screen.getByTitle("Choose a font installed on this computer").textContent).toBe("DejaVu Sans");
    fireEvent.click(screen.getByTitle("Choose a font installed on this computer"));
    expect((screen.getByRole("textbox", { name: "Search installed fonts…" }) as HTMLInputElement).value).toBe("");
    await screen.findAllByRole("option");
    expect(scans).toBe(1);
  });

  it("shows a failed scan's error and asks again the next time it opens", async () => {
    let scans = 0;
    fake.handle("list_system_fonts", () => {
      if (++scans === 1) throw new Error("fontconfig gone");
      return [family("DejaVu Sans")];
    });
    render(<Host kind="clip" initial={[newVariant(1)]} />);
    const button = screen.getByTitle("Choose a font installed on this computer");
    fireEvent.click(button);
    expect(await screen.findByText(/fontconfig gone/)).toBeTruthy();
    fireEvent.click(button);
    fireEvent.click(button);
    expect(await screen.findByText("DejaVu Sans")).toBeTruthy();
    expect(scans).toBe(2);
  });
});

describe("the stage preview", () => {
  it("places a right-aligned, rotated layer on its anchor with the scaled effects", () => {
    const { block } = previewStyle(newTextLayer("x", { align: "right", rotation: 10, size: 100, tracking: -8, x: 90, y: 40, stroke: true, opacity: 50 }), {
      width: 360,
      height: 640,
    });
    expect(block).toMatchObject({
      left: "90%",
      top: "40%",
      transform: "rotate(10deg) translate(-100%, -50%)",
      fontSize: "33.33px",
      letterSpacing: "-2.67px",
      lineHeight: 1.43,
      opacity: 0.5,
      textShadow: "0 1.00px 4.00px rgba(0,0,0,0.75)",
      WebkitTextStroke: "2.67px #0B0B0C",
    });
  });
});
