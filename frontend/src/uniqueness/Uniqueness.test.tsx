import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { setLocale } from "../i18n";
import { board, uniqueness } from "../plan/fixtures";
import { defaultTransitionSettings } from "../project/defaults";
import type { Section, TransitionSettings, Uniqueness } from "../project/types";
import { TooltipProvider } from "../ui/Tooltip";
import { seedLabel, uniquenessStateLine } from "./texts";
import { UniqueSwitch, UniquenessDialog } from "./Uniqueness";

beforeEach(() => setLocale("en"));

function Harness({ initial, sections = board(2, 2), log }: { initial: Uniqueness; sections?: Section[]; log: Uniqueness[] }) {
  const [u, setU] = useState(initial);
  const [tr, setTr] = useState<TransitionSettings>(defaultTransitionSettings());
  return (
    <TooltipProvider>
      <UniquenessDialog
        open
        onOpenChange={() => {}}
        uniqueness={u}
        transitions={tr}
        sections={sections}
        shuffleCount={0}
        noMirrorCount={1}
        onChange={(x) => {
          log.push(x);
          setU(x);
        }}
        onTransitionsChange={setTr}
      />
    </TooltipProvider>
  );
}

const slider = (name: string) => screen.getByRole("slider", { name }) as HTMLInputElement;

describe("uniqueness texts", () => {
  it("lists the checked changes in order, the first as written", () => {
    const tr = defaultTransitionSettings();
    expect(uniquenessStateLine(uniqueness({ enabled: false }), tr)).toBe("Off. Every video uses the clips exactly as they are.");
    expect(uniquenessStateLine(uniqueness(), { ...tr, mode: "random" })).toBe(
      "On: Crop and zoom, caption shuffle, sound pitch, random transitions.",
    );
    const none = uniqueness({
      crop: { on: false, max_zoom_pct: 5, slow_zoom: true },
      caption: { on: false, nudge: true },
      pitch: { on: false, range_semitones: 0.8 },
    });
    expect(uniquenessStateLine(none, tr)).toBe("On, but no change is checked yet.");
    expect(seedLabel(4096)).toBe("#1000");
  });
});

describe("uniqueness dialog", () => {
  it("moving zoom by hand shows Custom; the strength slider sets the preset again", () => {
    const log: Uniqueness[] = [];
    render(<Harness initial={uniqueness()} log={log} />);
    expect(screen.getByText("Medium", { selector: "span.text-ink-3" })).toBeTruthy();
    fireEvent.change(slider("Maximum zoom"), { target: { value: "7" } });
    expect(log.at(-1)).toMatchObject({ custom: true, crop: { max_zoom_pct: 7 } });
    expect(screen.getByText("Custom")).toBeTruthy();
    fireEvent.change(slider("Strength"), { target: { value: "2" } });
    expect(log.at(-1)).toMatchObject({ strength: "strong", custom: false, crop: { max_zoom_pct: 9 }, pitch: { range_semitones: 1.5 } });
    // The mirror share never makes the strength custom.
    fireEvent.click(screen.getByRole("checkbox", { name: "Mirror" }));
    fireEvent.change(slider("Share of videos mirrored"), { target: { value: "30" } });
    expect(log.at(-1)).toMatchObject({ custom: false, mirror: { on: true, share_pct: 30 } });
  });

  it("turning it off hides the controls and keeps their values", () => {
    const log: Uniqueness[] = [];
    render(<Harness initial={uniqueness({ mirror: { on: true, share_pct: 70 } })} log={log} />);
    expect(screen.getByText("1 clip excluded with Don't mirror. Set it in a clip's ⋯ menu.")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Make each video unique" }));
    expect(screen.queryByText("Reshuffle")).toBeNull();
    expect(screen.queryByRole("slider", { name: "Strength" })).toBeNull();
    expect(screen.getByText("No clips in Shuffle mode yet. Caption shuffle works without this switch.")).toBeTruthy();
    fireEvent.click(screen.getByRole("switch", { name: "Make each video unique" }));
    expect(log.at(-1)).toMatchObject({ enabled: true, mirror: { on: true, share_pct: 70 } });
    expect(screen.getByText("70% of videos")).toBeTruthy();
  });

  it("reshuffle stores a new seed in range", () => {
    const log: Uniqueness[] = [];
    render(<Harness initial={uniqueness({ seed: 4096 })} log={log} />);
    expect(screen.getByText("#1000")).toBeTruthy();
    fireEvent.click(screen.getByText("Reshuffle"));
    const seed = log.at(-1)!.seed;
    expect(seed >= 4096 && seed <= 65534 && Number.isInteger(seed)).toBe(true);
  });

  it("keeps the random list in the kinds' order and explains the length", () => {
    render(<Harness initial={uniqueness()} sections={board(1, 1, 1)} log={[]} />);
    fireEvent.click(screen.getByRole("checkbox", { name: "Random transitions" }));
    fireEvent.click(screen.getByRole("button", { name: "Push", pressed: false }));
    fireEvent.click(screen.getByRole("button", { name: "Slide", pressed: false }));
    expect(screen.getByText("5 in list")).toBeTruthy();
    const on = screen.getAllByRole("button", { pressed: true }).map((b) => b.textContent);
    expect(on.slice(0, 5)).toEqual(["Hard cut", "Crossfade", "Dip to black", "Slide", "Push"]);
    expect(
      screen.getByText("Transitions overlap the clips they join, so each video gets up to 0.66s shorter. Durations in the CSV include this."),
    ).toBeTruthy();
    expect(screen.getByText("Every cut between your sections is a hard cut, so nothing on the board is overridden.")).toBeTruthy();
  });
});

describe("uniqueness switch card", () => {
  const card = () => screen.queryByText("Pick the changes and how strong they are with the sliders button.");
  const setup = () =>
    render(
      <TooltipProvider>
        <UniqueSwitch uniqueness={uniqueness()} transitions={defaultTransitionSettings()} onChange={() => {}} onOpenSettings={() => {}} />
      </TooltipProvider>,
    );

  it("opens on keyboard focus, not on the focus a press brings", () => {
    setup();
    const sw = screen.getByRole("switch", { name: "Make each video unique" });
    fireEvent.pointerDown(sw);
    fireEvent.focus(sw);
    fireEvent.pointerUp(sw);
    expect(card()).toBeNull();
    fireEvent.blur(sw);
    fireEvent.focus(sw);
    expect(card()).not.toBeNull();
  });

  it("opens 300 ms after the pointer came over it", () => {
    vi.useFakeTimers();
    try {
      setup();
      const group = screen.getByRole("switch", { name: "Make each video unique" }).parentElement!;
      fireEvent.pointerEnter(group);
      act(() => vi.advanceTimersByTime(250));
      expect(card()).toBeNull();
      act(() => vi.advanceTimersByTime(60));
      expect(card()).not.toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});
