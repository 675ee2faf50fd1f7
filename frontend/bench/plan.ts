// The plan's benchmark in Node, with a collection before every round. The editor
// runs the plan in the webview, so these figures are for information.
import v8 from "node:v8";
import { runInNewContext } from "node:vm";
import { measurePlan, type PauseMeter } from "./plan-measure";

// A collection before every round when the engine offers one (Node: --expose-gc, or
// the flag set here at run time), so that no round pays for the garbage of another.
function collector(): (() => void) | null {
  const g = (globalThis as { gc?: () => void }).gc;
  if (g) return g;
  try {
    v8.setFlagsFromString("--expose-gc");
    return runInNewContext("gc") as () => void;
  } catch {
    return null;
  }
}

// The collector's pauses of a stretch, from V8's own account of each collection.
const v8Pauses: PauseMeter = {
  start() {
    const profiler = new v8.GCProfiler();
    profiler.start();
    return () => profiler.stop().statistics.reduce((ms, c) => ms + c.cost / 1000, 0);
  },
};

export async function main() {
  console.log("== plan (front end, in Node: for information, the targets are the webview's)");
  for (const line of measurePlan(false, collector(), v8Pauses)) console.log(line);
}
