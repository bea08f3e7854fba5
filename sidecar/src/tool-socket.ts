// The host's tool socket: engines that run Quillo's tools in a separate process (the
// Codex engine's MCP server) reach the host's sessions through it. A private folder
// holds the socket; each line is {"id", "token", "name", "args"} and is answered with
// {"id", "result"} or {"id", "error"}. A token names one running turn. A line
// {"id", "token", "list": true} is answered with the turn's extension tools:
// [{"name", "description", "parameters"}]. A line that is not JSON gets JSON-RPC's
// parse error, and JSON that is no object its invalid-request error, so no client
// waits for an answer that never comes; blank lines are skipped.
//
// Bounds: a line longer than MAX_LINE bytes ends its connection as soon as that many
// bytes are in. A connection is idle while none of its calls is running; one idle for
// the idle time since it opened or since its last answer is closed, however many
// bytes it trickled meanwhile. At most MAX_CONNECTIONS are open: a new one closes the
// connection idle the longest, and is closed itself only when all of them are busy.
import { mkdtempSync, rmSync } from "node:fs";
import { createServer, type Server, type Socket } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { randomUUID } from "node:crypto";

import { readLines } from "./lines";
import { errorText, text, type JsonObject } from "./protocol";
import type { ExtensionTool } from "./extensions";
import type { SessionTool } from "./tools";

const MAX_LINE = 4 * 1024 * 1024;
const MAX_CONNECTIONS = 16;
const IDLE_MS = 60_000;
const PARSE_ERROR = JSON.stringify({ jsonrpc: "2.0", id: null, error: { code: -32700, message: "parse error" } });
const INVALID_REQUEST = JSON.stringify({
  jsonrpc: "2.0",
  id: null,
  error: { code: -32600, message: "invalid request" },
});

let folder: string | undefined;
let server: Server | undefined;
let listening: Promise<string> | undefined;
const turns = new Map<string, { call: SessionTool; extensions: ExtensionTool[] }>();

// One open connection: when it last turned idle and how many of its calls run.
interface Connection {
  socket: Socket;
  idleSince: number;
  running: number;
  timer?: ReturnType<typeof setTimeout>;
}
// Oldest first.
const open = new Set<Connection>();

function drop(connection: Connection): void {
  clearTimeout(connection.timer);
  open.delete(connection);
  connection.socket.destroy();
}

// `connection` is idle from now: closed unless a line of it comes within the idle time.
function idleFrom(connection: Connection, idleMs: number): void {
  connection.idleSince = Date.now();
  clearTimeout(connection.timer);
  connection.timer = setTimeout(() => drop(connection), idleMs);
}

// Takes a new connection in, closing the one idle the longest when at the cap;
// nothing when every connection is busy with a call.
function admit(socket: Socket, idleMs: number): Connection | undefined {
  if (open.size >= MAX_CONNECTIONS) {
    let longest: Connection | undefined;
    for (const connection of open) {
      if (connection.running === 0 && (!longest || connection.idleSince < longest.idleSince)) longest = connection;
    }
    if (!longest) return undefined;
    drop(longest);
  }
  const connection: Connection = { socket, idleSince: 0, running: 0 };
  open.add(connection);
  idleFrom(connection, idleMs);
  return connection;
}

function serve(socket: Socket, idleMs: number): void {
  const connection = admit(socket, idleMs);
  if (!connection) {
    socket.destroy();
    return;
  }
  socket.on("close", () => {
    clearTimeout(connection.timer);
    open.delete(connection);
  });
  socket.on("error", () => socket.destroy());
  const answer = (text: string) => {
    if (!socket.destroyed) socket.write(text + "\n");
    if (connection.running === 0) idleFrom(connection, idleMs);
  };
  readLines(socket, MAX_LINE, (line) => {
    if (line.trim() === "") return;
    let request: JsonObject;
    try {
      request = JSON.parse(line) as JsonObject;
    } catch {
      answer(PARSE_ERROR);
      return;
    }
    if (!request || typeof request !== "object" || Array.isArray(request)) {
      answer(INVALID_REQUEST);
      return;
    }
    const reply = (result: JsonObject) => answer(JSON.stringify({ id: request.id ?? null, ...result }));
    const turn = turns.get(text(request.token));
    if (!turn) {
      reply({ error: "this turn has ended" });
      return;
    }
    if (request.list === true) {
      const listed = turn.extensions.map(({ name, description, parameters }) => ({ name, description, parameters }));
      reply({ result: JSON.parse(JSON.stringify(listed)) });
      return;
    }
    const call = turn.call;
    const args = request.args && typeof request.args === "object" && !Array.isArray(request.args) ? request.args : {};
    connection.running += 1;
    clearTimeout(connection.timer);
    const settle = (result: JsonObject) => {
      connection.running -= 1;
      reply(result);
    };
    call(text(request.name), args).then(
      (result) => settle({ result }),
      (error: unknown) => settle({ error: errorText(error) }),
    );
  }, () => socket.destroy());
}

// The socket's path, once it listens. `idleMs` (for tests) replaces the idle time
// when given to the first call.
export function toolSocket(idleMs = IDLE_MS): Promise<string> {
  if (!listening) {
    folder = mkdtempSync(join(tmpdir(), "quillo-host-"));
    const path = join(folder, "tools.sock");
    server = createServer((socket) => serve(socket, idleMs));
    listening = new Promise((resolve, reject) => {
      server!.once("error", reject);
      server!.listen(path, () => resolve(path));
    });
  }
  return listening;
}

// Registers a turn's tool calls; the returned token names it until `release`.
export function registerTurn(
  call: SessionTool,
  extensions: ExtensionTool[] = [],
): { token: string; release: () => void } {
  const token = randomUUID();
  turns.set(token, { call, extensions });
  return { token, release: () => turns.delete(token) };
}

export function closeToolSocket(): void {
  server?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
}
