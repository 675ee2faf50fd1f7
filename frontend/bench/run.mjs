// Runs the front end's benchmarks: bundles the TypeScript sources with Vite into a
// temporary folder and runs them in plain Node, so the code measured is the code shipped.
// The overlay benchmark runs in the real webview: the app's test build shows the
// bundled benchmark page under its own X server, driven through WebKitWebDriver.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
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
  const { main } = await import(pathToFileURL(join(out, "plan.mjs")).href);
  await main();
  await webviewBench(join(out, "webview"));
} finally {
  rmSync(out, { recursive: true, force: true });
}

function appBinary() {
  for (const preset of ["bench", "dev"]) {
    const p = resolve("..", "build", preset, "native", "montavo");
    if (existsSync(p)) return p;
  }
  return null;
}

async function webviewBench(dir) {
  console.log("\n== overlay pictures in the webview (4 sections x 3 clips x 3 variants, 1080x1920)");
  const binary = appBinary();
  if (!binary) {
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
    const display = await startXvfb(children);
    const port = await freePort();
    const env = { ...process.env, DISPLAY: display, XDG_DATA_HOME: data, MONTAVO_TEST_PAGE_URL: page };
    delete env.WAYLAND_DISPLAY;
    children.push(spawn("WebKitWebDriver", [`--port=${port}`], { env, stdio: "ignore" }));
    const base = `http://127.0.0.1:${port}`;
    await until(async () => (await fetch(`${base}/status`).catch(() => null))?.ok);
    const caps = { capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary, args: ["--automation"] } } } };
    const session = (await post(`${base}/session`, caps)).sessionId;
    try {
      // Drawing every picture takes longer than the driver's default script limit on a busy machine.
      await post(`${base}/session/${session}/timeouts`, { script: 600000 });
      await until(async () => (await post(`${base}/session/${session}/execute/sync`, { script: "return typeof window.runBench + typeof window.runCaptionBench", args: [] })) === "functionfunction");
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
    } finally {
      await fetch(`${base}/session/${session}`, { method: "DELETE" }).catch(() => {});
    }
  } finally {
    for (const c of children.reverse()) c.kill();
    server.close();
    rmSync(data, { recursive: true, force: true });
  }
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
