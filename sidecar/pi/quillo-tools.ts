// The coding agent's tool extension: loaded by pi with --extension, it offers the agent
// Quillo's tools and forwards each call to Quillo's tool server over the Unix socket
// named by QUILLO_TOOL_SOCKET, as one JSON-RPC request line ("tool.{name}") on a
// connection of its own, answered by one reply line. The reply's result goes back to
// the agent as JSON text; its error message fails the call.
//
// The tools are those of Quillo's tool table (sidecar/src/tool-table.ts) offered to this
// request: the ones offered always; search_brand_loom when QUILLO_BRAND_LOOM_ENABLED is
// "1"; the company workflow tools named in the JSON array QUILLO_COMPANY_WORKFLOW_TOOLS.
// Quillo grants references and company knowledge to this one request, so no session id
// travels with the calls.
//
// It also offers the tools of the user's extensions that the program lists in
// QUILLO_EXTENSIONS, beside Quillo's. They run in the program's extension runner, which
// outlives this request and loads them before it (src/extensions.ts has their format and
// rules); this file reaches it at QUILLO_EXTENSION_SOCKET through the agent host's
// client, src/extension-client.ts. pi would end at start-up on any extension that fails
// to load, so the extensions never reach pi themselves. At each prompt, once the
// runner's loads of them have settled, the ones loaded join the tools, and one left out
// gets an activity line, sent as a notice.
//
// pi loads this file on its own: besides two modules of the agent host, Quillo's tool
// table and the extension client, it uses only node's built-in modules, and the parts of
// pi's extension interface it needs are declared here.
import { existsSync, realpathSync } from "node:fs";
import { connect } from "node:net";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type JsonObject = { [key: string]: Json };

interface ToolResult {
  content: { type: "text"; text: string }[];
  details: JsonObject;
}

interface ExtensionTool {
  name: string;
  label: string;
  description: string;
  // The JSON schema of the tool's arguments.
  parameters: object;
  execute(toolCallId: string, params: JsonObject, signal: AbortSignal | undefined): Promise<ToolResult>;
}

interface ExtensionContext {
  ui: { notify(message: string, type: string): void };
}

interface ExtensionApi {
  registerTool(tool: ExtensionTool): void;
  on(event: "before_agent_start", handler: (event: unknown, ctx: ExtensionContext) => Promise<void>): void;
}

// The longest reply line read, in bytes; a longer one fails the call.
const MAX_REPLY = 16 * 1024 * 1024;

// The workflow tools the request allows: the names in the JSON array, nothing when
// the variable is missing or not such an array.
function allowedWorkflowTools(value: string | undefined): string[] {
  try {
    const parsed: unknown = JSON.parse(value ?? "[]");
    return Array.isArray(parsed) ? parsed.filter((name): name is string => typeof name === "string") : [];
  } catch {
    return [];
  }
}

let nextId = 1;

// Sends one call to the tool server and waits for its reply line.
function callTool(socketPath: string, name: string, params: JsonObject, signal: AbortSignal | undefined): Promise<Json> {
  const id = nextId++;
  return new Promise((resolve, reject) => {
    if (!socketPath) {
      reject(new Error("Quillo's tools are unavailable: no tool socket"));
      return;
    }
    if (signal?.aborted) {
      reject(new Error("the tool call was stopped"));
      return;
    }
    const socket = connect(socketPath);
    const chunks: Buffer[] = [];
    let size = 0;
    let settled = false;
    const finish = (error: Error | undefined, value?: Json) => {
      if (settled) return;
      settled = true;
      signal?.removeEventListener("abort", onAbort);
      socket.destroy();
      if (error) reject(error);
      else resolve(value ?? null);
    };
    const onAbort = () => finish(new Error("the tool call was stopped"));
    signal?.addEventListener("abort", onAbort);
    socket.on("connect", () => {
      socket.write(JSON.stringify({ jsonrpc: "2.0", id, method: `tool.${name}`, params }) + "\n");
    });
    socket.on("data", (chunk: Buffer) => {
      const end = chunk.indexOf(0x0a);
      chunks.push(end === -1 ? chunk : chunk.subarray(0, end));
      size += end === -1 ? chunk.length : end;
      if (size > MAX_REPLY) {
        finish(new Error("the tool's answer is too large"));
        return;
      }
      if (end === -1) return;
      try {
        finish(undefined, settle(Buffer.concat(chunks).toString("utf8")));
      } catch (error) {
        finish(error instanceof Error ? error : new Error(String(error)));
      }
    });
    socket.on("error", (error: Error) => finish(new Error(`Quillo's tools are unavailable: ${error.message}`)));
    socket.on("close", () => finish(new Error("Quillo's tools closed the connection without an answer")));

  });
}

