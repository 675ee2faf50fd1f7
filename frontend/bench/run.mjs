// Runs the front end's benchmarks: bundles the TypeScript sources with Vite into a
// temporary folder and runs them in plain Node, so the code measured is the code shipped.
// The overlay and caption benchmarks run in the real webview, and the plan's runs
// there too: the app's test build shows the bundled benchmark page under its own
// X server, driven through WebKitWebDriver.
// The CSV export runs in the real app the same way, from the click on Export CSV…
// to the complete file.
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { build } from "vite";

const out = mkdtempSync(join(tmpdir(), "montavo_bench_"));
try {
  await build({
    configFile: false,
    logLevel: "error",
    ssr: { noExternal: true },
    build: { ssr: "bench/plan.ts", outDir: out, emptyOutDir: true, minify: false, rollupOptions: { output: { format: "es", entryFileNames: "plan.mjs" } } },
  });
  // `npm run bench -- export` runs only the export benchmark, `-- plan` only the
  // plan's (in Node and in the webview).
  const only = process.argv[2];
  if (!only || only === "plan") {
    const { main } = await import(pathToFileURL(join(out, "plan.mjs")).href);
    await main();
    await webviewBench(join(out, "webview"), { pictures: !only });
  }
  if (!only || only === "export") await exportBench();
} finally {
  rmSync(out, { recursive: true, force: true });
}

function appBinary() {
  if (process.env.MONTAVO_BENCH_APP) return process.env.MONTAVO_BENCH_APP;
  for (const preset of ["bench", "dev"]) {
    const p = resolve("..", "build", preset, "native", "montavo");
    if (existsSync(p)) return p;
  }
  return null;
}

// The benchmarks of the webview page: the overlay and caption pictures (unless
// `pictures` is false), then the plan in the engine the editor runs on.
async function webviewBench(dir, { pictures }) {
  const binary = appBinary();
  if (!binary) {
    console.log(`\n== ${pictures ? "overlay pictures, caption pictures and the plan" : "the plan"} in the webview`);
    console.log("skipped: no test build of the app (make bench or a dev build makes one)");
    return;
  }
  await build({
    configFile: false,
    logLevel: "error",
    root: "bench/webview",
    base: "./",
    build: { outDir: dir, emptyOutDir: true, assetsInlineLimit: 0 },
  });
  const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".ttf": "font/ttf" };
  const server = createServer((req, res) => {
    const path = join(dir, decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/^\/+/, "") || "index.html");
    if (!path.startsWith(dir) || !existsSync(path)) return res.writeHead(404).end();
    res.writeHead(200, { "Content-Type": types[extname(path)] ?? "application/octet-stream" }).end(readFileSync(path));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const page = `http://127.0.0.1:${server.address().port}/`;
  const children = [];
  const data = mkdtempSync(join(tmpdir(), "montavo_bench_data_"));
  try {
    const { base, session } = await startApp(binary, { XDG_DATA_HOME: data, MONTAVO_TEST_PAGE_URL: page }, children);
    try {
      // Drawing every picture takes longer than the driver's default script limit on a busy machine.
      await post(`${base}/session/${session}/timeouts`, { script: 600000 });
      await until(async () => (await post(`${base}/session/${session}/execute/sync`, { script: "return typeof window.runBench + typeof window.runCaptionBench + typeof window.runPlanBench", args: [] })) === "functionfunctionfunction");
      if (pictures) await pictureBench(base, session);
      const lines = await post(`${base}/session/${session}/execute/async`, {
        script: "const done = arguments[0]; window.runPlanBench().then(done, (e) => done({ error: String(e) }));",
        args: [],
      });
      if (lines.error) throw new Error(lines.error);
      console.log("\n== plan (front end, in the webview: the engine the editor runs on, held to the plan's targets)");
      for (const line of lines) console.log(line);
    } finally {
      await fetch(`${base}/session/${session}`, { method: "DELETE" }).catch(() => {});
    }
  } finally {
    for (const c of children.reverse()) c.kill();
    server.close();
    rmSync(data, { recursive: true, force: true });
  }
}

