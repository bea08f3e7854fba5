// How the agent runtimes reach the user's extensions: through the program's extension
// runner (extension-service.ts), at the socket the program names in
// QUILLO_EXTENSION_SOCKET, one connection per request. The agent host uses it for its
// Claude and Codex turns, the coding agent's tool extension (sidecar/pi/quillo-tools.ts)
// for its prompts; only node's built-in modules.
//
// While a connect fails (the runner is starting: its socket not there yet, or not
// taking connections; its backlog is full; the connect was reset), a request tries again for up to the load deadline, and so
// does a prompt's request whose connection the runner closed before any answer (it
// was not taken in: the runner closes no connection with a request running); a runner
// that cannot be reached then leaves every listed extension out of the prompt ("the
// extension runner is not running"). A stopped call closes its connection, which stops
// its handler.
import { connect, type Socket } from "node:net";

import { LOAD_DEADLINE_MS, TOOL_DEADLINE_MS, listedExtensions, skippedLine, type JsonSchema } from "./extensions";

// An extension's tool as the runner offers it for a prompt.
export interface OfferedTool {
  name: string;
  description: string;
  parameters: JsonSchema;
}

export interface Offered {
  tools: OfferedTool[];
  // One line per extension left out: "Extension <id> was not loaded: <reason>".
  skipped: string[];
}

// The longest answer read, in bytes.
const MAX_ANSWER = 16 * 1024 * 1024;
// How long beyond its own deadlines the runner may take to answer on a busy machine.
const GRACE_MS = 10_000;
// How often a connection is tried again while the runner starts.
const RETRY_MS = 50;
const NOT_RUNNING = "the extension runner is not running";
const STOPPED = "the tool call was stopped";

function failure(error: unknown): Error {
  return error instanceof Error ? error : new Error(String(error));
}

// Sends one request on a connection of its own and gives the answer's result, or fails
// with its error. The answer must come within `limitMs`; `signal` stops the request.
// `again`: the request may be sent once more when its connection closes before any
// answer (it changes nothing).
function ask(
  path: string,
  request: object,
  limitMs: number,
  late: string,
  signal?: AbortSignal,
  again = false,
): Promise<unknown> {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) {
      reject(new Error(STOPPED));
      return;
    }
    const connectUntil = Date.now() + LOAD_DEADLINE_MS;
    let socket: Socket | undefined;
    let settled = false;
    const finish = (error: Error | undefined, value?: unknown) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      signal?.removeEventListener("abort", stop);
      socket?.destroy();
      if (error) reject(error);
      else resolve(value);
    };
    const stop = () => finish(new Error(STOPPED));
    signal?.addEventListener("abort", stop);
    const timer = setTimeout(() => finish(new Error(late)), limitMs);
    const attempt = () => {
      if (settled) return;
      const current = connect(path);
      socket = current;
      let sent = false;
      const chunks: Buffer[] = [];
      let size = 0;
      current.on("connect", () => {
        sent = true;
        current.write(`${JSON.stringify(request)}\n`);
      });
      let answered = false;
      // Tried again after a moment, while the load deadline lasts.
      const retry = () => {
        if (Date.now() + RETRY_MS >= connectUntil) return false;
        socket = undefined;
        current.destroy();
        setTimeout(attempt, RETRY_MS);
        return true;
      };
      current.on("data", (chunk: Buffer) => {
        answered = true;
        const end = chunk.indexOf(0x0a);
        const piece = end === -1 ? chunk : chunk.subarray(0, end);
        chunks.push(piece);
        size += piece.length;
        if (size > MAX_ANSWER) return finish(new Error("the extension runner's answer is too large"));
        if (end === -1) return;
        let answer: { [key: string]: unknown };
        try {
          answer = JSON.parse(Buffer.concat(chunks).toString("utf8")) as { [key: string]: unknown };
        } catch {
          return finish(new Error("the extension runner answered something that is not JSON"));
        }
        if (typeof answer.error === "string") finish(new Error(answer.error));
        else finish(undefined, answer.result);
      });
      current.on("error", () => {
        if (socket !== current) return;
        // A connect that failed: not there yet, refused, the backlog full, or reset.
        if (!sent && retry()) return;
        if (sent && again && !answered && retry()) return;
        finish(new Error(sent ? "the extension runner closed the connection" : NOT_RUNNING));
      });
      current.on("close", () => {
        if (socket !== current) return;
        if (sent && again && !answered && retry()) return;
        finish(new Error("the extension runner closed the connection without an answer"));
      });
    };
    attempt();
  });
}

// The tools of an answer to "prepare", each with a name, a description and a schema.
function offeredTools(value: unknown): OfferedTool[] {
  const tools: OfferedTool[] = [];
  for (const item of Array.isArray(value) ? value : []) {
    if (!item || typeof item !== "object") continue;
    const { name, description, parameters } = item as { [key: string]: unknown };
    if (typeof name !== "string" || typeof description !== "string") continue;
    if (!parameters || typeof parameters !== "object" || Array.isArray(parameters)) continue;
    tools.push({ name, description, parameters: parameters as JsonSchema });
  }
  return tools;
}

// The tools of the extensions the program listed (`value`, as it passed it) for a
// prompt, once the runner's loads of them have settled, and a line for each one left
// out. Never fails: a runner that cannot answer leaves every one of them out.
export async function prepareExtensions(path: string, value: unknown): Promise<Offered> {
  const listed = listedExtensions(value);
  if (listed.length === 0) return { tools: [], skipped: [] };
  try {
    if (!path) throw new Error(NOT_RUNNING);
    const answer = await ask(
      path,
      { prepare: listed },
      2 * LOAD_DEADLINE_MS + GRACE_MS,
      "the extension runner did not answer in time",
      undefined,
      true,
    );
    const { tools, skipped } = (answer ?? {}) as { [key: string]: unknown };
    return {
      tools: offeredTools(tools),
      skipped: Array.isArray(skipped) ? skipped.filter((line): line is string => typeof line === "string") : [],
    };
  } catch (error) {
    return { tools: [], skipped: listed.map((extension) => skippedLine(extension.id, failure(error).message)) };
  }
}

// Runs an offered tool (by the name the agent sees) with `params`: its text, or its
// error. `signal` stops it.
export async function callExtension(path: string, name: string, params: unknown, signal?: AbortSignal): Promise<string> {
  if (!path) throw new Error(NOT_RUNNING);
  const seconds = TOOL_DEADLINE_MS / 1000;
  const answer = await ask(
    path,
    { call: name, args: params ?? {} },
    TOOL_DEADLINE_MS + GRACE_MS,
    `the tool did not answer within ${seconds} seconds`,
    signal,
  );
  return typeof answer === "string" ? answer : JSON.stringify(answer ?? null);
}
