import { fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { beforeEach, describe, expect, it } from "vitest";
import { setLocale } from "../i18n";
import { board, uniqueness } from "../plan/fixtures";
import { defaultTransitionSettings } from "../project/defaults";
import type { Section, Transition, TransitionSettings } from "../project/types";
import { TooltipProvider } from "../ui/Tooltip";
import { draggedSecs, TransitionsRow } from "./TransitionsRow";

beforeEach(() => setLocale("en"));

function Harness({ initial, tr, log }: { initial: Section[]; tr?: TransitionSettings; log: Transition[] }) {
  const [sections, setSections] = useState(initial);
  const [mode, setMode] = useState<TransitionSettings>(tr ?? defaultTransitionSettings());
  return (
    <TooltipProvider>
      <TransitionsRow
        sections={sections}
        uniqueness={uniqueness()}
        transitions={mode}
        onExitChange={(id, e) => {
          log.push(e);
          setSections((ss) => ss.map((s) => (s.id === id ? { ...s, exit_transition: e } : s)));
        }}
        onEveryExit={(e) => setSections((ss) => ss.map((s, i) => (i < ss.length - 1 ? { ...s, exit_transition: e } : s)))}
        onUseMine={() => setMode((m) => ({ ...m, mode: "same" }))}
        onEditRandomList={() => {}}
      />
    </TooltipProvider>
  );
}

describe("transition lengths", () => {
  it.each([
    [0.33, 150, "right", 1],
    [0.33, 15, "right", 0.45],
    [0.33, 15, "left", 0.25],
    [0.5, 1000, "right", 1],
    [0.5, 1000, "left", 0.1],
    [0.5, 3, "right", 0.5],
  ] as const)("from %ds dragged %dpx on the %s end gives %ds", (start, dx, side, want) =>
    expect(draggedSecs(start, dx, side)).toBe(want),
  );
});

describe("transitions row", () => {
  it("draws nothing for one section", () => {
    render(<Harness initial={board(1)} log={[]} />);
    expect(screen.queryByTestId("transitions-row")).toBeNull();
  });

  it("drags a bar end and stops at one second", () => {
    const log: Transition[] = [];
    const s = board(1, 1).map((x, i) => (i === 0 ? { ...x, exit_transition: { kind: "crossfade" as const, secs: 0.5 } } : x));
    render(<Harness initial={s} log={log} />);
    const [, right] = screen.getAllByRole("button", { name: "Drag to make it longer or shorter" });
    fireEvent.pointerDown(right, { button: 0, clientX: 100, pointerId: 1 });
    fireEvent.pointerMove(right, { clientX: 115, pointerId: 1 });
    expect(screen.getByText("0.6s · 0.3s into each clip")).toBeTruthy();
    fireEvent.pointerMove(right, { clientX: 900, pointerId: 1 });
    fireEvent.pointerUp(right, { pointerId: 1 });
    expect(log.map((e) => e.secs)).toEqual([0.6, 1]);
    expect(screen.getByTestId("transition-chip-0").textContent).toContain("1s");
  });

  it("shows a plain cut as a chip without bar or handles, and no every-cut button for one cut", () => {
    render(<Harness initial={board(1, 1)} log={[]} />);
    expect(screen.queryAllByRole("button", { name: "Drag to make it longer or shorter" })).toHaveLength(0);
    fireEvent.click(screen.getByTestId("transition-chip-0"));
    expect(screen.getByTestId("transition-editor")).toBeTruthy();
    expect(screen.getByText("cut 1 of 1")).toBeTruthy();
    expect(screen.getByText("Hard cuts don't change video length.")).toBeTruthy();
    expect(screen.queryByText("Use at every cut")).toBeNull();
  });

  it("choosing a kind in the editor keeps a length, 0.33 for a cut", () => {
    const log: Transition[] = [];
    render(<Harness initial={board(1, 1, 1)} log={log} />);
    fireEvent.click(screen.getByTestId("transition-chip-1"));
    fireEvent.click(screen.getByRole("button", { name: "Wipe", pressed: false }));
    expect(log.at(-1)).toEqual({ kind: "wipe", secs: 0.33 });
    expect(screen.getByText("Use at every cut")).toBeTruthy();
    expect(screen.getByText("The clips overlap here, so each video is 0.33s shorter at this cut.")).toBeTruthy();
    expect(screen.getByText(/^0\.33s · 0\.1[67]s into each clip$/)).toBeTruthy();
  });

  it("in random mode says what the random list holds and gives back the user's pick", () => {
    const s = board(1, 1).map((x, i) => (i === 0 ? { ...x, exit_transition: { kind: "blur" as const, secs: 0.4 } } : x));
    render(<Harness initial={s} tr={{ ...defaultTransitionSettings(), mode: "random", list: ["cut"] }} log={[]} />);
    expect(screen.getByTestId("transition-chip-0").textContent).toBe("Random");
    expect(screen.queryByTestId("cut-tick")).toBeNull();
    fireEvent.click(screen.getByTestId("transition-chip-0"));
    expect(screen.getByText("Your random list has only hard cuts.")).toBeTruthy();
    expect(screen.getByText("Your pick here, blur 0.4s, comes back when Random transitions is off.")).toBeTruthy();
    fireEvent.click(screen.getByText("Use my transitions"));
    expect(screen.getByTestId("transition-chip-0").textContent).toContain("Blur");
    expect(screen.getAllByTestId("cut-tick")).toHaveLength(1);
  });
});