// A reply line: its result, or its error message thrown.
function settle(line: string): Json {
  let reply: JsonObject;
  try {
    reply = JSON.parse(line) as JsonObject;
  } catch {
    throw new Error("Quillo's tools answered something that is not JSON");
  }
  const error = reply.error;
  if (error !== undefined && error !== null) {
    const message = typeof error === "object" && !Array.isArray(error) ? error.message : undefined;
    throw new Error(typeof message === "string" && message ? message : "tool call failed");
  }
  return reply.result ?? null;
}

// A module of the agent host's src folder: beside this file's real folder in the
// source tree (sidecar/pi, sidecar/src), or in the resource folder's sidecar/src.
async function hostModule<T>(name: string): Promise<T | undefined> {
  const here = dirname(realpathSync(fileURLToPath(import.meta.url)));
  const path = [join(here, "../src", name), join(here, "../sidecar/src", name)].find((p) => existsSync(p));
  return path === undefined ? undefined : ((await import(path)) as T);
}

type ToolTable = typeof import("../src/tool-table");
type Client = typeof import("../src/extension-client");

function listedExtensions(): unknown {
  try {
    return JSON.parse(process.env.QUILLO_EXTENSIONS ?? "[]");
  } catch {
    return [];
  }
}

// An error that escapes (from anything running in this process) is logged; the agent
// goes on.
function logEscaped(error: unknown): void {
  process.stderr.write(`quillo: coding agent: ${error instanceof Error ? (error.stack ?? error.message) : String(error)}\n`);
}

export default async function quilloTools(pi: ExtensionApi): Promise<void> {
  process.on("uncaughtException", logEscaped);
  process.on("unhandledRejection", logEscaped);
  process.stderr.on("error", () => {});
  const socketPath = process.env.QUILLO_TOOL_SOCKET ?? "";
  // Without the table the agent would run without Quillo's tools: pi ends at start-up
  // instead.
  const table = await hostModule<ToolTable>("tool-table.ts");
  if (!table) throw new Error("Quillo's tool table is missing (sidecar/src/tool-table.ts)");
  const brandLoom = process.env.QUILLO_BRAND_LOOM_ENABLED === "1";
  const workflowTools = allowedWorkflowTools(process.env.QUILLO_COMPANY_WORKFLOW_TOOLS);
  for (const { name, label, description, parameters } of table.offeredRows(brandLoom, workflowTools)) {
    pi.registerTool({
      name,
      label,
      description,
      parameters,
      async execute(_toolCallId, params, signal) {
        const result = await callTool(socketPath, name, params ?? {}, signal);
        return { content: [{ type: "text", text: JSON.stringify(result) }], details: {} };
      },
    });
  }
  const value = listedExtensions();
  if (!Array.isArray(value) || value.length === 0) return;
  const runner = process.env.QUILLO_EXTENSION_SOCKET ?? "";
  const offered = new Set<string>();
  pi.on("before_agent_start", async (_event, ctx) => {
    // Read at the first prompt, not while pi starts or opens a session.
    const client = await hostModule<Client>("extension-client.ts");
    if (!client) {
      ctx.ui.notify("Extensions were not loaded: the extension client is missing", "warning");
      return;
    }
    const loaded = await client.prepareExtensions(runner, value);
    for (const tool of loaded.tools) {
      if (offered.has(tool.name)) continue;
      offered.add(tool.name);
      pi.registerTool({
        name: tool.name,
        label: tool.name,
        description: tool.description,
        parameters: tool.parameters,
        async execute(_toolCallId, params, signal) {
          const text = await client.callExtension(runner, tool.name, params ?? {}, signal);
          return { content: [{ type: "text", text }], details: {} };
        },
      });
    }
    for (const line of loaded.skipped) ctx.ui.notify(line, "warning");
  });
}
