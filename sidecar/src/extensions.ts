// The user's extensions, as both agent runtimes offer them: the agent host for its
// Claude and Codex turns, the coding agent through its tool extension
// (sidecar/pi/quillo-tools.ts). Only node's built-in modules and zod.
//
// An extension is a folder in QUILLO_EXTENSIONS_DIR with a manifest.json naming its
// entry file. Quillo's catalog (Settings, Skills and extensions) decides which folders
// are extensions: the program passes the runner and, at every prompt, the runtime the
// ones it accepted (a JSON array of {"id", "folder", "entry"}, the folder's name and the
// entry's path inside it: "extensions" of agent.prompt, QUILLO_EXTENSIONS for the
// coding agent and the runner), and only those are loaded. The entry is an ES module whose default export is a function;
// it is called with an object that has one method, registerTool, and may register any
// number of tools:
//
//   extensions/word-count/manifest.json
//     {"apiVersion": 1, "id": "word-count", "name": "Word count", "entry": "main.mjs"}
//
//   extensions/word-count/main.mjs
//     export default function (quillo) {
//       quillo.registerTool({
//         name: "count",
//         description: "Count the words of a text.",
//         parameters: { type: "object", properties: { text: { type: "string" } }, required: ["text"] },
//         async execute(params, signal) {
//           return String(params.text.split(/\s+/).filter(Boolean).length);
//         },
//       });
//     }
//
// - name: letters, digits, "_" and "-", starting with a letter. The agent sees the tool
//   as "<extension id>_<name>" (word-count_count above), at most 51 characters (the
//   engines put up to 13 in front, and providers take 64), so an extension never takes
//   the name of one of Quillo's own tools or of another extension's tool.
// - description: text, not blank.
// - parameters: a JSON schema of type "object" for the tool's arguments.
// - execute(params, signal): returns the text the agent gets (a promise of it, or
//   anything else, which is sent as JSON). It has 60 seconds and 50,000 characters (as
//   much as every engine gives its model as text); the signal aborts when that time is
//   up or the turn is stopped, and a handler that does not end then is ended. A thrown
//   error, a late or an over-long answer becomes the tool's error text for the agent;
//   the turn goes on.
// The function may be async. An entry that throws while loading, exports no function or
// registers a tool that breaks these rules is left out as a whole, with one activity
// line naming the extension and the reason; the other extensions load.
//
// Where the code runs: every extension in a worker thread of its own, in one process
// apart from the runtimes (extension-runner.mjs), so that no extension can stall or end
// a runtime or another extension: a handler that never returns (even a synchronous
// loop) is ended at its deadline or at a stop, an error an extension lets escape ends
// only its own calls (the extension is loaded again for the next call), and what it
// prints goes to the log (Quillo's standard error), never to a runtime's protocol: at
// most 1 MiB of each load's output, and a line for each worker that ends, with why.
//
// Who runs it: the program's extension runner (extension-service.ts), one process
// for the program's whole run, which both runtimes reach over its socket
// (extension-client.ts), so what loaded, failed or ran out of time is remembered across
// their requests.
//
// When: an extension starts loading when the runner is given the program's list with
// it (the runner's start, and each time the program reads its catalog: a prompt, the
// settings screen's listing) and again whenever a file in its folder (among the first
// 4,096 there) is added, removed or changed, so every file it imports is read afresh at
// the next prompt after a change. A prompt waits for the loads under way, each at most
// until its load deadline (10 seconds from the moment its worker runs, so a machine slow
// to start the worker does not use it up), and goes on without one not loaded by then
// ("it is still loading"): that load goes on, and the first prompt after it loaded
// offers the extension. Only a load that failed (it threw, exported no function or its
// worker ended) is left out until the extension's files change; so is one still running
// after 5 minutes, which is ended as hung ("loading took too long").
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, lstatSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import type { Readable } from "node:stream";
import { fileURLToPath } from "node:url";
import type { z } from "zod";

export type JsonSchema = { [key: string]: unknown };

export interface ExtensionTool {
  // The name the agent sees: "<extension id>_<name>".
  name: string;
  description: string;
  parameters: JsonSchema;
  // The tool's zod shape (for MCP servers, which take one).
  shape: z.ZodRawShape;
  run(params: unknown, signal?: AbortSignal): Promise<string>;
}

// An extension the program's catalog accepted: its id, its folder's name in the
// extensions folder and its entry file's path inside that folder.
export interface ListedExtension {
  id: string;
  folder: string;
  entry: string;
}

