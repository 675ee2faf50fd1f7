// Overlay pictures of a 4 sections × 3 clips × 3 variants board at 1080 × 1920,
// drawn by the webview itself: time per picture, as a ratio to encoding one
// blank full-frame PNG measured in the same run.
import "../../src/styles/overlay-fonts.css";
import { newTextLayer } from "../../src/overlay/layers";
import { canvasPngBase64, pageCanvas, rasterizeOverlays } from "../../src/overlay/raster";
import type { Section } from "../../src/project/types";

const W = 1080;
const H = 1920;

function board(): Section[] {
  const fonts = ["grotesk", "mono", "serif", "sans"] as const;
  return Array.from({ length: 4 }, (_, i) => ({
    id: `s${i}`,
    name: `S${i}`,
    text_variants: [],
    clips: Array.from({ length: 3 }, (_, j) => ({
      id: `c${i}${j}`,
      path: `/clips/${i}${j}.mp4`,
      display_name: `${i}${j}.mp4`,
      text_variants: Array.from({ length: 3 }, (_, k) => ({
        id: `v${i}${j}${k}`,
        name: `V${k}`,
        layers: [
          newTextLayer(`Hook ${i}.${j}.${k}: the line that stops the scroll`, { font: fonts[i], stroke: k === 1, box: k === 2 }),
          newTextLayer(`Follow for part ${k + 2}`, { y: 78, size: 56, weight: 500, rotation: -4 }),
        ],
      })),
    })),
  }));
}

async function blankEncodeMs(runs: number): Promise<number> {
  const { canvas } = pageCanvas(W, H);
  await canvasPngBase64(canvas as HTMLCanvasElement); // warm-up
  const t0 = performance.now();
  for (let i = 0; i < runs; i++) await canvasPngBase64(canvas as HTMLCanvasElement);
  return (performance.now() - t0) / runs;
}

async function run() {
  const baseline = await blankEncodeMs(5);
  const sections = board();
  await rasterizeOverlays([sections[0]], W, H); // fonts loaded, code warm
  const t0 = performance.now();
  const pictures = await rasterizeOverlays(sections, W, H);
  const total = performance.now() - t0;
  const n = Object.keys(pictures).length;
  const bytes = Object.values(pictures).reduce((a, p) => a + p.length, 0);
  return { baseline, n, perPicture: total / n, total, megabytes: bytes / 1e6 };
}

(window as unknown as { runBench: typeof run }).runBench = run;
