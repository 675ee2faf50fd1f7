// The Audio track's sound playback: decoded takes (kept while the editor is open),
// waveform peaks (kept for the window's life), and the nodes that play each audible
// sound in time with the playhead through the shared audio graph.
import { audioContext } from "../audio/graph";
import { convertFileSrc } from "../platform";
import { currentTake } from "../project/derive";
import type { Sound } from "../project/types";
import { detectSide, monoMatrix, reducePeaks, soundEnd, type Side } from "./sounds";

export type DecodedTake = { buffer: AudioBuffer; channels: number; side: Side | null };

const decoded = new Map<string, Promise<DecodedTake | null>>();
const peaks = new Map<string, number[]>();

function channelsOf(buffer: AudioBuffer): Float32Array[] {
  return Array.from({ length: buffer.numberOfChannels }, (_, i) => buffer.getChannelData(i));
}

/** The take decoded once while the editor is open; null when it cannot be. */
export function decodeTake(path: string): Promise<DecodedTake | null> {
  let p = decoded.get(path);
  if (!p) {
    p = (async () => {
      const ctx = audioContext();
      if (!ctx) return null;
      try {
        const data = await (await fetch(convertFileSrc(path))).arrayBuffer();
        const buffer = await ctx.decodeAudioData(data);
        const channels = channelsOf(buffer);
        if (!peaks.has(path)) peaks.set(path, reducePeaks(channels, buffer.sampleRate));
        return { buffer, channels: buffer.numberOfChannels, side: detectSide(channels) };
      } catch (err) {
        console.warn("Couldn't decode the take:", err);
        return null;
      }
    })();
    decoded.set(path, p);
  }
  return p;
}

export const peaksOf = (path: string) => peaks.get(path) ?? null;

/** Decoded takes are let go when the editor closes; peaks stay. */
export function releaseTakes(): void {
  decoded.clear();
}

type Running = { key: string; node: AudioBufferSourceNode; gain: GainNode; at: number; from: number };

/** Starts, restarts and stops one node per audible sound. */
export function createSoundPlayer() {
  const running = new Map<string, Running>();

  function stop(id: string) {
    const r = running.get(id);
    if (!r) return;
    try {
      r.node.stop();
    } catch {
      // already ended
    }
    r.node.disconnect();
    r.gain.disconnect();
    running.delete(id);
  }

  function start(ctx: AudioContext, snd: Sound, take: DecodedTake, from: number, key: string) {
    const node = ctx.createBufferSource();
    node.buffer = take.buffer;
    const gain = ctx.createGain();
    gain.gain.value = snd.volume / 100;
    const m = monoMatrix(snd.mono, take.channels);
    if (take.channels >= 2 && snd.mono !== null) {
      const split = ctx.createChannelSplitter(2);
      const merge = ctx.createChannelMerger(2);
      node.connect(split);
      for (let out = 0; out < 2; out++)
        for (let inp = 0; inp < 2; inp++) {
          if (m[out][inp] === 0) continue;
          const g = ctx.createGain();
          g.gain.value = m[out][inp];
          split.connect(g, inp);
          g.connect(merge, 0, out);
        }
      merge.connect(gain);
    } else node.connect(gain);
    gain.connect(ctx.destination);
    node.start(0, Math.max(0, from), Math.max(0, snd.in_secs + snd.duration_secs - from));
    running.set(snd.id, { key, node, gain, at: ctx.currentTime, from });
  }

  return {
    /** Plays exactly `audible` at the playhead; the others stop. */
    sync(audible: { snd: Sound; take: DecodedTake }[], playhead: number) {
      const ctx = audioContext();
      if (!ctx) return;
      const keep = new Set<string>();
      for (const { snd, take } of audible) {
        keep.add(snd.id);
        const path = currentTake(snd)?.path ?? "";
        const key = `${path}|${snd.in_secs}|${snd.offset_secs}|${soundEnd(snd)}|${snd.mono}`;
        const want = snd.in_secs + (playhead - snd.offset_secs);
        const r = running.get(snd.id);
        if (r) {
          r.gain.gain.value = snd.volume / 100;
          const now = r.from + (ctx.currentTime - r.at);
          if (r.key === key && Math.abs(now - want) <= 0.15) continue;
          stop(snd.id);
        }
        start(ctx, snd, take, want, key);
      }
      for (const id of [...running.keys()]) if (!keep.has(id)) stop(id);
    },
    stopAll() {
      for (const id of [...running.keys()]) stop(id);
    },
  };
}
