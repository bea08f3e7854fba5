// A Unix-domain socket that serves JSON lines, as the agent host's tool socket
// (tool-socket.ts) and the extension runner's socket (extension-service.ts) do: each
// line is one request object, answered by one line {"id", ...answer}, where the id is
// the request's (null when it has none) and the answer is what the socket's handler
// gives (at once, or once its promise settles; a rejection is answered {"error":
// text}). A line that is not JSON gets JSON-RPC's parse error, and JSON that is no
// object its invalid-request error, so no client waits for an answer that never
// comes; blank lines are skipped.
//
// Bounds:
// - A line longer than MAX_LINE bytes ends its connection as soon as that many bytes
//   are in.
// - A connection is idle while none of its requests is running; one idle for the idle
//   time since it opened or since its last answer is closed, however many bytes it
//   trickled meanwhile.
// - At most MAX_CONNECTIONS are open: a new one closes the connection idle the
//   longest, and is closed itself only when all of them are busy. A connection that
//   has not had its first read yet (its request line may wait unread) is never closed
//   for a newcomer: while such connections fill the places, newcomers are taken in
//   beyond the cap, up to OVER_CAP times it. Connections that churn (open and close
//   again at once) therefore never push out one whose request is in.
// - Answers wait for their reader: while the answers of a connection fill its buffer,
//   or MAX_RUNNING of its requests run, nothing more of it is read (what its client
//   sends meanwhile waits in the system's buffers, which then stop it). A client that
//   never reads its answers is closed at the idle time like any other, and its memory
//   goes with it.
import { rmSync } from "node:fs";
import { createServer, type Server, type Socket } from "node:net";

import { readLines } from "./lines";
import { errorText, type JsonObject } from "./protocol";

export const MAX_LINE = 4 * 1024 * 1024;
const MAX_CONNECTIONS = 16;
const MAX_RUNNING = 8;
const OVER_CAP = 4;

const PARSE_ERROR = JSON.stringify({ jsonrpc: "2.0", id: null, error: { code: -32700, message: "parse error" } });
const INVALID_REQUEST = JSON.stringify({
  jsonrpc: "2.0",
  id: null,
  error: { code: -32600, message: "invalid request" },
});

// The answer to one request: at once, or when the promise settles. `closed` aborts
// when the request's connection closes.
export type Handler = (request: JsonObject, closed: AbortSignal) => JsonObject | Promise<JsonObject>;

export interface LineLimits {
  idleMs: number;
  maxConnections?: number;
}

// One open connection: when it last turned idle, how many of its requests run, and
// whether it is still waiting for its first read.
interface Connection {
  socket: Socket;
  idleSince: number;
  running: number;
  fresh: boolean;
  timer?: ReturnType<typeof setTimeout>;
}

// Listens at `path` (a file left there is replaced). Resolves once it listens.
export function lineServer(path: string, limits: LineLimits, handle: Handler): Promise<Server> {
  // Oldest first.
  const open = new Set<Connection>();
  const idleMs = limits.idleMs;
  const maxConnections = limits.maxConnections ?? MAX_CONNECTIONS;

  const drop = (connection: Connection) => {
    clearTimeout(connection.timer);
    open.delete(connection);
    connection.socket.destroy();
  };
  // `connection` is idle from now: closed unless a line of it comes within the idle time.
  const idleFrom = (connection: Connection) => {
    connection.idleSince = Date.now();
    clearTimeout(connection.timer);
    connection.timer = setTimeout(() => drop(connection), idleMs);
  };
  // Takes a new connection in, closing the one idle the longest (of those past their
  // first read) when at the cap; beyond the cap while connections before their first
  // read fill it; nothing when every connection is busy with a request.
  const admit = (socket: Socket): Connection | undefined => {
    while (open.size >= maxConnections) {
      let longest: Connection | undefined;
      let unread = false;
      for (const connection of open) {
        if (connection.running > 0) continue;
        if (connection.fresh) unread = true;
        else if (!longest || connection.idleSince < longest.idleSince) longest = connection;
      }
      if (longest) {
        drop(longest);
        continue;
      }
      if (!unread || open.size >= maxConnections * OVER_CAP) return undefined;
      break;
    }
    const connection: Connection = { socket, idleSince: 0, running: 0, fresh: true };
    open.add(connection);
    idleFrom(connection);
    // Past its first read once the loop has polled again: what its client sent before
    // it was taken in has been read by then.
    setImmediate(() => setImmediate(() => (connection.fresh = false)));
    return connection;
  };

  const serve = (socket: Socket) => {
    const connection = admit(socket);
    if (!connection) {
      socket.destroy();
      return;
    }
    const closing = new AbortController();
    socket.on("close", () => {
      clearTimeout(connection.timer);
      open.delete(connection);
      closing.abort();
    });
    socket.on("error", () => socket.destroy());
    // Whether answers wait in the connection's buffer for the client to take them.
    let waiting = false;
    // Reads on only while the client takes its answers and few of its requests run.
    const flow = () => {
      if (socket.destroyed) return;
      if (!waiting && connection.running < MAX_RUNNING) socket.resume();
      else socket.pause();
    };
    const write = (text: string) => {
      if (socket.destroyed) return;
      if (socket.write(text + "\n") || waiting) return;
      waiting = true;
      flow();
      socket.once("drain", () => {
        waiting = false;
        flow();
      });
    };
    const answer = (id: unknown, result: JsonObject) => write(JSON.stringify({ id: id ?? null, ...result }));
    readLines(
      socket,
      MAX_LINE,
      (line) => {
        connection.fresh = false;
        if (line.trim() === "") return;
        let request: JsonObject;
        try {
          request = JSON.parse(line) as JsonObject;
        } catch {
          write(PARSE_ERROR);
          if (connection.running === 0) idleFrom(connection);
          return;
        }
        if (!request || typeof request !== "object" || Array.isArray(request)) {
          write(INVALID_REQUEST);
          if (connection.running === 0) idleFrom(connection);
          return;
        }
        let result: JsonObject | Promise<JsonObject>;
        try {
          result = handle(request, closing.signal);
        } catch (error) {
          result = { error: errorText(error) };
        }
        if (!(result instanceof Promise)) {
          answer(request.id, result);
          if (connection.running === 0) idleFrom(connection);
          return;
        }
        connection.running += 1;
        clearTimeout(connection.timer);
        flow();
        result
          .catch((error: unknown) => ({ error: errorText(error) }))
          .then((settled) => {
            connection.running -= 1;
            answer(request.id, settled);
            if (connection.running === 0) idleFrom(connection);
            flow();
          });
      },
      () => socket.destroy(),
    );
  };

  rmSync(path, { force: true });
  const server = createServer(serve);
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(path, () => resolve(server));
  });
}
