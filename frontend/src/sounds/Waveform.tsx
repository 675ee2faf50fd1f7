// A sound block's waveform: the decoded peaks of its kept part, or a placeholder
// while its take has none.
import type { Sound } from "../project/types";
import { peaksOf } from "./player";
import { waveformBars } from "./sounds";

const INNER_H = 22;

export function Waveform({ path, snd, width }: { path: string | undefined; snd: Sound; width: number }) {
  const p = path ? peaksOf(path) : null;
  const bars = Math.max(1, Math.floor(width / 3));
  const shown = p ? waveformBars(p, snd.in_secs, snd.duration_secs, bars) : null;
  return (
    <svg className="pointer-events-none absolute inset-x-0 top-1" width={width} height={INNER_H} aria-hidden>
      {Array.from({ length: bars }, (_, i) => {
        const v = shown ? shown[i] : 0.25 + 0.2 * Math.abs(Math.sin(i * 1.7));
        const h = Math.max(1, v * INNER_H);
        return <rect key={i} x={i * 3} y={(INNER_H - h) / 2} width={2} height={h} fill="rgba(0,0,0,0.35)" />;
      })}
    </svg>
  );
}