// How one listed extension stands, as Settings shows it: loading, loaded with its
// tools, or left out with the reason.
export interface ExtensionState {
  id: string;
  folder: string;
  loaded: boolean;
  loading?: true;
  tools?: string[];
  error?: string;
}

export interface LoadedExtensions {
  tools: ExtensionTool[];
  // One line per extension left out: "Extension <id> was not loaded: <reason>".
  skipped: string[];
  states: ExtensionState[];
}

// A deadline that tests may shorten through the environment, never lengthen.
function deadline(variable: string, longest: number): number {
  const value = Number(process.env[variable]);
  return Number.isInteger(value) && value > 0 && value < longest ? value : longest;
}

export const TOOL_DEADLINE_MS = deadline("QUILLO_EXTENSION_TOOL_DEADLINE_MS", 60_000);
export const LOAD_DEADLINE_MS = deadline("QUILLO_EXTENSION_LOAD_DEADLINE_MS", 10_000);
// How long a load may run before it is ended as hung.
export const HUNG_LOAD_MS = deadline("QUILLO_EXTENSION_HUNG_LOAD_MS", 300_000);
// The longest answer the Claude engine gives its model as text (a longer one goes to
// a file the agent cannot read); the other engines take it too.
export const MAX_ANSWER_CHARS = 50_000;
const TOO_LONG = "the tool's answer exceeds 50,000 characters";
const STOPPED = "the tool call was stopped";
const STILL_LOADING = "it is still loading";
const TOOK_TOO_LONG = "loading took too long";
// How long a handler whose call was stopped may take to end by itself.
const STOP_GRACE_MS = 200;
// The files of an extension folder watched for changes.
const MAX_WATCHED = 4_096;
// What one load of an extension may print to the log, and what the extensions'
// process may print there besides over its life (what an extension writes to the
// process's own descriptors).
export const MAX_LOG_BYTES = 1_048_576;
export const MAX_LOG_LINE = 2_000;
// What may wait for the log's reader before lines are dropped.
const LOG_BUFFER = 1_048_576;

const TOOL_NAME = /^[A-Za-z][A-Za-z0-9_-]*$/;
// Providers take names of 64 characters; the engines put up to 13 in front
// (mcp__quillo__).
const MAX_TOOL_NAME = 64 - "mcp__quillo__".length;
const BLANK = /^[ \t\n\v\f\r]*$/;
const HERE = dirname(fileURLToPath(import.meta.url));
const RUNNER = join(HERE, "extension-runner.mjs");

// The program that runs extension-runner.mjs: the bun running this, or the one beside
// this folder (the agent host's package, node_modules, in the source tree and in the
// resource folder, or the resource folder's bun/bun); node itself when there is none.
function runnerProgram(): string {
  if (process.versions.bun) return process.execPath;
  for (const candidate of [join(HERE, "../node_modules/@oven/bun-linux-x64/bin/bun"), join(HERE, "../../bun/bun")]) {
    if (existsSync(candidate)) return candidate;
  }
  return process.execPath;
}

// The listed extensions of a prompt (anything else in the list is passed over).
export function listedExtensions(value: unknown): ListedExtension[] {
  if (!Array.isArray(value)) return [];
  const listed: ListedExtension[] = [];
  for (const item of value) {
    if (!item || typeof item !== "object") continue;
    const { id, folder, entry } = item as { [key: string]: unknown };
    if (typeof id === "string" && typeof folder === "string" && typeof entry === "string") {
      listed.push({ id, folder, entry });
    }
  }
  return listed;
}

// The line of an extension left out of a prompt.
export function skippedLine(id: string, reason: string): string {
  return `Extension ${id} was not loaded: ${reason}`;
}

// What changes whenever a file in `folder` (or below it) is added, removed or changed.
function fingerprint(folder: string): string {
  const parts: string[] = [];
  const walk = (dir: string, prefix: string) => {
    let names: string[];
    try {
      names = readdirSync(dir).sort();
    } catch {
      parts.push(`${prefix}?`);
      return;
    }
    for (const name of names) {
      if (parts.length >= MAX_WATCHED) return;
      const path = join(dir, name);
      try {
        const st = lstatSync(path);
        parts.push(`${prefix}${name}\0${st.mode}\0${st.size}\0${st.mtimeMs}\0${st.ctimeMs}\0${st.ino}`);
        if (st.isDirectory()) walk(path, `${prefix}${name}/`);
      } catch {
        parts.push(`${prefix}${name}?`);
      }
    }
  };
  walk(folder, "");
  return parts.join("\n");
}

