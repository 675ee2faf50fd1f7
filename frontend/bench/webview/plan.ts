// The plan's benchmark on the page, in the engine the editor runs on: its
// figures are held to the plan's targets. The page offers no collection between
// rounds; the medians of several rounds stand in.
import { measurePlan } from "../plan-measure";

const run = async (): Promise<string[]> => measurePlan(true, null);
(window as unknown as { runPlanBench: typeof run }).runPlanBench = run;
