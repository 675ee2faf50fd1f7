import { afterEach, describe, expect, it } from "vitest";
import { applyLevel } from "./graph";

// A stand-in for the page's audio graph that records how elements are wired.
class FakeContext {
  static made = 0;
  static last: FakeContext | null = null;
  gains: { gain: { value: number } }[] = [];
  state = "suspended";
  resumed = 0;
  destination = { name: "out" };
  sources: HTMLMediaElement[] = [];
  constructor() {
    FakeContext.made++;
    FakeContext.last = this;
  }
  resume() {
    this.resumed++;
    this.state = "running";
    return Promise.resolve();
  }
  createGain() {
    const node = { gain: { value: 1 }, connect: (n: unknown) => n };
    this.gains.push(node);
    return node;
  }
  createMediaElementSource(el: HTMLMediaElement) {
    this.sources.push(el);
    return { connect: (n: unknown) => n };
  }
}

const original = globalThis.AudioContext;
afterEach(() => {
  globalThis.AudioContext = original;
});

describe("playback level", () => {
  it.each([
    [100, 1],
    [50, 0.5],
    [0, 0],
    [87.5, 0.875],
  ])("%s %% sets the element's own volume to %s", (level, volume) => {
    globalThis.AudioContext = FakeContext as unknown as typeof AudioContext;
    const el = document.createElement("video");
    const before = FakeContext.made;
    applyLevel(el, level);
    expect(el.volume).toBeCloseTo(volume, 6);
    expect(FakeContext.made).toBe(before);
  });

  it("goes above 100 % through one gain stage of one shared graph", () => {
    globalThis.AudioContext = FakeContext as unknown as typeof AudioContext;
    const a = document.createElement("video");
    const b = document.createElement("audio");
    applyLevel(a, 150);
    applyLevel(b, 200);
    expect(a.volume).toBe(1);
    expect(FakeContext.made).toBe(1);
    // Back under 100 % the element stays routed; the gain takes the level.
    applyLevel(a, 40);
    expect(a.volume).toBe(1);
    applyLevel(a, 180);
    const ctx = FakeContext.last!;
    expect(FakeContext.made).toBe(1);
    expect(ctx.sources).toEqual([a, b]);
    expect(ctx.gains.map((g) => g.gain.value)).toEqual([1.8, 2]);
    expect(ctx.resumed).toBe(1);
  });
});