async function pictureBench(base, session) {
  console.log("\n== overlay pictures in the webview (4 sections x 3 clips x 3 variants, 1080x1920)");
  const r = await post(`${base}/session/${session}/execute/async`, {
    script: "const done = arguments[0]; window.runBench().then(done, (e) => done({ error: String(e) }));",
    args: [],
  });
  if (r.error) throw new Error(r.error);
  console.log(`blank full-frame PNG encode (baseline): ${r.baseline.toFixed(1)} ms`);
  console.log(`${r.n} pictures, ${r.megabytes.toFixed(1)} MB of Base64, ${r.total.toFixed(0)} ms in all`);
  console.log(`per picture: ${r.perPicture.toFixed(1)} ms = ${(r.perPicture / r.baseline).toFixed(2)}x the baseline`);
  const c = await post(`${base}/session/${session}/execute/async`, {
    script: "const done = arguments[0]; window.runCaptionBench().then(done, (e) => done({ error: String(e) }));",
    args: [],
  });
  if (c.error) throw new Error(c.error);
  console.log("\n== caption pictures of a 60 s clip in the webview (pop, a picture per word, 1080x1920)");
  console.log(`blank full-frame PNG encode (baseline): ${c.baseline.toFixed(1)} ms`);
  console.log(`${c.words} words, ${c.n} pictures, ${c.megabytes.toFixed(1)} MB of Base64, ${c.total.toFixed(0)} ms in all`);
  console.log(`per picture: ${c.perPicture.toFixed(1)} ms = ${(c.perPicture / c.baseline).toFixed(2)}x the baseline`);
  console.log(`longest the page was busy: ${c.longestBusyMs.toFixed(0)} ms = ${(c.longestBusyMs / c.baseline).toFixed(2)}x the baseline`);
}

// A project of 5 sections × 10 clips, every change of uniqueness on, random
// transitions and a music group: 100,000 planned videos.
function bigProject(dir, clip) {
  const sections = Array.from({ length: 5 }, (_, i) => ({
    id: `section_${i}`,
    name: ["Hook", "Problem", "Proof", "Offer", "Call"][i],
    clips: Array.from({ length: 10 }, (_, j) => {
      const path = join(dir, `clip_${i}_${j}.mp4`);
      copyFileSync(clip, path);
      return { id: `clip_${i}_${j}`, path, display_name: `clip_${i}_${j}.mp4`, text_variants: [] };
    }),
    text_variants: [],
  }));
  const doc = {
    name: "Big",
    sections,
    settings: {
      output_dir: join(dir, "out"),
      uniqueness: {
        enabled: true, strength: "medium", custom: false, seed: 4242,
        crop: { on: true, max_zoom_pct: 5, slow_zoom: true }, mirror: { on: true, share_pct: 50 },
        caption: { on: true, nudge: true }, pitch: { on: true, range_semitones: 0.8 },
      },
      transitions: { mode: "random", same: "cut", list: ["cut", "crossfade", "slide"], duration: "medium" },
      audio_groups: [{ id: "audio_1", name: "Music", first_section_id: "section_0", last_section_id: "section_4", tracks: ["/music/a.mp3", "/music/b.mp3"] }],
    },
  };
  const file = join(dir, "Big.vcproj");
  writeFileSync(file, JSON.stringify(doc));
  return file;
}

