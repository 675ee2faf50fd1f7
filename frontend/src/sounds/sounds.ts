// Placed sounds of a section: their record, the rules that keep them inside the
// section, the timeline's drag maths, and their part of the render job. Plain
// functions of the document, shared by the Audio track, the lane and the assistant.
import { soundDefaults } from "../project/defaults";
import { currentTake, fileName } from "../project/derive";
import { newId } from "../project/ids";
import type { Clip, Section, Sound } from "../project/types";
import type { SectionSound } from "../generation/records";

export const SHORTEST_SOUND = 0.3;
export const SNAP_PX = 6;
export const DRAG_PX = 3;
export const EDGE_PX = 8;
export const ZOOMS = [1, 2, 4] as const;
export const AUDIO_EXTENSIONS = ["mp3", "wav", "m4a", "aac", "aif", "aiff", "flac", "ogg", "caf"];
export const SOUND_COLOURS = { recording: "#E879A6", file: "#C9A0FF", music: "#5FC9A8", clip: "#9A9A96" } as const;

export type Side = "left" | "right";

const round2 = (x: number) => Math.round(x * 100) / 100;
const clamp = (x: number, lo: number, hi: number) => Math.min(Math.max(x, lo), hi);

/** Trim end (or probed length) minus trim start, at least 0; null without an end. */
export function keptLength(c: Clip): number | null {
  const end = c.trim_end_secs ?? c.info?.duration_secs;
  if (end === undefined || end === null || !Number.isFinite(end)) return null;
  return Math.max(0, end - (c.trim_start_secs ?? 0));
}

function knownLengths(s: Section): number[] {
  return s.clips.map(keptLength).filter((k): k is number => k !== null && k > 0);
}

/** The longest kept length of the section's clips; 5 s when none is known. */
export function sectionLength(s: Section): number {
  const ks = knownLengths(s);
  return ks.length ? Math.max(...ks) : 5;
}

/** The shortest known kept length, marking where only longer clips go on. */
export function shortestLength(s: Section): number | null {
  const ks = knownLengths(s);
  return ks.length ? Math.min(...ks) : null;
}

/** The longest clip of the section (the one watched by default). */
export function longestClip(s: Section): Clip | null {
  let best: Clip | null = null;
  let bestK = -1;
  for (const c of s.clips) {
    const k = keptLength(c) ?? 0;
    if (k > bestK) {
      best = c;
      bestK = k;
    }
  }
  return best;
}

/** The length of the take in use; the sound's own duration when it has none. */
export function takeLength(snd: Sound): number {
  return currentTake(snd)?.secs ?? snd.duration_secs;
}

export const soundEnd = (snd: Sound) => snd.offset_secs + snd.duration_secs;

/** Keeps a sound inside its take and a section of length `L`; two decimals. */
export function fitSound(snd: Sound, L: number): Sound {
  const T = takeLength(snd);
  const inS = clamp(snd.in_secs, 0, Math.max(0, T - SHORTEST_SOUND));
  const duration = Math.max(Math.min(snd.duration_secs, T - inS, L), Math.min(SHORTEST_SOUND, L));
  const offset = clamp(snd.offset_secs, 0, Math.max(0, L - duration));
  const next = { in_secs: round2(inS), duration_secs: round2(duration), offset_secs: round2(offset) };
  if (next.in_secs === snd.in_secs && next.duration_secs === snd.duration_secs && next.offset_secs === snd.offset_secs)
    return snd;
  return { ...snd, ...next };
}

/** The sound fitted to the section that holds it. */
export const fitSoundToSection = (snd: Sound, s: Section) => fitSound(snd, sectionLength(s));

/** Rows of the Audio track and the lane: each sound in the first row that is free by its start. */
export function soundRows(sounds: Sound[]): Sound[][] {
  const rows: Sound[][] = [];
  const sorted = [...sounds].sort((a, b) => a.offset_secs - b.offset_secs);
  for (const snd of sorted) {
    const row = rows.find((r) => soundEnd(r[r.length - 1]) <= snd.offset_secs + 0.001);
    if (row) row.push(snd);
    else rows.push([snd]);
  }
  return rows.length ? rows : [[]];
}

