// Facts of music tracks shared by every group editor: durations asked once per path
// for the window's life, and one player for previews.
import { useEffect, useState, useSyncExternalStore } from "react";
import { convertFileSrc, invoke } from "../platform";

type AudioInfo = { path: string; duration_secs: number; codec: string; sample_rate: number; channels: number };

const durations = new Map<string, number | null>();
const asked = new Set<string>();
const listeners = new Set<() => void>();
let version = 0;
const changed = () => {
  version++;
  for (const l of listeners) l();
};

function ask(path: string) {
  if (asked.has(path)) return;
  asked.add(path);
  invoke<AudioInfo>("get_audio_info", { path }).then(
    (info) => {
      durations.set(path, info.duration_secs);
      changed();
    },
    (err) => {
      console.warn("Couldn't read the track:", err);
      durations.set(path, null);
      changed();
    },
  );
}

/** The tracks' durations in seconds; undefined until known, null when they cannot be had. */
export function useTrackDurations(paths: string[]): (number | null | undefined)[] {
  useSyncExternalStore(
    (fn) => {
      listeners.add(fn);
      return () => listeners.delete(fn);
    },
    () => version,
  );
  const key = paths.join("\n");
  useEffect(() => key.split("\n").filter(Boolean).forEach(ask), [key]);
  return paths.map((p) => durations.get(p));
}

/** One preview player: starting a track stops the one before; `stop` on close. */
export function useTrackPreview(): { playing: string | null; toggle: (path: string) => void; stop: () => void } {
  const [player] = useState(() => (typeof Audio === "undefined" ? null : new Audio()));
  const [playing, setPlaying] = useState<string | null>(null);
  useEffect(() => {
    if (!player) return;
    const ended = () => setPlaying(null);
    player.addEventListener("ended", ended);
    player.addEventListener("error", ended);
    return () => {
      player.removeEventListener("ended", ended);
      player.removeEventListener("error", ended);
      player.pause();
    };
  }, [player]);
  const stop = () => {
    player?.pause();
    setPlaying(null);
  };
  const toggle = (path: string) => {
    if (!player) return;
    if (playing === path) return stop();
    player.src = convertFileSrc(path);
    setPlaying(path);
    player.play().catch((err) => {
      console.warn("Couldn't play the track:", err);
      setPlaying((p) => (p === path ? null : p));
    });
  };
  return { playing, toggle, stop };
}
