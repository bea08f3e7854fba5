// The host's tool socket: engines that run Quillo's tools in a separate process (the
// Codex engine's MCP server) reach the host's sessions through it. A private folder
// holds the socket; each line is {"id", "token", "name", "args"} and is answered with
// {"id", "result"} or {"id", "error"}. A token names one running turn. A line
// {"id", "token", "list": true} is answered with the turn's extension tools:
// [{"name", "description", "parameters"}]. A line that is not JSON gets JSON-RPC's
// parse error; one longer than MAX_LINE bytes ends its connection as soon as that
// many bytes are in; at most MAX_CONNECTIONS are served at once.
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
const PARSE_ERROR = JSON.stringify({ jsonrpc: "2.0", id: null, error: { code: -32700, message: "parse error" } });

let folder: string | undefined;
let server: Server | undefined;
let listening: Promise<string> | undefined;
const turns = new Map<string, { call: SessionTool; extensions: ExtensionTool[] }>();

function serve(socket: Socket): void {
  readLines(socket, MAX_LINE, (line) => {
    if (line.trim() === "") return;
    let request: JsonObject;
    try {
      request = JSON.parse(line) as JsonObject;
    } catch {
      socket.write(PARSE_ERROR + "\n");
      return;
    }
    if (!request || typeof request !== "object" || Array.isArray(request)) return;
    const reply = (answer: JsonObject) => socket.write(JSON.stringify({ id: request.id ?? null, ...answer }) + "\n");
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
    call(text(request.name), args).then(
      (result) => reply({ result }),
      (error: unknown) => reply({ error: errorText(error) }),
    );
  }, () => socket.destroy());
  socket.on("error", () => socket.destroy());
}

// The socket's path, once it listens.
export function toolSocket(): Promise<string> {
  if (!listening) {
    folder = mkdtempSync(join(tmpdir(), "quillo-host-"));
    const path = join(folder, "tools.sock");
    server = createServer(serve);
    server.maxConnections = MAX_CONNECTIONS;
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
