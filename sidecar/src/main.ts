// The agent host: Quillo starts it with bun and talks to it in JSON-RPC 2.0 lines.
// Requests arrive on standard input ("agent.prompt", "agent.cancel", "auth.login",
// "auth.input", "auth.cancel", and the replies to our tool calls); standard output
// carries one JSON message per line: "event.stream" notifications and "tool." calls.
// Every accepted prompt ends with exactly one "done" or "error" event. The host exits
// when its input closes, stopping what it started.
import { createInterface } from "node:readline";

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type JsonObject = { [key: string]: Json };

// What the front end knows how to show.
export type StreamKind = "text_delta" | "text" | "tool_start" | "tool_use" | "context_status" | "error" | "done";

function send(message: JsonObject): void {
  process.stdout.write(JSON.stringify(message) + "\n");
}

function emit(session_id: string, kind: StreamKind | string, data: string): void {
  send({ jsonrpc: "2.0", method: "event.stream", params: { session_id, kind, data } });
}

// ---- tool client ----------------------------------------------------------------

const pendingTools = new Map<string, { resolve: (value: Json) => void; reject: (error: Error) => void }>();
let nextToolId = 1;

// Calls one of Quillo's tools ("tool.{name}") and waits for Quillo's reply line.
export function callTool(name: string, params: JsonObject): Promise<Json> {
  const id = `host-${nextToolId++}`;
  return new Promise((resolve, reject) => {
    pendingTools.set(id, { resolve, reject });
    send({ id, jsonrpc: "2.0", method: `tool.${name}`, params });
  });
}

function settleTool(message: JsonObject): void {
  const id = typeof message.id === "string" ? message.id : undefined;
  const pending = id === undefined ? undefined : pendingTools.get(id);
  if (!pending || id === undefined) return;
  pendingTools.delete(id);
  const error = message.error;
  if (error && typeof error === "object" && !Array.isArray(error)) {
    pending.reject(new Error(typeof error.message === "string" ? error.message : "tool call failed"));
  } else {
    pending.resolve(message.result ?? null);
  }
}

const VAULT_TOOLS = ["list_vault", "search_vault", "read_document", "create_document", "propose_edit", "generate_image"];
const WORKFLOW_TOOLS = ["company_knowledge", "site_article_inventory", "stored_site_audit", "validate_prepared_article"];
// The tools that act for the request session: Quillo grants them by its id.
const SESSION_TOOLS = new Set(["read_reference", "search_brand_loom", ...WORKFLOW_TOOLS]);

// The tools one prompt may use, by the prompt's parameters.
export function toolTable(params: JsonObject): string[] {
  const tools = [...VAULT_TOOLS, "read_reference"];
  if (params.brand_loom_enabled === true) tools.push("search_brand_loom");
  const allowed = Array.isArray(params.company_workflow_tools) ? params.company_workflow_tools : [];
  for (const name of WORKFLOW_TOOLS) if (allowed.includes(name)) tools.push(name);
  return tools;
}

// A tool call of one session: the session id added where Quillo grants by it.
export function sessionTool(session_id: string, params: JsonObject) {
  const tools = new Set(toolTable(params));
  return (name: string, args: JsonObject): Promise<Json> => {
    if (!tools.has(name)) return Promise.reject(new Error(`unknown tool: ${name}`));
    return callTool(name, SESSION_TOOLS.has(name) ? { ...args, session_id } : args);
  };
}

// ---- sessions -------------------------------------------------------------------

interface Session {
  abort: AbortController;
  ended: boolean;
}

const sessions = new Map<string, Session>();

function end(session_id: string, kind: "done" | "error", data: string): void {
  const session = sessions.get(session_id);
  if (!session || session.ended) return;
  session.ended = true;
  sessions.delete(session_id);
  emit(session_id, kind, data);
}

// The account-free road: every prompt is echoed back and no provider is contacted.
async function echo(session_id: string, prompt: string, signal: AbortSignal): Promise<void> {
  const pieces = prompt.match(/\S+\s*|\s+/g) ?? [];
  for (const piece of pieces) {
    if (signal.aborted) return;
    emit(session_id, "text_delta", piece);
    await Promise.resolve();
  }
  if (signal.aborted) return;
  emit(session_id, "text", prompt);
  end(session_id, "done", "");
}

function prompt(params: JsonObject): void {
  const session_id = typeof params.session_id === "string" ? params.session_id : "";
  if (!session_id || sessions.has(session_id)) return;
  const session: Session = { abort: new AbortController(), ended: false };
  sessions.set(session_id, session);
  const text = typeof params.prompt === "string" ? params.prompt : "";
  const engine = typeof params.engine === "string" ? params.engine : "claude";
  let run: Promise<void>;
  if (process.env.QUILLO_AGENT_MODE) {
    run = echo(session_id, text, session.abort.signal);
  } else if (engine === "claude" || engine === "codex" || engine === "gemini") {
    run = Promise.reject(new Error(`the ${engine} engine is not available in this agent host`));
  } else {
    run = Promise.reject(new Error(`unknown engine: ${engine}`));
  }
  run.catch((error: unknown) => end(session_id, "error", error instanceof Error ? error.message : String(error)));
}

function cancel(params: JsonObject): void {
  const session_id = typeof params.session_id === "string" ? params.session_id : "";
  const session = sessions.get(session_id);
  if (!session) return;
  session.abort.abort();
  end(session_id, "error", "cancelled");
}

function signIn(method: string): void {
  // The Codex sign-in arrives with the Codex engine.
  if (method === "auth.login") emit("provider-auth", "error", "sign-in is not available in this agent host");
}

// ---- the line loop --------------------------------------------------------------

function handle(line: string): void {
  let message: unknown;
  try {
    message = JSON.parse(line);
  } catch {
    return;
  }
  if (!message || typeof message !== "object" || Array.isArray(message)) return;
  const m = message as JsonObject;
  if (typeof m.method !== "string") {
    settleTool(m);
    return;
  }
  const params = m.params && typeof m.params === "object" && !Array.isArray(m.params) ? m.params : {};
  switch (m.method) {
    case "agent.prompt":
      prompt(params);
      break;
    case "agent.cancel":
      cancel(params);
      break;
    case "auth.login":
    case "auth.input":
    case "auth.cancel":
      signIn(m.method);
      break;
  }
}

function stop(): void {
  for (const [id, session] of sessions) {
    session.abort.abort();
    sessions.delete(id);
  }
  for (const pending of pendingTools.values()) pending.reject(new Error("the agent host is stopping"));
  pendingTools.clear();
  process.exit(0);
}

createInterface({ input: process.stdin, crlfDelay: Infinity }).on("line", handle).on("close", stop);
