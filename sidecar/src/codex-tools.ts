// The MCP server the Codex and Google engines start for Quillo's tools (standard
// input and output). It forwards each call to the agent host over the host's tool socket,
// named by QUILLO_TOOL_SOCKET, for the turn named by QUILLO_TOOL_TOKEN; the tools
// offered are those of QUILLO_TOOL_NAMES (comma-separated), and the turn's extension
// tools, which the host lists on request.
import { McpServer } from "@modelcontextprotocol/sdk/server/mcp.js";
import { StdioServerTransport } from "@modelcontextprotocol/sdk/server/stdio.js";
import { connect } from "node:net";
import { createInterface } from "node:readline";

import { z } from "zod";

import type { Json, JsonObject } from "./protocol";
import { mcpAnswer, TOOLS } from "./tools";

const socketPath = process.env.QUILLO_TOOL_SOCKET ?? "";
const token = process.env.QUILLO_TOOL_TOKEN ?? "";
const names = new Set((process.env.QUILLO_TOOL_NAMES ?? "").split(",").filter(Boolean));

const socket = connect(socketPath);
const pending = new Map<number, { resolve: (value: Json) => void; reject: (error: Error) => void }>();
let nextId = 1;
createInterface({ input: socket, crlfDelay: Infinity }).on("line", (line) => {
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
socket.on("close", () => {
  for (const waiting of pending.values()) waiting.reject(new Error("the agent host is gone"));
  pending.clear();
  process.exit(0);
});

function ask(request: JsonObject): Promise<Json> {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject });
    socket.write(JSON.stringify({ id, token, ...request }) + "\n");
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
// The host checked these schemas when it loaded the extensions.
const extensions = await ask({ list: true });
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
