// The scratch folder of demo renders takes demo content only. A project may name
// it by another spelling ("…/montavo_demo_output/", "…/./montavo_demo_output", a
// link to it), which only the native side can resolve.
import { invoke } from "../platform";

/** Whether `dir` is the scratch output folder; `known` is its path as `get_temp_output_dir` answered it. */
export async function isScratchFolder(dir: string, known: string | null): Promise<boolean> {
  return dir === known || invoke<boolean>("is_temp_output_dir", { path: dir });
}
