// The window's one audio graph. Media elements whose level may go above 100 % are
// routed through a gain stage of it once; up to 100 % their own volume is enough.
let context: AudioContext | null = null;
const routes = new WeakMap<HTMLMediaElement, GainNode>();

/** The shared graph, made on first use and resumed when the page suspended it. */
export function audioContext(): AudioContext | null {
  const Ctor = globalThis.AudioContext;
  if (!Ctor) return null;
  if (!context) {
    context = new Ctor();
    // A page may only start sound after a gesture: every press tries again while suspended.
    for (const kind of ["pointerdown", "keydown"])
      globalThis.addEventListener?.(kind, resumeIfSuspended, { capture: true, passive: true });
  }
  resumeIfSuspended();
  return context;
}

function resumeIfSuspended() {
  if (context?.state === "suspended") void context.resume().catch(() => {});
}

/** Plays `el` at `level` percent: above 100 % through a gain node, else by its volume. */
export function applyLevel(el: HTMLMediaElement, level: number): void {
  const gain = level / 100;
  const routed = routes.get(el);
  if (gain > 1.001 || routed) {
    const node = routed ?? route(el);
    if (node) {
      el.volume = 1;
      node.gain.value = Math.max(0, gain);
      return;
    }
  }
  el.volume = Math.min(1, Math.max(0, gain));
}

function route(el: HTMLMediaElement): GainNode | null {
  const ctx = audioContext();
  if (!ctx) return null;
  try {
    const node = ctx.createGain();
    ctx.createMediaElementSource(el).connect(node).connect(ctx.destination);
    routes.set(el, node);
    return node;
  } catch (err) {
    console.warn("Couldn't route the media through the audio graph:", err);
    return null;
  }
}
