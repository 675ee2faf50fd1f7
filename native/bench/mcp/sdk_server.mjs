// The baseline of the endpoint benchmark: the official TypeScript SDK's own
// MCP server over Streamable HTTP (JSON answers, one session per client) with
// one tool, "noop", that does nothing. Listens on 127.0.0.1 at the port given
// as the first argument (0: the system's choice), prints "port <n>" once ready
// and runs until killed.
import { createRequire } from "node:module";
import { createServer } from "node:http";
import { randomUUID } from "node:crypto";
import { dirname, join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = dirname(fileURLToPath(import.meta.url));
const frontend = process.env.MONTAVO_FRONTEND_DIR || join(here, "..", "..", "..", "frontend");
const require = createRequire(join(frontend, "package.json"));
const load = async (p) => import(pathToFileURL(require.resolve(p)).href);
const { McpServer } = await load("@modelcontextprotocol/sdk/server/mcp.js");
const { StreamableHTTPServerTransport } = await load("@modelcontextprotocol/sdk/server/streamableHttp.js");

const sessions = new Map();

async function readBody(req) {
  const chunks = [];
  for await (const c of req) chunks.push(c);
  return chunks.length ? JSON.parse(Buffer.concat(chunks).toString("utf8")) : undefined;
}

const http = createServer(async (req, res) => {
  try {
    const body = req.method === "POST" ? await readBody(req) : undefined;
    const id = req.headers["mcp-session-id"];
    let transport = id ? sessions.get(id) : undefined;
    if (!transport) {
      transport = new StreamableHTTPServerTransport({
        sessionIdGenerator: () => randomUUID(),
        enableJsonResponse: true,
        onsessioninitialized: (sid) => sessions.set(sid, transport),
      });
      const server = new McpServer({ name: "sdk-baseline", version: "1.0.0" });
      server.registerTool("noop", { description: "Does nothing." }, async () => ({
        content: [{ type: "text", text: "null" }],
      }));
      await server.connect(transport);
    }
    await transport.handleRequest(req, res, body);
  } catch (e) {
    res.statusCode = 500;
    res.end(String(e));
  }
});
http.keepAliveTimeout = 60000;
http.listen(Number(process.argv[2] ?? 0), "127.0.0.1", () => {
  process.stdout.write(`port ${http.address().port}\n`);
});