function later(ms: number, then: () => void): ReturnType<typeof setTimeout> {
  const timer = setTimeout(then, ms);
  timer.unref?.();
  return timer;
}

// The log, Quillo's standard error. Lines wait for its reader within LOG_BUFFER bytes;
// lines beyond that are dropped, and how many is logged once it takes lines again.
let unlogged = 0;
function log(line: string): void {
  const stderr = process.stderr;
  if (stderr.writableLength > LOG_BUFFER) {
    unlogged += 1;
    return;
  }
  if (unlogged > 0) {
    stderr.write(`quillo: ${unlogged} lines of extension output were not logged: the log was not read\n`);
    unlogged = 0;
  }
  stderr.write(`${line}\n`);
}

// What one registerTool call was given (extension-runner.mjs describes it).
interface Described {
  object: boolean;
  name?: unknown;
  description?: unknown;
  execute?: unknown;
  parameters?: unknown;
  parametersError?: unknown;
}

type Zod = typeof z;

// The tool one registration describes, or the reason it is refused.
function toolOf(
  zod: Zod,
  id: string,
  d: Described,
  reserved: Set<string>,
  taken: Set<string>,
  run: (name: string) => ExtensionTool["run"],
): ExtensionTool | string {
  if (!d || typeof d !== "object" || !d.object) return "registerTool needs a tool object";
  if (typeof d.name !== "string" || !TOOL_NAME.test(d.name)) return "a tool name must be letters, digits, _ or -";
  const name = `${id}_${d.name}`;
  if (name.length > MAX_TOOL_NAME) return `the tool name ${name} is longer than ${MAX_TOOL_NAME} characters`;
  if (reserved.has(name)) return `the tool name ${name} is one of Quillo's own tools`;
  if (taken.has(name)) return `the tool name ${name} is already taken`;
  if (typeof d.description !== "string" || BLANK.test(d.description)) return `the tool ${d.name} has no description`;
  if (d.execute !== true) return `the tool ${d.name} has no execute function`;
  const parameters = d.parameters;
  if (typeof d.parametersError === "string") {
    return `the parameters schema of ${d.name} is not valid: ${d.parametersError}`;
  }
  if (!parameters || typeof parameters !== "object" || Array.isArray(parameters)) {
    return `the tool ${d.name} has no parameters schema`;
  }
  let shape: z.ZodRawShape;
  try {
    if ((parameters as JsonSchema).type !== "object") throw new Error('its type must be "object"');
    const schema = zod.fromJSONSchema(parameters as z.core.JSONSchema.JSONSchema);
    if (!(schema instanceof zod.ZodObject)) throw new Error("it does not describe an object");
    shape = schema.shape;
  } catch (error) {
    return `the parameters schema of ${d.name} is not valid: ${reason(error)}`;
  }
  return { name, description: d.description, parameters: parameters as JsonSchema, shape, run: run(d.name) };
}

