// The plan's benchmark in Node, with a collection before every round.
import v8 from "node:v8";
import { runInNewContext } from "node:vm";
import { measurePlan } from "./plan-measure";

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

export async function main() {
  console.log("== plan (front end, in Node)");
  for (const line of measurePlan(collector())) console.log(line);
}