async function exportBench() {
  console.log("\n== Export CSV… in the app (5 sections x 10 clips = 100,000 videos)");
  const binary = appBinary();
  if (!binary) {
    console.log("skipped: no test build of the app (make bench or a dev build makes one)");
    return;
  }
  const children = [];
  const dir = mkdtempSync(join(tmpdir(), "montavo_bench_csv_"));
  try {
    const clip = join(dir, "clip.mp4");
    const made = spawnSync("ffmpeg", ["-v", "error", "-f", "lavfi", "-i", "testsrc2=size=160x284:rate=25:duration=1",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip]);
    if (made.status !== 0) throw new Error("ffmpeg could not make the clip");
    mkdirSync(join(dir, "clips"));
    const project = bigProject(join(dir, "clips"), clip);
    const env = { XDG_DATA_HOME: join(dir, "xdg"), LANG: "C.UTF-8", LC_ALL: "C.UTF-8", LANGUAGE: "" };
    const { base, session } = await startApp(binary, env, children);
    const run = (script, args = []) => post(`${base}/session/${session}/execute/sync`, { script, args });
    const invoke = (cmd, args) =>
      post(`${base}/session/${session}/execute/async`, {
        script: "const done = arguments[2]; window.__MONTAVO__.invoke(arguments[0], arguments[1]).then(done, (e) => done({ err: String(e) }));",
        args: [cmd, args],
      });
    const click = async (css, label) => {
      let el = null;
      await until(async () => (el = await run(
        "return [...document.querySelectorAll(arguments[0])].find((e) => (e.innerText || '').trim() === arguments[1] || e.getAttribute('aria-label') === arguments[1]) || null",
        [css, label])));
      await post(`${base}/session/${session}/element/${Object.values(el)[0]}/click`, {});
    };
    try {
      await post(`${base}/session/${session}/timeouts`, { script: 600000 });
      await until(async () => run("return !!document.querySelector('main h1, header [data-testid=formula]')"), 60000);
      await invoke("dialog:script", { answers: [project] });
      await click("button", "Open from file…");
      await until(async () => run("return document.querySelectorAll('[data-testid=section-column]').length === 5"), 60000);
      // The board draws each clip's thumbnail as it arrives, for several seconds
      // after the project opens; the export is measured on the settled board.
      await until(async () => run(`const im = [...document.querySelectorAll('[data-testid=section-column] img')];
        return im.length === 50 && im.every((i) => i.complete && i.naturalWidth > 0)`), 120000);
      const csv = join(dir, "Big_manifest.csv");
      await invoke("dialog:script", { answers: [csv] });
      // The page notes the click, every frame, and the answer to the call that
      // completes the file: the one export_csv call, or its last part.
      await run(`
        const w = window.__csvBench = { click: null, done: null, frames: [], calls: 0, answers: 0, parts: null };
        document.addEventListener('click', (e) => {
          if (w.click === null && (e.target.innerText || '').trim() === 'Export CSV…') w.click = performance.now();
        }, true);
        const frame = () => { w.frames.push(performance.now()); if (w.done === null) requestAnimationFrame(frame); };
        requestAnimationFrame(frame);
        // The page's own thread: a 16 ms interval that starts late while it is busy.
        w.ticks = [];
        const every = setInterval(() => { w.ticks.push(performance.now()); if (w.done !== null) clearInterval(every); }, 16);
        const h = window.webkit.messageHandlers.montavo;
        const postMessage = h.postMessage.bind(h);
        h.postMessage = (m) => {
          const reply = postMessage(m);
          if (m.startsWith('{"cmd":"export_csv"')) {
            const parts = /"parts":(\\d+)}}$/.exec(m.slice(-40));
            w.parts = parts ? Number(parts[1]) : 1;
            if (w.calls++ === 0) w.first = performance.now();
            w.last = performance.now();
            reply.then(() => { if (++w.answers === w.parts) w.done = performance.now(); });
          }
          return reply;
        };
      `);
      // The same measure over the idle editor first: under a virtual X server
      // without a GPU even the idle board does not draw at 60 frames a second.
      await new Promise((r) => setTimeout(r, 3000));
      const idle = longestStretch(await run("return window.__csvBench.frames"));
      await click("header button", "Settings");
      await click("[role=menuitem]", "Export CSV…");
      await until(async () => run("return window.__csvBench.done !== null"), 300000);
      const r = await run("return window.__csvBench");
      const frames = r.frames.filter((t) => t >= r.click && t <= r.done);
      const { gap, at } = longestStretch([r.click, ...frames, r.done]);
      const ticks = r.ticks.filter((t) => t >= r.click && t <= r.done);
      const stall = longestStretch([r.click, ...ticks, r.done]);
      // The digest leaves out the benchmark's own folder, so runs of two builds compare.
      const text = readFileSync(csv, "utf8");
      const rows = text.split("\n").length - 1;
      const digest = createHash("sha256").update(text.split(dir).join("{dir}")).digest("hex").slice(0, 16);
      console.log(`file: ${rows} lines, ${(text.length / 1e6).toFixed(1)} MB, sha256 of its text ${digest}, ${r.parts} call(s)`);
      console.log(`click on Export CSV… to the complete file: ${((r.done - r.click) / 1000).toFixed(2)} s (target under 3 s)`);
      console.log(`longest stretch without a frame meanwhile: ${gap.toFixed(0)} ms, from ${(at - r.click).toFixed(0)} ms after the click (target at most 200 ms), ${frames.length} frames`);
      console.log(`the idle editor in the 3 s before the click: ${idle.gap.toFixed(0)} ms at most without a frame`);
      console.log(`the page's own thread meanwhile: ${stall.gap.toFixed(0)} ms at most between two ticks of a 16 ms interval, from ${(stall.at - r.click).toFixed(0)} ms after the click`);
      console.log(`export_csv calls sent from ${(r.first - r.click).toFixed(0)} to ${(r.last - r.click).toFixed(0)} ms after the click`);
    } finally {
      await fetch(`${base}/session/${session}`, { method: "DELETE" }).catch(() => {});
    }
  } finally {
    for (const c of children.reverse()) c.kill();
    rmSync(dir, { recursive: true, force: true });
  }
}

