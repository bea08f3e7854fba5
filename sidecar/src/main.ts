// The agent host: Quillo starts it with bun and talks to it in JSON-RPC 2.0 lines.
// Requests arrive on standard input ("agent.prompt", "agent.cancel", "auth.login",
// "auth.input", "auth.cancel", and the replies to our tool calls); standard output
// carries one JSON message per line: "event.stream" notifications and "tool." calls.
// Every accepted prompt ends with exactly one "done" or "error" event. The host exits
// when its input closes, stopping what it started.
import { createInterface } from "node:readline";

import { z } from "zod";

import { runClaude, type Turn } from "./claude";
import { runCodex } from "./codex";
import { conversationOf } from "./conversation";
import { callExtension, prepareExtensions } from "./extension-client";
import { skippedStatus, type ExtensionTool } from "./extensions";
import { runGemini } from "./gemini";
import { emit, errorText, failPendingTools, settleTool, text, type JsonObject } from "./protocol";
import * as signin from "./signin";
import { closeToolSocket } from "./tool-socket";
import { sessionTool } from "./tools";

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
}

// The user's extensions run in the program's extension runner (extension-service.ts),
// reached at this socket.
const EXTENSION_SOCKET = process.env.QUILLO_EXTENSION_SOCKET ?? "";

// The extensions the program listed for a Claude or Codex turn, once the runner's
// loads of them have settled: their tools join the turn's, and each extension left out
// gets one activity line. The runner checked each schema; the engines' MCP servers
// take it as a zod shape.
async function withExtensions(turn: Turn): Promise<void> {
  const offered = await prepareExtensions(EXTENSION_SOCKET, turn.params.extensions);
  for (const line of offered.skipped) emit(turn.session_id, "context_status", skippedStatus(line));
  const tools: ExtensionTool[] = [];
  for (const { name, description, parameters } of offered.tools) {
    let schema: z.ZodType;
    try {
      schema = z.fromJSONSchema(parameters as z.core.JSONSchema.JSONSchema);
    } catch {
      continue;
    }
    if (!(schema instanceof z.ZodObject)) continue;
    const run = (params: unknown, signal?: AbortSignal) => callExtension(EXTENSION_SOCKET, name, params, signal);
    tools.push({ name, description, parameters, shape: schema.shape, run });
  }
  turn.extensions = tools;
  turn.call = sessionTool(turn.session_id, turn.params, tools, turn.abort.signal);
}

function prompt(params: JsonObject): void {
  const session_id = text(params.session_id);
  if (!session_id || sessions.has(session_id)) return;
  const session: Session = { abort: new AbortController(), ended: false };
  sessions.set(session_id, session);
  const turn: Turn = {
    session_id,
    prompt: text(params.prompt),
    params,
    conversation: conversationOf(params),
    call: sessionTool(session_id, params, [], session.abort.signal),
    extensions: [],
    abort: session.abort,
  };
  const engine = text(params.engine, "claude");
  let run: Promise<void>;
  if (process.env.QUILLO_AGENT_MODE !== undefined) {
    run = echo(session_id, turn.prompt, session.abort.signal);
  } else if (engine === "claude") {
    run = withExtensions(turn).then(() => runClaude(turn));
  } else if (engine === "codex") {
    run = withExtensions(turn).then(() => runCodex(turn));
  } else if (engine === "gemini") {
    run = runGemini(turn);
  } else {
    run = Promise.reject(new Error(`unknown engine: ${engine}`));
  }
  run.then(
    () => {
      if (!session.abort.signal.aborted) end(session_id, "done", "");
    },
    (error: unknown) => end(session_id, "error", errorText(error)),
  );
}

function cancel(params: JsonObject): void {
  const session_id = text(params.session_id);
  const session = sessions.get(session_id);
  if (!session) return;
  end(session_id, "error", "cancelled");
  session.abort.abort();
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
      signin.login(params);
      break;
    case "auth.input":
      signin.input(params);
      break;
    case "auth.cancel":
      signin.cancel();
      break;
  }
}

function stop(): void {
  for (const [id, session] of sessions) {
    session.abort.abort();
    sessions.delete(id);
  }
  signin.cancel("the agent host is stopping");
  failPendingTools();
  closeToolSocket();
  process.exit(0);
}

// An error that escapes (from an engine's library or anything else running here) is
// logged; the host and its other sessions go on.
function logEscaped(error: unknown): void {
  process.stderr.write(`quillo: agent host: ${error instanceof Error ? (error.stack ?? error.message) : String(error)}\n`);
}
process.on("uncaughtException", logEscaped);
process.on("unhandledRejection", logEscaped);
// A log nobody reads any more is no error of the host's.
process.stderr.on("error", () => {});

createInterface({ input: process.stdin, crlfDelay: Infinity }).on("line", handle).on("close", stop);
