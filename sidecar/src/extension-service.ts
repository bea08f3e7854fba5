// The program's extension runner: Quillo starts it with bun as soon as its catalog
// holds an accepted extension, and keeps it for its whole run. The agent host's Claude
// and Codex turns and the coding agent's tool extension reach the user's extensions
// through it (extension-client.ts), so each extension is loading before the prompts
// that use it, and what loaded, failed or ran out of time holds across requests. The
// extensions themselves run in a process of its own (extensions.ts).
//
// Environment: QUILLO_EXTENSIONS_DIR (the extensions folder), QUILLO_EXTENSIONS (the
// accepted extensions, loaded at once: a JSON array of {"id", "folder", "entry"}) and
// QUILLO_EXTENSION_SOCKET (where it listens; a file left there is replaced).
//
// Standard input: the program's list each time it reads its catalog, one line
// {"extensions": [...], "list": number}: the new and changed extensions start loading,
// those no longer listed end. The end of the input ends the runner and every extension.
// Standard output: how each listed extension stands (ExtensionState), one line
// {"states": [...], "list": number} whenever that changes or a list came, with the
// number of the last list taken (0 before any). A line waits until the program took
// the one before; meanwhile only the latest states wait.
// The socket (with the bounds of line-server.ts) answers:
//   {"id", "prepare": [listed]}  {"id", "result": {"tools": [{"name", "description",
//                                "parameters"}], "skipped": [lines]}} once each load under
//                                way has settled (at the latest at its deadline)
//   {"id", "call": name, "args": {...}}
//                                {"id", "result": text} or {"id", "error": text}; closing
//                                the connection stops the call
import { rmSync } from "node:fs";
import { createInterface } from "node:readline";

import { ExtensionPool, listedExtensions, type ListedExtension } from "./extensions";
import { lineServer } from "./line-server";
import type { Json, JsonObject } from "./protocol";
import { TOOL_ROWS } from "./tool-table";

const IDLE_MS = 60_000;
// Each prompt and each call has a connection of its own while it runs.
const MAX_CONNECTIONS = 64;

function parsed(text: string | undefined): unknown {
  try {
    return JSON.parse(text ?? "[]");
  } catch {
    return [];
  }
}

let listed: ListedExtension[] = listedExtensions(parsed(process.env.QUILLO_EXTENSIONS));
const pool = new ExtensionPool(
  process.env.QUILLO_EXTENSIONS_DIR ?? "",
  TOOL_ROWS.map((row) => row.name),
  () => report(),
);

// ---- the states, to the program ------------------------------------------------

let listNumber = 0; // the number of the program's last list
let reported = ""; // the last line written
let reporting = false; // the states are being put together
let waiting = false; // the last line waits for the program to take it
let again = false; // something changed meanwhile

function report(): void {
  if (reporting || waiting) {
    again = true;
    return;
  }
  reporting = true;
  again = false;
  void pool.offer(listed).then(({ states }) => {
    reporting = false;
    const line = `${JSON.stringify({ states, list: listNumber })}\n`;
    if (line === reported) {
      if (again) report();
      return;
    }
    reported = line;
    if (process.stdout.write(line)) {
      if (again) report();
      return;
    }
    waiting = true;
    process.stdout.once("drain", () => {
      waiting = false;
      if (again) report();
    });
  });
}

// ---- the runtimes' requests ----------------------------------------------------

function answer(request: JsonObject, closed: AbortSignal): JsonObject | Promise<JsonObject> {
  if (Array.isArray(request.prepare)) {
    listed = listedExtensions(request.prepare);
    return pool.prepare(listed).then(({ tools, skipped }) => {
      const offered = tools.map(({ name, description, parameters }) => ({ name, description, parameters }));
      return { result: { tools: offered as Json, skipped } };
    });
  }
  if (typeof request.call === "string") {
    const args = request.args && typeof request.args === "object" && !Array.isArray(request.args) ? request.args : {};
    return pool.run(request.call, args, closed).then((text) => ({ result: text }));
  }
  return { error: "the extension runner knows no such request" };
}

// ---- the program's lines ---------------------------------------------------------

function sync(line: string): void {
  const message = parsed(line);
  if (!message || typeof message !== "object" || Array.isArray(message)) return;
  const { extensions, list } = message as { [key: string]: unknown };
  listed = listedExtensions(extensions);
  if (typeof list === "number" && Number.isSafeInteger(list) && list >= 0) listNumber = list;
  pool.sync(listed);
  report();
}

// An error that escapes is logged; the runner and its extensions go on.
function logEscaped(error: unknown): void {
  process.stderr.write(
    `quillo: extension runner: ${error instanceof Error ? (error.stack ?? error.message) : String(error)}\n`,
  );
}
process.on("uncaughtException", logEscaped);
process.on("unhandledRejection", logEscaped);
process.stderr.on("error", () => {});
process.stdout.on("error", () => {});

pool.sync(listed);
report();
const socket = process.env.QUILLO_EXTENSION_SOCKET ?? "";
createInterface({ input: process.stdin, crlfDelay: Infinity })
  .on("line", sync)
  .on("close", () => {
    pool.close();
    rmSync(socket, { force: true });
    process.exit(0);
  });
lineServer(socket, { idleMs: IDLE_MS, maxConnections: MAX_CONNECTIONS }, answer).catch(
  (error: unknown) => {
    logEscaped(error);
    pool.close();
    process.exit(1);
  },
);