/** The clips that cut the sound short or miss it, among those it plays with. */
export function clipsCuttingSound(s: Section, snd: Sound): { cut: Clip[]; missed: Clip[] } {
  const cut: Clip[] = [];
  const missed: Clip[] = [];
  const withClips = snd.only_clip_id === null ? s.clips : s.clips.filter((c) => c.id === snd.only_clip_id);
  for (const c of withClips) {
    const K = keptLength(c);
    if (K === null) continue;
    if (snd.offset_secs >= K - 0.05) missed.push(c);
    else if (soundEnd(snd) > K + 0.01) cut.push(c);
  }
  return { cut, missed };
}

/** Whether the lane marks the sound: it plays in every video and some clip cuts or misses it. */
export function soundWarned(s: Section, snd: Sound): boolean {
  if (snd.only_clip_id !== null) return false;
  const { cut, missed } = clipsCuttingSound(s, snd);
  return cut.length + missed.length > 0;
}

// ---- the timeline ----

export function pixelsPerSecond(timelineWidth: number, zoom: number, L: number): number {
  return Math.max(200, (timelineWidth - 2) * zoom) / L;
}

export function tickStep(pps: number): number {
  if (pps > 120) return 0.5;
  if (pps > 50) return 1;
  if (pps > 20) return 2;
  return 5;
}

/** "0:01.5", "1:02": minutes, a colon and seconds with one decimal, no trailing ".0". */
export function tickLabel(secs: number): string {
  const tenths = Math.round(secs * 10);
  const m = Math.floor(tenths / 600);
  const rest = (tenths - m * 600) / 10;
  const text = rest.toFixed(1).replace(/\.0$/, "");
  return `${m}:${rest < 10 ? "0" : ""}${text}`;
}

/** "0:01.5 ": minutes, a colon and two-digit seconds with one decimal. */
export function clockText(secs: number): string {
  const tenths = Math.round(Math.max(0, secs) * 10);
  const m = Math.floor(tenths / 600);
  const rest = (tenths - m * 600) / 10;
  return `${m}:${rest < 10 ? "0" : ""}${rest.toFixed(1)}`;
}

/** Where a dragged sound may snap: the ends, the playhead, the shortest clip's end and the other sounds. */
export function snapTargets(s: Section, soundId: string, playhead: number): number[] {
  const L = sectionLength(s);
  const targets = [0, L, playhead];
  const shortest = shortestLength(s);
  if (shortest !== null && shortest < L) targets.push(shortest);
  for (const o of s.sounds ?? []) if (o.id !== soundId) targets.push(o.offset_secs, soundEnd(o));
  return targets;
}

export type SnapContext = { L: number; pps: number; targets: number[]; alt: boolean };

/** The nearest target within the snap distance, or null. */
export function snapTo(t: number, ctx: SnapContext): number | null {
  if (ctx.alt) return null;
  let best: number | null = null;
  for (const x of ctx.targets) {
    const d = Math.abs(x - t) * ctx.pps;
    if (d <= SNAP_PX && (best === null || Math.abs(x - t) < Math.abs(best - t))) best = x;
  }
  return best;
}

export type DragMode = "move" | "left" | "right";

/** Which part of a sound block a press at `x` pixels from its left edge takes hold of. */
export function dragModeAt(x: number, width: number): DragMode {
  if (x <= EDGE_PX) return "left";
  if (x >= width - EDGE_PX) return "right";
  return "move";
}

/** The sound as it was when the drag began, moved by `delta` seconds of pointer travel. */
export function dragSound(orig: Sound, mode: DragMode, delta: number, ctx: SnapContext): Sound {
  const { L } = ctx;
  const T = takeLength(orig);
  const start = orig.offset_secs;
  const end = soundEnd(orig);
  if (mode === "move") {
    let next = start + delta;
    const s = snapTo(next, ctx);
    if (s !== null) next = s;
    else {
      const e = snapTo(next + orig.duration_secs, ctx);
      if (e !== null) next = e - orig.duration_secs;
    }
    return fitSound({ ...orig, offset_secs: clamp(next, 0, Math.max(0, L - orig.duration_secs)) }, L);
  }
  if (mode === "left") {
    let next = start + delta;
    next = snapTo(next, ctx) ?? next;
    const takeBegins = Math.max(0, start - orig.in_secs);
    next = clamp(next, takeBegins, end - SHORTEST_SOUND);
    return fitSound({ ...orig, offset_secs: next, in_secs: orig.in_secs + (next - start), duration_secs: end - next }, L);
  }
  let next = end + delta;
  next = snapTo(next, ctx) ?? next;
  const takeEnds = start - orig.in_secs + T;
  next = Math.max(Math.min(next, takeEnds, L), start + SHORTEST_SOUND);
  return fitSound({ ...orig, duration_secs: next - start }, L);
}

