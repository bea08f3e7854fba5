// The host's tool socket: engines that run Quillo's tools in a separate process (the
// Codex engine's MCP server) reach the host's sessions through it. A private folder
// holds the socket; each line is {"id", "token", "name", "args"} and is answered with
// {"id", "result"} or {"id", "error"}. A token names one running turn. A line
// {"id", "token", "list": true} is answered with the turn's extension tools:
// [{"name", "description", "parameters"}]. The socket's bounds, its answers to lines
// that are no request and the back-pressure on a client that does not read its
// answers are those of line-server.ts.
import { mkdtempSync, rmSync } from "node:fs";
import type { Server } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { randomUUID } from "node:crypto";

import type { OfferedTool } from "./extension-client";
import { lineServer } from "./line-server";
import { text, type JsonObject } from "./protocol";
import type { SessionTool } from "./tools";

const IDLE_MS = 60_000;

let folder: string | undefined;
let server: Server | undefined;
let listening: Promise<string> | undefined;
const turns = new Map<string, { call: SessionTool; extensions: OfferedTool[] }>();

function answer(request: JsonObject): JsonObject | Promise<JsonObject> {
  const turn = turns.get(text(request.token));
  if (!turn) return { error: "this turn has ended" };
  if (request.list === true) {
    const listed = turn.extensions.map(({ name, description, parameters }) => ({ name, description, parameters }));
    return { result: JSON.parse(JSON.stringify(listed)) };
  }
  const args = request.args && typeof request.args === "object" && !Array.isArray(request.args) ? request.args : {};
  return turn.call(text(request.name), args).then((result) => ({ result }));
}

// The socket's path, once it listens. `idleMs` (for tests) replaces the idle time
// when given to the first call.
export function toolSocket(idleMs = IDLE_MS): Promise<string> {
  if (!listening) {
    folder = mkdtempSync(join(tmpdir(), "quillo-host-"));
    const path = join(folder, "tools.sock");
    listening = lineServer(path, { idleMs }, answer).then((listener) => {
      server = listener;
      return path;
    });
  }
  return listening;
}

// Registers a turn's tool calls; the returned token names it until `release`.
export function registerTurn(
  call: SessionTool,
  extensions: OfferedTool[] = [],
): { token: string; release: () => void } {
  const token = randomUUID();
  turns.set(token, { call, extensions });
  return { token, release: () => turns.delete(token) };
}

export function closeToolSocket(): void {
  server?.close();
  if (folder) rmSync(folder, { recursive: true, force: true });
}
