import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { getLocale, setLocale } from "../i18n";
import { setPlatform } from "../platform";
import { createFakePlatform, type FakePlatform } from "../platform/fake";
import { defaultSettings } from "../project/defaults";
import type { Section, Settings } from "../project/types";
import { TooltipProvider } from "../ui/Tooltip";
import { readDimension, shortFileName } from "./fields";
import { SettingsDialog } from "./SettingsDialog";

let fake: FakePlatform;
beforeEach(() => {
  setLocale("en");
  fake = createFakePlatform();
  setPlatform(fake);
  fake.handle("get_video_encoder", () => ({ id: "vaapi", label: "VA-API (h264_vaapi)", hardware: true }));
});

const clipSection = (width: number, height: number): Section => ({
  id: "s",
  name: "S",
  clips: [{ id: "c", path: "/a.mp4", display_name: "a.mp4", info: { path: "/a.mp4", duration_secs: 2, width, height, fps: 30, codec: "h264", has_audio: true } }],
});

function Harness({ initial, sections = [], log }: { initial: Partial<Settings>; sections?: Section[]; log: Settings[] }) {
  const [settings, setSettings] = useState<Settings>({ ...defaultSettings(5000), ...initial });
  const [open, setOpen] = useState(true);
  return (
    <TooltipProvider>
      <SettingsDialog
        open={open}
        onOpenChange={setOpen}
        settings={settings}
        sections={sections}
        onChange={(s) => {
          log.push(s);
          setSettings(s);
        }}
      />
      <button type="button" onClick={() => setOpen(true)}>
        reopen
      </button>
    </TooltipProvider>
  );
}

const pressed = () => screen.getAllByRole("button", { pressed: true }).map((b) => b.textContent);

describe("size fields", () => {
  it.each([
    ["", 1920, false],
    ["1280px", 1280, false],
    ["0", 1920, true],
    ["-1280", 1920, true],
    ["abc", 1920, false],
    ["  720", 720, false],
  ])("%j stores %d", (text, value, clear) => {
    expect(readDimension(text, 1920)).toEqual({ value, clear });
  });

  it("never stores a negative or zero width; such input empties the field", () => {
    const log: Settings[] = [];
    render(<Harness initial={{ target_width: 1280, target_height: 720 }} log={log} />);
    const width = screen.getByRole("textbox", { name: "width" }) as HTMLInputElement;
    fireEvent.change(width, { target: { value: "-1280" } });
    expect(log.at(-1)!.target_width).toBe(1920);
    expect(width.value).toBe("");
    fireEvent.change(width, { target: { value: "1280px" } });
    expect(log.at(-1)!.target_width).toBe(1280);
    expect(width.value).toBe("1280px");
    const height = screen.getByRole("textbox", { name: "height" }) as HTMLInputElement;
    fireEvent.change(height, { target: { value: "0" } });
    expect(log.at(-1)!.target_height).toBe(1080);
    expect(height.value).toBe("");
    expect(log.every((s) => s.target_width > 0 && s.target_height > 0)).toBe(true);
  });

  it("marks the preset of the current size and sets a pressed one", () => {
    const log: Settings[] = [];
    render(<Harness initial={{ target_width: 1080, target_height: 1920 }} log={log} />);
    expect(pressed()).toContain("9:16 (1080x1920)");
    fireEvent.click(screen.getByRole("button", { name: "Square (1080x1080)" }));
    expect(log.at(-1)).toMatchObject({ target_width: 1080, target_height: 1080 });
    expect((screen.getByRole("textbox", { name: "height" }) as HTMLInputElement).value).toBe("1080");
  });

  it("marks no preset for a size of its own", () => {
    render(<Harness initial={{ target_width: 1000, target_height: 1000 }} log={[]} />);
    expect(pressed().filter((t) => t?.includes("x"))).toEqual([]);
  });
});