// ---- new sounds and actions ----

/** "VO n" with n one past the largest such number in the project. */
export function nextRecordingName(sections: Section[]): string {
  let n = 0;
  for (const s of sections)
    for (const snd of s.sounds ?? []) {
      const m = /^VO (\d+)$/.exec(snd.name);
      if (m) n = Math.max(n, Number(m[1]));
    }
  return `VO ${n + 1}`;
}

export function newRecordingSound(
  sections: Section[],
  take: { path: string; secs: number },
  offset: number,
  mono: Side | null,
): Sound {
  return {
    ...soundDefaults(),
    id: newId.sound(),
    name: nextRecordingName(sections),
    kind: "recording",
    takes: [{ path: take.path, secs: take.secs }],
    offset_secs: offset,
    duration_secs: take.secs,
    music_volume: 25,
    clip_volume: 40,
    fade_out: 0.2,
    mono,
  };
}

export function newFileSound(path: string, secs: number, offset: number): Sound {
  return {
    ...soundDefaults(),
    id: newId.sound(),
    name: fileName(path),
    takes: [{ path, secs }],
    offset_secs: offset,
    duration_secs: secs,
    captions_mode: "never",
  };
}

/** "Replace file…": the file becomes the only take, played whole from its start. */
export function replaceSoundFile(snd: Sound, path: string, secs: number, L: number): Sound {
  return fitSound(
    { ...snd, takes: [{ path, secs }], take: 0, in_secs: 0, duration_secs: secs, name: fileName(path) },
    L,
  );
}

/** A copy 0.2 s after the end when it still fits, else ending at the section end. */
export function duplicateSound(snd: Sound, L: number, copyName: string): Sound {
  const after = soundEnd(snd) + 0.2;
  const offset = after + snd.duration_secs <= L ? after : L - snd.duration_secs;
  return fitSound({ ...snd, id: newId.sound(), name: copyName, offset_secs: offset }, L);
}

/** The sections with the sound moved to the end of `targetId`'s list, unbound and fitted there. */
export function moveSoundToSection(sections: Section[], soundId: string, targetId: string): Section[] {
  const from = sections.find((s) => s.sounds?.some((x) => x.id === soundId));
  const target = sections.find((s) => s.id === targetId);
  if (!from || !target || from.id === targetId) return sections;
  const snd = from.sounds!.find((x) => x.id === soundId)!;
  const moved = fitSound({ ...snd, only_clip_id: null }, sectionLength(target));
  return sections.map((s) => {
    if (s.id === from.id) return { ...s, sounds: s.sounds!.filter((x) => x.id !== soundId) };
    if (s.id === targetId) return { ...s, sounds: [...(s.sounds ?? []), moved] };
    return s;
  });
}

/** Chooses take `index`: in 0 and its whole length, then fitted. */
export function chooseTake(snd: Sound, index: number, L: number): Sound {
  const take = snd.takes[index];
  if (!take) return snd;
  return fitSound({ ...snd, take: index, in_secs: 0, duration_secs: take.secs }, L);
}

/** Removes the take in use; the next in use is the same index or the new last one. */
export function deleteTake(snd: Sound, L: number): Sound {
  if (snd.takes.length < 2) return snd;
  const takes = snd.takes.filter((_, i) => i !== snd.take);
  const take = Math.min(snd.take, takes.length - 1);
  return fitSound({ ...snd, takes, take, in_secs: 0, duration_secs: takes[take].secs }, L);
}

/** A recorded take added to a sound: it becomes the take in use, placed where the recording began. */
export function addTake(snd: Sound, take: { path: string; secs: number }, start: number, detected: Side | null, L: number): Sound {
  return fitSound(
    {
      ...snd,
      takes: [...snd.takes, { path: take.path, secs: take.secs }],
      take: snd.takes.length,
      offset_secs: start,
      in_secs: 0,
      duration_secs: take.secs,
      mono: snd.mono ?? detected,
    },
    L,
  );
}

/** Choosing Mono keeps the current side, else the detected side, else a mix of both. */
export function monoChoice(snd: Sound, detected: Side | null): Sound["mono"] {
  return snd.mono ?? detected ?? "mix";
}

// ---- playback rules ----

