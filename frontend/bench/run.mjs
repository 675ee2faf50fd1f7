// Runs the front end's benchmarks: bundles the TypeScript sources with Vite into a
// temporary folder and runs them in plain Node, so the code measured is the code shipped.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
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
} finally {
  rmSync(out, { recursive: true, force: true });
}
