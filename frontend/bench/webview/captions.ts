// Caption pictures of one 60-second clip in the "pop" style at 1080 × 1920 (a
// picture per word), drawn by the webview itself: time per picture as a ratio to
// encoding one blank full-frame PNG, the payload, and the longest stretch the page
// could not answer while they were drawn.
import "../../src/styles/overlay-fonts.css";
import { rasterizeCaptions } from "../../src/captions/draw";
import { canvasPngBase64, pageCanvas } from "../../src/overlay/raster";
import { defaultCaptionSettings } from "../../src/project/defaults";
import type { CaptionWord, Section } from "../../src/project/types";

const W = 1080;
const H = 1920;
const SECS = 60;

function clipOfSpeech(): Section[] {
  const vocabulary = ["this", "serum", "cleared", "my", "skin", "in", "seven", "days.", "stop", "scrolling,", "watch", "now!"];
  const words: CaptionWord[] = [];
  // About 2.5 words a second with a pause now and then, as people speak in short videos.
  for (let t = 0.2, k = 0; t < SECS - 0.5; k++) {
    const len = 0.22 + (k % 5) * 0.04;
    words.push({ text: vocabulary[k % vocabulary.length], start: +t.toFixed(2), end: +(t + len).toFixed(2) });
    t += len + (k % 9 === 8 ? 0.9 : 0.08);
  }
  return [
    {
      id: "s0",
      name: "Hook",
      text_variants: [],
      clips: [{ id: "c0", path: "/clips/talk.mp4", display_name: "talk.mp4", text_variants: [], captions: { words, source: "/clips/talk.mp4|60.00", timing: 2 } }],
    },
  ];
}

async function blankEncodeMs(runs: number): Promise<number> {
  const { canvas } = pageCanvas(W, H);
  await canvasPngBase64(canvas as HTMLCanvasElement);
  const t0 = performance.now();
  for (let i = 0; i < runs; i++) await canvasPngBase64(canvas as HTMLCanvasElement);
  return (performance.now() - t0) / runs;
}

async function run() {
  const style = { ...defaultCaptionSettings(), enabled: true };
  const baseline = await blankEncodeMs(5);
  const sections = clipOfSpeech();
  await rasterizeCaptions(sections.map((s) => ({ ...s, clips: [{ ...s.clips[0], captions: { ...s.clips[0].captions!, words: s.clips[0].captions!.words.slice(0, 3) } }] })), style, W, H);
  // A timer every 10 ms: the longest gap between its runs is the longest the page was busy.
  let last = performance.now();
  let longest = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 10);
  const t0 = performance.now();
  const pictures = await rasterizeCaptions(sections, style, W, H);
  const total = performance.now() - t0;
  clearInterval(timer);
  const frames = pictures.tracks.s0_c0.frames;
  const bytes = frames.reduce((a, f) => a + f.png.length, 0) + (pictures.blank?.length ?? 0);
  return { baseline, n: frames.length, words: sections[0].clips[0].captions!.words.length, perPicture: total / frames.length, total, megabytes: bytes / 1e6, longestBusyMs: longest };
}

(window as unknown as { runCaptionBench: typeof run }).runCaptionBench = run;