/** Whether a sound is heard at the playhead with the watched clip. */
export function soundAudible(
  snd: Sound,
  playhead: number,
  watched: Clip | null,
  selectedId: string | null,
  recording: boolean,
): boolean {
  if (snd.only_clip_id !== null && snd.only_clip_id !== watched?.id) return false;
  const K = watched ? (keptLength(watched) ?? Number.POSITIVE_INFINITY) : Number.POSITIVE_INFINITY;
  if (playhead < snd.offset_secs || playhead >= Math.min(soundEnd(snd), K)) return false;
  return recording || selectedId === null || selectedId === snd.id;
}

/** Gains from the take's first two channels into left and right: [[L←l, L←r], [R←l, R←r]]. */
export function monoMatrix(mono: Sound["mono"], channels: number): [[number, number], [number, number]] {
  if (channels < 2 || mono === null) return [[1, 0], [0, 1]];
  if (mono === "mix") return [[0.5, 0.5], [0.5, 0.5]];
  const g = 0.7071;
  return mono === "left" ? [[g, 0], [g, 0]] : [[0, g], [0, g]];
}

// ---- analysis of decoded takes ----

function rms(data: Float32Array): number {
  let sum = 0;
  let n = 0;
  for (let i = 0; i < data.length; i += 4) {
    sum += data[i] * data[i];
    n++;
  }
  return n ? Math.sqrt(sum / n) : 0;
}

/** The side that alone carries sound (the other about 30 dB lower), or null. */
export function detectSide(channels: Float32Array[]): Side | null {
  if (channels.length < 2) return null;
  const a = rms(channels[0]);
  const b = rms(channels[1]);
  const loud = Math.max(a, b);
  const quiet = Math.min(a, b);
  if (loud < 0.0001 || quiet > 0.0316 * loud) return null;
  return a >= b ? "left" : "right";
}

export const PEAKS_PER_SEC = 50;

/** 50 peaks per second over all channels (every fourth sample), the largest scaled to 1. */
export function reducePeaks(channels: Float32Array[], sampleRate: number): number[] {
  const frames = channels[0]?.length ?? 0;
  const count = Math.max(1, Math.ceil((frames / sampleRate) * PEAKS_PER_SEC));
  const per = sampleRate / PEAKS_PER_SEC;
  const peaks = new Array<number>(count).fill(0);
  for (const ch of channels)
    for (let i = 0; i < frames; i += 4) {
      const k = Math.min(count - 1, Math.floor(i / per));
      const v = Math.abs(ch[i]);
      if (v > peaks[k]) peaks[k] = v;
    }
  const top = Math.max(...peaks);
  return top > 0 ? peaks.map((p) => p / top) : peaks;
}

/**
 * The bars of a sound block: bar i is the largest peak of its own slice of the part
 * that plays, [in, in + duration) of the take, so a trimmed take shows only what is heard.
 */
export function waveformBars(peaks: number[], inSecs: number, durationSecs: number, bars: number): number[] {
  const from = inSecs * PEAKS_PER_SEC;
  const per = (Math.max(0, durationSecs) * PEAKS_PER_SEC) / bars;
  return Array.from({ length: bars }, (_, i) => {
    // The slice's edges, kept clear of rounding noise so that no neighbour leaks in.
    const a = Math.floor(from + i * per + 1e-6);
    const b = Math.max(a + 1, Math.ceil(from + (i + 1) * per - 1e-6));
    let top = 0;
    for (let k = Math.max(0, a); k < Math.min(b, peaks.length); k++) top = Math.max(top, peaks[k]);
    return top;
  });
}

// ---- the render job ----

/** The section's sounds as the render plays them; a sound bound to a vanished clip is left out. */
export function jobSounds(s: Section): SectionSound[] {
  const L = sectionLength(s);
  const out: SectionSound[] = [];
  for (const raw of s.sounds ?? []) {
    const take = currentTake(raw);
    if (!take) continue;
    let onlyClip: number | null = null;
    if (raw.only_clip_id !== null) {
      const i = s.clips.findIndex((c) => c.id === raw.only_clip_id);
      if (i < 0) continue;
      onlyClip = i;
    }
    const snd = fitSound(raw, L);
    out.push({
      path: take.path,
      offset_secs: snd.offset_secs,
      in_secs: snd.in_secs,
      duration_secs: snd.duration_secs,
      volume: Math.round(snd.volume),
      music_volume: Math.round(snd.music_volume),
      clip_volume: Math.round(snd.clip_volume),
      fade_in_secs: snd.fade_in,
      fade_out_secs: snd.fade_out,
      only_clip: onlyClip,
      mono: snd.mono ?? null,
    });
  }
  return out;
}