// The longest stretch between consecutive marks, and the mark it starts from.
function longestStretch(marks) {
  let gap = 0, at = marks[0] ?? 0;
  for (let i = 1; i < marks.length; i++)
    if (marks[i] - marks[i - 1] > gap) [gap, at] = [marks[i] - marks[i - 1], marks[i - 1]];
  return { gap, at };
}

async function post(url, body) {
  const r = await fetch(url, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
  const reply = await r.json();
  if (!r.ok) throw new Error(`${url}: ${JSON.stringify(reply)}`);
  return reply.value;
}

async function until(ready, ms = 20000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await ready().catch(() => false)) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error("timed out waiting for the webview");
}

function freePort() {
  return new Promise((resolvePort) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolvePort(port));
    });
  });
}

// The app under an X server and a WebKitWebDriver of its own, with `env` over
// this process's environment; the driver's address and the session's id.
async function startApp(binary, env, children) {
  const display = await startXvfb(children);
  const port = await freePort();
  const all = { ...process.env, ...env, DISPLAY: display };
  delete all.WAYLAND_DISPLAY;
  children.push(spawn("WebKitWebDriver", [`--port=${port}`], { env: all, stdio: "ignore" }));
  const base = `http://127.0.0.1:${port}`;
  await until(async () => (await fetch(`${base}/status`).catch(() => null))?.ok);
  const caps = { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } } };
  return { base, session: (await post(`${base}/session`, caps)).sessionId };
}

// An X server of its own: Xvfb picks a free display and writes its number to fd 3.
function startXvfb(children) {
  return new Promise((resolveDisplay, reject) => {
    const x = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1400x1000x24", "-nolisten", "tcp"], { stdio: ["ignore", "ignore", "ignore", "pipe"] });
    children.push(x);
    let text = "";
    x.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolveDisplay(`:${text.trim()}`);
    });
    x.on("exit", () => reject(new Error("Xvfb did not start")));
  });
}
