// Imports between the editor's modules run one way: a module never reaches
// itself again through the modules it imports (type-only imports included).
import { describe, expect, it } from "vitest";

const SPECIFIER = /\b(?:import|export)\b[^;"'`]*?\bfrom\s*["'](\.{1,2}\/[^"']+)["']|\bimport\s*\(?\s*["'](\.{1,2}\/[^"']+)["']/g;

/** "./music/MusicRow.tsx" + "../board/cards" -> "./board/cards" */
function joinPath(from: string, specifier: string): string {
  const parts = from.split("/").slice(0, -1);
  for (const part of specifier.split("/")) {
    if (part === "..") parts.pop();
    else if (part !== ".") parts.push(part);
  }
  return parts.join("/");
}

/** Module name -> the modules among `sources` it imports. */
function importGraph(sources: Record<string, string>): Map<string, string[]> {
  const graph = new Map<string, string[]>();
  for (const [file, text] of Object.entries(sources)) {
    const deps: string[] = [];
    for (const m of text.matchAll(SPECIFIER)) {
      const base = joinPath(file, m[1] ?? m[2]);
      const target = [base, `${base}.ts`, `${base}.tsx`, `${base}/index.ts`, `${base}/index.tsx`].find((c) => c in sources);
      if (target) deps.push(target);
    }
    graph.set(file, deps);
  }
  return graph;
}

/** Every circle of imports, each as the chain of modules that closes it. */
function importCycles(graph: Map<string, string[]>): string[][] {
  const state = new Map<string, "open" | "done">();
  const path: string[] = [];
  const cycles: string[][] = [];
  const visit = (file: string) => {
    state.set(file, "open");
    path.push(file);
    for (const dep of graph.get(file) ?? []) {
      if (state.get(dep) === "open") cycles.push([...path.slice(path.indexOf(dep)), dep]);
      else if (!state.has(dep)) visit(dep);
    }
    path.pop();
    state.set(file, "done");
  };
  for (const file of graph.keys()) if (!state.has(file)) visit(file);
  return cycles;
}

describe("module imports", () => {
  const sources = import.meta.glob<string>(["./**/*.{ts,tsx}", "!./**/*.test.{ts,tsx}", "!./**/*.d.ts"], {
    query: "?raw",
    import: "default",
    eager: true,
  });

  it("finds a circle, a type-only one included", () => {
    const graph = importGraph({
      "./a.ts": 'import { b } from "./b";',
      "./b.tsx": 'import type { C } from "./sub";\nexport const b = 1;',
      "./sub/index.ts": 'export * from "../a";',
      "./d.ts": 'import {\n  b,\n} from "./b";\nconst lazy = () => import("./a");',
    });
    expect(graph.get("./d.ts")).toEqual(["./b.tsx", "./a.ts"]);
    expect(importCycles(graph)).toEqual([["./a.ts", "./b.tsx", "./sub/index.ts", "./a.ts"]]);
    expect(importCycles(importGraph({ "./a.ts": 'import "./b";', "./b.ts": "" }))).toEqual([]);
  });

  it("reads the editor's sources", () => {
    const graph = importGraph(sources);
    expect(graph.get("./music/MusicRow.tsx")).toEqual(expect.arrayContaining(["./music/GroupEditor.tsx", "./board/cards.ts"]));
    expect(graph.size).toBeGreaterThan(100);
  });

  it("run one way across the editor", () => {
    expect(importCycles(importGraph(sources)).map((c) => c.join(" -> "))).toEqual([]);
  });
});