function reason(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

interface Call {
  answer(error: Error | undefined, text?: string): void;
}

// One load of one extension, from its start to the end of its worker.
class Load {
  state: "loading" | "loaded" | "failed" | "ended" = "loading";
  error = "";
  // The registrations, checked at each prompt against the other extensions' names.
  described: Described[] = [];
  readonly settled: Promise<void>;
  // Settles with the load, or at its load deadline once its worker runs.
  readonly due: Promise<void>;
  running = true; // its worker may be alive
  retiring = false; // ended once its last call is answered
  // Why the runtime ends its worker, once it does.
  endReason: string | undefined;
  // How many bytes of its output went to the log.
  logged = 0;
  // The calls its worker has not answered yet (also those given up).
  readonly calls = new Map<number, Call>();
  #settle!: () => void;
  #due!: () => void;
  #timers: ReturnType<typeof setTimeout>[] = [];

  constructor(
    readonly key: string,
    readonly listed: ListedExtension,
    readonly print: string,
    readonly changed: () => void,
  ) {
    this.settled = new Promise((resolve) => (this.#settle = resolve));
    this.due = new Promise((resolve) => (this.#due = resolve));
  }

  // Its worker runs: the load deadline counts from now, and so does the bound after
  // which it is ended as hung (`hung`).
  begin(hung: () => void): void {
    if (this.state !== "loading" || this.#timers.length > 0) return;
    this.#timers.push(later(LOAD_DEADLINE_MS, this.#due), later(HUNG_LOAD_MS, hung));
  }

  finish(state: "loaded" | "failed" | "ended", error = ""): void {
    this.state = state;
    this.error = error;
    for (const timer of this.#timers) clearTimeout(timer);
    this.#settle();
    this.#due();
    this.changed();
  }
}

// The extensions of the program and the process they run in. `dir` is the extensions
// folder; `reserved` the names no extension tool may take (Quillo's own tools);
// `changed` is called whenever an extension starts loading, loads, fails or ends.
export class ExtensionPool {
  readonly #dir: string;
  readonly #reserved: Set<string>;
  readonly #changed: () => void;
  #zod: Promise<Zod> | undefined;
  // The load each listed extension is served by.
  readonly #current = new Map<string, Load>();
  // Every load whose worker may be alive, by its key.
  readonly #loads = new Map<string, Load>();
  // The tools of the last prompt, by the name the agent sees.
  #offered = new Map<string, ExtensionTool>();
  #child: ChildProcess | undefined;
  // What the process printed itself (not through an extension's output).
  #logged = 0;
  #nextKey = 1;
  #nextCall = 1;

  constructor(dir: string, reserved: Iterable<string>, changed: () => void = () => {}) {
    this.#dir = dir;
    this.#reserved = new Set(reserved);
    this.#changed = changed;
  }

  // Starts loading each listed extension that is new, changed or ended, and ends the
  // loads of extensions no longer listed. Returns at once.
  sync(listed: ListedExtension[]): void {
    const ids = new Set<string>();
    for (const extension of listed) {
      ids.add(extension.id);
      const print = `${extension.folder}\0${extension.entry}\0${fingerprint(join(this.#dir, extension.folder))}`;
      const current = this.#current.get(extension.id);
      if (current && current.print === print && current.state !== "ended") continue;
      if (current) this.#retire(current, "its files changed");
      this.#current.set(extension.id, this.#start(extension, print));
    }
    for (const [id, load] of this.#current) {
      if (ids.has(id)) continue;
      this.#retire(load, "it is no longer installed");
      this.#current.delete(id);
      this.#changed();
    }
    if (this.#current.size === 0) this.close();
  }

  // The tools of the listed extensions for a prompt, once each load in progress has
  // settled or reached its deadline; one still loading then is left out of this prompt
  // only. The wait ends in any case after twice the load deadline (a worker the machine
  // is slow to start), so the answer comes within the client's own limit.
  async prepare(listed: ListedExtension[]): Promise<LoadedExtensions> {
    let over = false;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const bound = new Promise<void>((resolve) => {
      timer = later(2 * LOAD_DEADLINE_MS, () => {
        over = true;
        resolve();
      });
    });
    // An extension whose worker ended meanwhile (a stopped call ends it) loads again.
    for (let round = 0; !over; round++) {
      if (round > 0 && !listed.some((extension) => this.#current.get(extension.id)?.state === "ended")) break;
      this.sync(listed);
      const waits: Promise<void>[] = [];
      for (const extension of listed) {
        const load = this.#current.get(extension.id);
        if (load?.state === "loading") waits.push(load.due);
      }
      if (waits.length === 0) break;
      await Promise.race([Promise.all(waits), bound]);
    }
    clearTimeout(timer);
    const offer = await this.offer(listed);
    this.#offered = new Map(offer.tools.map((tool) => [tool.name, tool]));
    return offer;
  }

  // How the listed extensions stand now, without waiting: the tools of those loaded,
  // a line for each one left out, and the state of each.
  async offer(listed: ListedExtension[]): Promise<LoadedExtensions> {
    const zod = listed.length > 0 ? await this.#zodModule() : undefined;
    const result: LoadedExtensions = { tools: [], skipped: [], states: [] };
    const taken = new Set<string>();
    for (const extension of listed) {
      const load = this.#current.get(extension.id);
      let refused: string | undefined;
      if (!load || load.state === "loading") refused = STILL_LOADING;
      else if (load.state !== "loaded") refused = load.error;
      const tools: ExtensionTool[] = [];
      if (load && refused === undefined) {
        const names = new Set(taken);
        for (const described of load.described) {
          const tool = toolOf(zod!, extension.id, described, this.#reserved, names, (name) => (params, signal) =>
            this.#call(extension.id, name, params, signal),
          );
          if (typeof tool === "string") {
            refused = tool;
            break;
          }
          names.add(tool.name);
          tools.push(tool);
        }
      }
      const state: ExtensionState = { id: extension.id, folder: extension.folder, loaded: refused === undefined };
      if (refused === STILL_LOADING) {
        state.loading = true;
      } else if (refused !== undefined) {
        state.error = refused;
      }
      result.states.push(state);
      if (refused !== undefined) {
        result.skipped.push(skippedLine(extension.id, refused));
        continue;
      }
      for (const tool of tools) taken.add(tool.name);
      result.tools.push(...tools);
      state.tools = tools.map((t) => t.name);
    }
    return result;
  }

  // Runs a tool of the last prompt by the name the agent sees.
  run(name: string, params: unknown, signal?: AbortSignal): Promise<string> {
    const tool = this.#offered.get(name);
    if (!tool) return Promise.reject(new Error(`unknown tool: ${name}`));
    return tool.run(params, signal);
  }

  // Ends the process and with it every extension.
  close(): void {
    const child = this.#child;
    this.#child = undefined;
    if (child) {
      child.kill("SIGKILL");
      this.#lost();
    }
  }

  #zodModule(): Promise<Zod> {
    this.#zod ??= import("zod").then((module) => module.z);
    return this.#zod;
  }

  #start(listed: ListedExtension, print: string): Load {
    const load = new Load(String(this.#nextKey++), listed, print, () => this.#changed());
    this.#loads.set(load.key, load);
    void this.#zodModule();
    this.#send({
      type: "load",
      key: load.key,
      id: listed.id,
      entry: join(this.#dir, listed.folder, listed.entry),
      maxAnswer: MAX_ANSWER_CHARS,
      tooLong: TOO_LONG,
      maxLog: MAX_LOG_BYTES,
      maxLogLine: MAX_LOG_LINE,
    });
    this.#changed();
    return load;
  }

  // A load no prompt uses any more: ended now, or after its last call.
  #retire(load: Load, why: string): void {
    load.endReason ??= why;
    if (load.calls.size === 0) this.#end(load, why);
    else load.retiring = true;
  }

  #end(load: Load, why: string): void {
    load.endReason ??= why;
    if (load.running) this.#send({ type: "end", key: load.key });
    else this.#loads.delete(load.key);
  }

  async #call(id: string, name: string, params: unknown, signal: AbortSignal | undefined): Promise<string> {
    if (signal?.aborted) throw new Error(STOPPED);
    return new Promise<string>((resolve, reject) => {
      let done = false;
      let load: Load | undefined;
      const callId = this.#nextCall++;
      const settle = (error: Error | undefined, text?: string) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        signal?.removeEventListener("abort", stop);
        if (error) reject(error);
        else resolve(text ?? "");
      };
      // The call is given up: its handler is told, and ended with its worker when it
      // has not ended by itself a moment later.
      const abandon = (error: Error, why: string) => {
        const running = load?.calls.has(callId) ? load : undefined;
        settle(error);
        if (!running) return;
        this.#send({ type: "abort", key: running.key, callId });
        later(STOP_GRACE_MS, () => {
          if (running.calls.has(callId)) this.#end(running, why);
        });
      };
      const seconds = TOOL_DEADLINE_MS / 1000;
      const timer = later(TOOL_DEADLINE_MS, () =>
        abandon(
          new Error(`the tool did not answer within ${seconds} seconds`),
          `its tool ${name} did not answer within ${seconds} seconds`,
        ),
      );
      const stop = () => abandon(new Error(STOPPED), `its tool ${name} was stopped and did not end`);
      signal?.addEventListener("abort", stop);
      void (async () => {
        let current = this.#current.get(id);
        if (current?.state === "ended") {
          this.#current.set(id, (current = this.#start(current.listed, current.print)));
        }
        if (!current) return settle(new Error(`the extension ${id} is no longer installed`));
        await current.settled;
        if (done) return;
        if (current.state !== "loaded") return settle(new Error(current.error));
        const answering = (load = current);
        // Answered by the worker, or by its end.
        answering.calls.set(callId, {
          answer: (error, text) => {
            answering.calls.delete(callId);
            if (answering.retiring && answering.calls.size === 0) this.#end(answering, answering.endReason ?? "");
            settle(error, text);
          },
        });
        this.#send({ type: "call", key: answering.key, callId, name, params });
      })();
    });
  }

  #process(): ChildProcess {
    if (this.#child) return this.#child;
    const child = spawn(runnerProgram(), [RUNNER], { stdio: ["ignore", "pipe", "pipe", "ipc"] });
    this.#child = child;
    this.#logged = 0;
    for (const stream of [child.stdout, child.stderr]) this.#log(stream);
    child.on("message", (message) => this.#receive(message));
    const gone = () => {
      if (this.#child !== child) return;
      this.#child = undefined;
      this.#lost();
    };
    child.on("exit", gone);
    child.on("error", gone);
    // The runtime's own work decides when it ends, not its extensions.
    child.unref();
    (child as unknown as { channel?: { unref?(): void } }).channel?.unref?.();
    return child;
  }

  #send(message: { [key: string]: unknown }): void {
    const child = this.#process();
    try {
      child.send(message);
    } catch {
      // The process is gone; its exit ends the loads.
    }
  }

  // The process ended: its loads with it; those still listed load again at the next
  // prompt or call.
  #lost(): void {
    const loads = [...this.#loads.values()];
    this.#loads.clear();
    for (const load of loads) this.#ended(load, "the extension process stopped");
  }

  #ended(load: Load, error: string): void {
    load.running = false;
    this.#loads.delete(load.key);
    log(`quillo: extension ${load.listed.id} ended: ${load.endReason ?? error}`);
    if (load.state === "loading" || load.state === "loaded") load.finish("ended", error);
    for (const call of [...load.calls.values()]) call.answer(new Error(error));
  }

  #receive(message: unknown): void {
    if (!message || typeof message !== "object") return;
    const m = message as { [key: string]: unknown };
    const load = this.#loads.get(String(m.key));
    if (!load) return;
    switch (m.type) {
      case "started":
        load.begin(() => {
          if (load.state !== "loading") return;
          load.finish("failed", TOOK_TOO_LONG);
          this.#end(load, `it was still loading after ${HUNG_LOAD_MS / 1000} seconds`);
        });
        break;
      case "loaded":
        if (load.state !== "loading") return;
        load.described = Array.isArray(m.tools) ? (m.tools as Described[]) : [];
        load.finish("loaded");
        break;
      case "failed":
        if (load.state === "loading") load.finish("failed", String(m.error));
        this.#end(load, `it failed to load: ${String(m.error)}`);
        break;
      case "answer": {
        const call = load.calls.get(Number(m.callId));
        if (typeof m.error === "string") call?.answer(new Error(m.error));
        else call?.answer(undefined, String(m.text ?? ""));
        break;
      }
      case "log":
        this.#print(load, String(m.text));
        break;
      case "ended": {
        const error = typeof m.error === "string" ? m.error : "the extension stopped";
        // An error that escapes while loading fails the load like a throw.
        if (load.state === "loading") load.finish("failed", error);
        this.#ended(load, error);
        break;
      }
    }
  }

  // One line of a load's output to the log, within MAX_LOG_BYTES of that load's.
  #print(load: Load, text: string): void {
    if (load.logged >= MAX_LOG_BYTES) return;
    const line = text.slice(0, MAX_LOG_LINE);
    load.logged += line.length + 1;
    const id = load.listed.id;
    log(
      load.logged < MAX_LOG_BYTES
        ? `quillo: extension ${id}: ${line}`
        : `quillo: extension ${id}: its output beyond 1 MiB is not logged`,
    );
  }

  // Passes the process's own output on to the log, line by line, within MAX_LOG_BYTES
  // over the process's life.
  #log(stream: Readable | null): void {
    if (!stream) return;
    (stream as unknown as { unref?(): void }).unref?.();
    stream.setEncoding("utf8");
    let partial = "";
    stream.on("data", (chunk: string) => {
      const lines = (partial + chunk).split("\n");
      partial = (lines.pop() ?? "").slice(0, MAX_LOG_LINE);
      for (const line of lines) {
        if (this.#logged >= MAX_LOG_BYTES) return;
        const text = line.slice(0, MAX_LOG_LINE);
        this.#logged += text.length + 1;
        log(
          this.#logged < MAX_LOG_BYTES
            ? `quillo: extension process: ${text}`
            : "quillo: extension process: its output beyond 1 MiB is not logged",
        );
      }
    });
  }
}

// The activity line of a skipped extension, as a context_status event's data (the
// coding agent's notices become the same).
export function skippedStatus(line: string): string {
  return JSON.stringify({ message: line, state: "notice" });
}
