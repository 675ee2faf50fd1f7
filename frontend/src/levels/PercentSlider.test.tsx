import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { PercentSlider } from "./PercentSlider";

describe("the percent slider", () => {
  it.each([
    ["in a row", undefined],
    ["stacked", { colour: "#22C55E" }],
  ])("%s: named by its label, up to its maximum, its value in whole percent", (_, stacked) => {
    const onChange = vi.fn();
    render(<PercentSlider label="Volume" value={72.6} max={150} stacked={stacked} onChange={onChange} />);
    const slider = screen.getByRole("slider", { name: "Volume" });
    expect([slider.getAttribute("min"), slider.getAttribute("max"), slider.getAttribute("step")]).toEqual(["0", "150", "1"]);
    expect(screen.getByText("73%")).toBeTruthy();
    fireEvent.change(slider, { target: { value: "40" } });
    expect(onChange).toHaveBeenCalledWith(40);
  });
});
