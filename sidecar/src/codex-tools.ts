// The MCP server the Codex and Google engines start for Quillo's tools (standard
// input and output). It forwards each call to the agent host over the host's tool socket,
// named by QUILLO_TOOL_SOCKET, for the turn named by QUILLO_TOOL_TOKEN; the tools
// offered are those of QUILLO_TOOL_NAMES (comma-separated), and the turn's extension
// tools, which the host lists on request.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { connect, type Socket } from "node:net";
import { createInterface } from "node:readline";

import { z } from "zod";

import type { Json, JsonObject } from "./protocol";
import { mcpAnswer, TOOLS } from "./tools";

const socketPath = process.env.QUILLO_TOOL_SOCKET ?? "";
const token = process.env.QUILLO_TOOL_TOKEN ?? "";
const names = new Set((process.env.QUILLO_TOOL_NAMES ?? "").split(",").filter(Boolean));

// One connection at a time, made when a request needs it: the host closes a
// connection left idle, or the one idle the longest when others crowd in, and the
// next request connects again. The host closes only connections with no call
// running, so a request still waiting when its connection closes (or whose connect
// failed, the socket's backlog full) never reached it: it is sent again on a new
// connection a moment later, for up to RETRY_MS, and fails after that.
const RETRY_MS = 10_000;
const RETRY_PAUSE_MS = 50;
type Pending = {
  line: string;
  socket: Socket;
  until: number;
  resolve: (value: Json) => void;
  reject: (error: Error) => void;
};
const pending = new Map<number, Pending>();
let socket: Socket | undefined;
let nextId = 1;

function connection(): Socket {
  if (socket && !socket.destroyed) return socket;
  const current = connect(socketPath);
  socket = current;
  const lines = createInterface({ input: current, crlfDelay: Infinity });
  // A reset connection ends like a closed one (below), never the tool server.
  lines.on("error", () => current.destroy());
  lines.on("line", (line) => {
    let reply: JsonObject;
    try {
      reply = JSON.parse(line) as JsonObject;
    } catch {
      return;
    }
    const waiting = typeof reply.id === "number" ? pending.get(reply.id) : undefined;
    if (!waiting || typeof reply.id !== "number") return;
    pending.delete(reply.id);
    if (typeof reply.error === "string") waiting.reject(new Error(reply.error));
    else waiting.resolve(reply.result ?? null);
  });
  current.on("error", () => current.destroy());
  current.on("close", () => {
    if (socket === current) socket = undefined;
    for (const [id, waiting] of pending) {
      if (waiting.socket !== current) continue;
      if (Date.now() + RETRY_PAUSE_MS >= waiting.until) {
        pending.delete(id);
        waiting.reject(new Error("the agent host closed the tool connection"));
      } else {
        setTimeout(() => send(waiting), RETRY_PAUSE_MS);
      }
    }
  });
  return current;
}

function send(request: Pending): void {
  request.socket = connection();
  request.socket.write(request.line);
}

function ask(request: JsonObject): Promise<Json> {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    const line = JSON.stringify({ id, token, ...request }) + "\n";
    const waiting: Pending = { line, socket: connection(), until: Date.now() + RETRY_MS, resolve, reject };
    pending.set(id, waiting);
    send(waiting);
  });
}

function forward(name: string, args: JsonObject): Promise<Json> {
  return ask({ name, args });
}

const server = new McpServer({ name: "quillo", version: "1.0.0" });
for (const definition of TOOLS) {
  if (!names.has(definition.name)) continue;
  server.registerTool(
    definition.name,
    { description: definition.description, inputSchema: definition.shape },
    (args) => mcpAnswer(() => forward(definition.name, args as JsonObject)),
  );
}
// The host checked these schemas when it loaded the extensions. Without the host
// there is nothing to serve.
const extensions = await ask({ list: true }).catch(() => process.exit(0));
for (const listed of Array.isArray(extensions) ? extensions : []) {
  if (!listed || typeof listed !== "object" || Array.isArray(listed)) continue;
  const { name, description, parameters } = listed;
  if (typeof name !== "string" || typeof description !== "string") continue;
  const schema = z.fromJSONSchema(parameters as z.core.JSONSchema.JSONSchema);
  if (!(schema instanceof z.ZodObject)) continue;
  server.registerTool(name, { description, inputSchema: schema.shape }, (args) =>
    mcpAnswer(() => forward(name, args as JsonObject), true),
  );
}
await server.connect(new StdioServerTransport());
// The engine that started it is gone once its input ends (also when it was killed).
process.stdin.on("end", () => process.exit(0));
