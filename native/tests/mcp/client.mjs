// MCP client harness over the official TypeScript SDK, for the native tests and
// benchmarks. It connects real SDK clients to the editor's endpoint, runs a
// script of steps and prints one JSON line with the outcome on stdout.
//
// Usage: node client.mjs '<request JSON>'   (or the request on standard input)
//
// Request:
//   transport  "http" (Streamable HTTP; needs url and key) or "stdio" (spawns
//              command with args and env, e.g. the editor with "--mcp-stdio")
//   url, key   endpoint URL and access key, sent as "Authorization: Bearer <key>"
//   command, args, env   the process to spawn for stdio; env is added to PATH and HOME
//   clients    how many clients connect at once (default 1)
//   repeat     how often each client runs the steps (default 1)
//   steps      list of {op: "ping"} | {op: "list"} | {op: "call", name, arguments}
//              In "arguments", the text "$client" and "$n" are replaced by the
//              client's index and the repetition's index.
//   verify_echo  true: a call's first text item must be the JSON of its
//              arguments (for a tool that echoes); mismatches are counted
//   keep_results  false: answer only the counts (for load runs); default true
//   timing     true: answer the round-trip milliseconds of every "call" step
//
// Output (one line):
//   {"ok": true|false, "error": text when connecting or a step threw,
//    "server": serverVersion of the first client, "protocol": the negotiated revision,
//    "results": [[step results of client 0, all repetitions], ...] (when kept),
//    "calls": n, "failures": n (calls that threw), "tool_errors": n (isError results),
//    "mismatches": n, "timings": [ms, ...],
//    "http": [{"method", "status"}, ...] (HTTP only, first client, every request it made)}
// Exit status 0 when ok (connected, nothing threw, no mismatch), 1 otherwise.
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { readFileSync } from "node:fs";

const here = dirname(fileURLToPath(import.meta.url));
const frontend = process.env.MONTAVO_FRONTEND_DIR || join(here, "..", "..", "..", "frontend");
const require = createRequire(join(frontend, "package.json"));
const load = async (p) => import(pathToFileURL(require.resolve(p)).href);

const { Client } = await load("@modelcontextprotocol/sdk/client/index.js");
const { StreamableHTTPClientTransport } = await load("@modelcontextprotocol/sdk/client/streamableHttp.js");
const { StdioClientTransport } = await load("@modelcontextprotocol/sdk/client/stdio.js");

const spec = JSON.parse(process.argv[2] ?? readFileSync(0, "utf8"));
const clients = spec.clients ?? 1;
const repeat = spec.repeat ?? 1;
const keep = spec.keep_results ?? true;

const out = { ok: true, calls: 0, failures: 0, tool_errors: 0, mismatches: 0 };
if (keep) out.results = [];
if (spec.timing) out.timings = [];

function fill(value, client, n) {
  if (typeof value === "string") return value === "$client" ? client : value === "$n" ? n : value;
  if (Array.isArray(value)) return value.map((v) => fill(v, client, n));
  if (value && typeof value === "object")
    return Object.fromEntries(Object.entries(value).map(([k, v]) => [k, fill(v, client, n)]));
  return value;
}

function transport(index) {
  if (spec.transport === "stdio") {
    const env = { PATH: process.env.PATH ?? "", HOME: process.env.HOME ?? "", ...(spec.env ?? {}) };
    return new StdioClientTransport({ command: spec.command, args: spec.args ?? [], env, stderr: "pipe" });
  }
  const log = index === 0 ? (out.http = []) : null;
  const fetchLogged = async (url, init) => {
    const r = await fetch(url, init);
    if (log) log.push({ method: init?.method ?? "GET", status: r.status });
    return r;
  };
  return new StreamableHTTPClientTransport(new URL(spec.url), {
    requestInit: { headers: { Authorization: `Bearer ${spec.key}` } },
    fetch: fetchLogged,
  });
}

async function runClient(index) {
  const client = new Client({ name: `montavo-test-${index}`, version: "1.0.0" });
  await client.connect(transport(index));
  if (index === 0) {
    out.server = client.getServerVersion();
    out.protocol = client.transport?.protocolVersion ?? null;
  }
  const results = [];
  for (let n = 0; n < repeat; n++) {
    for (const step of spec.steps ?? []) {
      let r;
      if (step.op === "ping") r = await client.ping();
      else if (step.op === "list") r = await client.listTools();
      else if (step.op === "call") {
        const args = fill(step.arguments ?? {}, index, n);
        const t0 = performance.now();
        try {
          r = await client.callTool({ name: step.name, arguments: args });
          out.calls++;
          if (r.isError) out.tool_errors++;
          if (spec.verify_echo && r.content?.[0]?.text !== JSON.stringify(args)) out.mismatches++;
        } catch (e) {
          out.calls++;
          out.failures++;
          r = { thrown: String(e?.message ?? e) };
        }
        if (out.timings) out.timings.push(performance.now() - t0);
      } else throw new Error(`unknown op ${step.op}`);
      if (keep) results.push(r);
    }
  }
  await client.close();
  return results;
}

try {
  const all = await Promise.all(Array.from({ length: clients }, (_, i) => runClient(i)));
  if (keep) out.results = all;
} catch (e) {
  out.ok = false;
  out.error = String(e?.message ?? e);
}
if (out.failures > 0 || out.mismatches > 0) out.ok = false;
// Exit only once the line is out: a pipe takes a long line in several writes.
process.stdout.write(JSON.stringify(out) + "\n", () => process.exit(out.ok ? 0 : 1));