describe("settings dialog", () => {
  it("shows the scale mode only while some clip has another size", () => {
    const { unmount } = render(<Harness initial={{ target_width: 1080, target_height: 1920 }} sections={[clipSection(1080, 1920)]} log={[]} />);
    expect(screen.queryByText("Scale Mode")).toBeNull();
    unmount();
    render(<Harness initial={{ target_width: 1080, target_height: 1920 }} sections={[clipSection(1920, 1080)]} log={[]} />);
    expect(screen.getByText("Scale Mode")).toBeTruthy();
  });

  it("marks a template without {index} invalid but keeps it", () => {
    const log: Settings[] = [];
    render(<Harness initial={{}} log={log} />);
    const field = screen.getByRole("textbox", { name: "Naming Pattern" });
    fireEvent.change(field, { target: { value: "clip.mp4" } });
    expect(log.at(-1)!.naming_pattern).toBe("clip.mp4");
    expect(field.getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByText("Pattern must include {index} so each output file gets a unique name.")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Named" }));
    expect(log.at(-1)).toMatchObject({ naming_mode: "named", naming_pattern: "clip.mp4" });
    expect(screen.queryByRole("textbox", { name: "Naming Pattern" })).toBeNull();
    expect(screen.getByText("Hook-ClipA-Variant2_Body-ClipB_CTA-ClipC.mp4")).toBeTruthy();
  });

  it("shortens a long thumbnail name and removes the picture", () => {
    const log: Settings[] = [];
    const name = "abcdefghijklmnopqrstuvwxyz0123456789.png";
    expect(shortFileName(name)).toBe("abcdefghijklmnopqrst...456789.png");
    render(<Harness initial={{ thumbnail_path: `/pics/${name}` }} log={log} />);
    expect(screen.getByText("abcdefghijklmnopqrst...456789.png").getAttribute("title")).toBe(name);
    fireEvent.click(screen.getByRole("button", { name: "Remove thumbnail" }));
    expect(log.at(-1)!.thumbnail_path).toBeNull();
    expect(screen.getByRole("button", { name: "Select thumbnail image" })).toBeTruthy();
  });

  it("takes a chosen folder and leaves the setting on a cancelled dialog", async () => {
    const log: Settings[] = [];
    render(<Harness initial={{}} log={log} />);
    fireEvent.click(screen.getByRole("button", { name: "Choose folder" }));
    await waitFor(() => expect(fake.log.some((c) => c.kind === "dialog.open")).toBe(true));
    expect(log).toHaveLength(0);
    fake.openAnswers.push("/home/u/Renders");
    fireEvent.click(screen.getByRole("button", { name: "Choose folder" }));
    await waitFor(() => expect(log.at(-1)?.output_dir).toBe("/home/u/Renders"));
    expect(fake.log.find((c) => c.kind === "dialog.open")).toMatchObject({ opts: { directory: true } });
  });

  it("asks for the encoder once per dialog life and names it while acceleration is on", async () => {
    const log: Settings[] = [];
    render(<Harness initial={{}} log={log} />);
    await screen.findByText(/Encoder: VA-API \(h264_vaapi\)\./);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    fireEvent.click(screen.getByRole("button", { name: "reopen" }));
    await screen.findByText(/Encoder: VA-API/);
    expect(fake.calls("get_video_encoder")).toHaveLength(1);
    fireEvent.click(screen.getByRole("switch", { name: "Hardware acceleration" }));
    expect(log.at(-1)!.hardware_acceleration).toBe(false);
    expect(screen.queryByText(/Encoder:/)).toBeNull();
  });

  it("asks again at the next opening after a failure, and says when there is no hardware encoder", async () => {
    let calls = 0;
    fake.handle("get_video_encoder", () => {
      calls++;
      if (calls === 1) throw "Encoder detection failed: no ffmpeg";
      return { id: "libx264", label: "CPU (x264)", hardware: false };
    });
    render(<Harness initial={{}} log={[]} />);
    await waitFor(() => expect(calls).toBe(1));
    expect(screen.queryByText(/encoding on the CPU/)).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    fireEvent.click(screen.getByRole("button", { name: "reopen" }));
    await screen.findByText(/No hardware encoder found, encoding on the CPU\./);
    expect(calls).toBe(2);
  });

  it("switches the language of the whole interface", () => {
    render(<Harness initial={{}} log={[]} />);
    fireEvent.click(screen.getByRole("button", { name: "Português (BR)" }));
    expect(getLocale()).toBe("pt-BR");
    expect(screen.getByText("Resolução de saída")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Quadrado (1080x1080)" })).toBeTruthy();
  });
});
