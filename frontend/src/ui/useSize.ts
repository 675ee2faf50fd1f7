import { useLayoutEffect, useRef, useState, type RefObject } from "react";

export type Size = { width: number; height: number };

/**
 * Width and height of the element behind the returned ref, followed as it resizes.
 * `windowResize` measures again when the window resizes too. Without
 * ResizeObserver (jsdom) the element is measured once.
 */
export function useSize<T extends HTMLElement>({ windowResize = false } = {}): [RefObject<T | null>, Size] {
  const ref = useRef<T>(null);
  const [size, setSize] = useState<Size>({ width: 0, height: 0 });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setSize({ width: el.clientWidth, height: el.clientHeight });
    measure();
    const ro = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    if (windowResize) window.addEventListener("resize", measure);
    return () => {
      ro?.disconnect();
      if (windowResize) window.removeEventListener("resize", measure);
    };
  }, [windowResize]);
  return [ref, size];
}
