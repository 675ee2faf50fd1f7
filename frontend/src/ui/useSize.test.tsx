import { act, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { useSize } from "./useSize";

function Probe({ windowResize }: { windowResize?: boolean }) {
  const [ref, size] = useSize<HTMLDivElement>({ windowResize });
  return (
    <div ref={ref} data-testid="probe">
      {size.width}×{size.height}
    </div>
  );
}

let width = 300;
const original = globalThis.ResizeObserver;
afterEach(() => {
  globalThis.ResizeObserver = original;
  vi.restoreAllMocks();
});

function measureAs() {
  width = 300;
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(() => width);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(200);
}

describe("useSize", () => {
  it("follows the element as it resizes, and the window only when asked", () => {
    measureAs();
    const observed: (() => void)[] = [];
    globalThis.ResizeObserver = class {
      constructor(fn: () => void) {
        observed.push(fn);
      }
      observe() {}
      unobserve() {}
      disconnect() {}
    } as unknown as typeof ResizeObserver;
    const { unmount } = render(<Probe />);
    expect(screen.getByTestId("probe").textContent).toBe("300×200");
    width = 420;
    act(() => observed.forEach((fn) => fn()));
    expect(screen.getByTestId("probe").textContent).toBe("420×200");
    width = 500;
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(screen.getByTestId("probe").textContent).toBe("420×200");
    unmount();

    render(<Probe windowResize />);
    width = 640;
    act(() => void window.dispatchEvent(new Event("resize")));
    expect(screen.getByTestId("probe").textContent).toBe("640×200");
  });

  it("measures once where there is no ResizeObserver", () => {
    measureAs();
    globalThis.ResizeObserver = undefined as unknown as typeof ResizeObserver;
    render(<Probe />);
    expect(screen.getByTestId("probe").textContent).toBe("300×200");
  });
});
