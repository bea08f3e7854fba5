// @ts-check
// The process in which the user's extensions run, apart from the agent runtimes
// (src/extensions.ts starts it, in the program's extension runner; plain JavaScript,
// run by bun or node). Each loaded extension has a worker thread of its own, which
// this process ends when the runtime says so (a deadline, a stop, a change of its
// files) and which ends by itself on an error that its code lets escape. Extension
// code never runs on this process's main thread, so it always answers the runtime.
//
// The runtime talks to it over the IPC channel, one object per message:
//   to it:    {type: "load", key, id, entry, maxAnswer, tooLong, maxLog, maxLogLine}
//                                                 start a worker for the entry file
//             {type: "call", key, callId, name, params}
//             {type: "abort", key, callId}        the call's signal aborts
//             {type: "end", key}                  the worker is ended
//   from it:  {type: "started", key}              its worker runs and takes the load now
//             {type: "loaded", key, tools}        tools: what registerTool was given
//             {type: "failed", key, error}        the load threw or exported no function
//             {type: "answer", key, callId, text} or {..., error}; a text longer
//                                                 than maxAnswer characters is the error tooLong
//             {type: "log", key, text}            a line the extension printed
//             {type: "ended", key, error}         the worker is gone (error: why)
// What an extension prints through console, process.stdout or process.stderr comes as
// "log" messages, each line cut at maxLogLine characters, and nothing more once it
// printed maxLog bytes: it is dropped where it is printed, so nothing piles up for a
// reader. This process's own standard output and error (where an extension's writes
// to the process's descriptors go) are read by the runtime.
import { Console } from "node:console";
import { Writable } from "node:stream";
import { pathToFileURL } from "node:url";
import { isMainThread, parentPort, Worker, workerData } from "node:worker_threads";

// The longest error text of an extension that is passed on.
const MAX_REASON = 1_000;

/** @param {unknown} error */
function reason(error) {
  let text = error instanceof Error ? error.message : String(error);
  if (text.length > MAX_REASON) text = text.slice(0, /[\ud800-\udbff]/.test(text[MAX_REASON - 1]) ? MAX_REASON - 1 : MAX_REASON);
  return text;
}

if (isMainThread) supervise();
else await runExtension();

// ---- the process: one worker per loaded extension ------------------------------

function supervise() {
  /** @type {Map<string, Worker>} */
  const workers = new Map();
  /** @param {object} message */
  const send = (message) => {
    if (process.connected) process.send?.(message);
  };

  /** @param {{type: string, key: string, entry?: string, maxAnswer?: number, tooLong?: string, maxLog?: number, maxLogLine?: number, callId?: number}} message */
  const handle = (message) => {
    const worker = workers.get(message.key);
    switch (message.type) {
      case "load": {
        const { entry, maxAnswer, tooLong, maxLog, maxLogLine } = message;
        const started = new Worker(new URL(import.meta.url), {
          workerData: { entry, maxAnswer, tooLong, maxLog, maxLogLine },
        });
        workers.set(message.key, started);
        let failure = "the extension stopped";
        started.on("message", (/** @type {object} */ reply) => send({ ...reply, key: message.key }));
        started.on("error", (error) => {
          failure = reason(error);
        });
        started.on("exit", () => {
          workers.delete(message.key);
          send({ type: "ended", key: message.key, error: failure });
        });
        break;
      }
      case "call":
        if (worker) worker.postMessage(message);
        else send({ type: "answer", key: message.key, callId: message.callId, error: "the extension stopped" });
        break;
      case "abort":
        worker?.postMessage(message);
        break;
      case "end":
        void worker?.terminate();
        break;
    }
  };
  process.on("message", (message) => {
    if (message && typeof message === "object") handle(/** @type {any} */ (message));
  });
  // The runtime is gone: so are its extensions.
  process.on("disconnect", () => process.exit(0));
}

// ---- a worker: one extension ----------------------------------------------------

/**
 * What one registerTool call was given, as the runtime checks it.
 * @param {unknown} definition
 */
function described(definition) {
  if (!definition || typeof definition !== "object") return { object: false };
  const d = /** @type {{[key: string]: unknown}} */ (definition);
  /** @type {{[key: string]: unknown}} */
  const out = {
    object: true,
    name: typeof d.name === "string" ? d.name : null,
    description: typeof d.description === "string" ? d.description : null,
    execute: typeof d.execute === "function",
  };
  try {
    out.parameters = d.parameters === undefined ? null : JSON.parse(JSON.stringify(d.parameters));
  } catch (error) {
    out.parametersError = reason(error);
  }
  return out;
}

/**
 * Sends what the extension prints as "log" messages, line by line, up to maxLog bytes;
 * the rest is dropped as it is printed.
 * @param {import("node:worker_threads").MessagePort} port
 */
function captureOutput(port) {
  const { maxLog, maxLogLine } = workerData;
  let posted = 0;
  let partial = "";
  /** @param {string} chunk */
  const take = (chunk) => {
    if (posted >= maxLog) return;
    const lines = (partial + chunk).split("\n");
    partial = (lines.pop() ?? "").slice(0, maxLogLine);
    for (const line of lines) {
      if (posted >= maxLog) return;
      const text = line.slice(0, maxLogLine);
      posted += text.length + 1;
      port.postMessage({ type: "log", text });
    }
  };
  const stream = () =>
    new Writable({
      decodeStrings: false,
      write(chunk, _encoding, done) {
        take(typeof chunk === "string" ? chunk : Buffer.from(chunk).toString("utf8"));
        done();
      },
    });
  const stdout = stream();
  const stderr = stream();
  Object.defineProperty(process, "stdout", { value: stdout, configurable: true, writable: true });
  Object.defineProperty(process, "stderr", { value: stderr, configurable: true, writable: true });
  globalThis.console = new Console({ stdout, stderr });
}

async function runExtension() {
  const port = /** @type {import("node:worker_threads").MessagePort} */ (parentPort);
  port.postMessage({ type: "started" });
  captureOutput(port);
  /** @type {Map<string, (params: unknown, signal: AbortSignal) => unknown>} */
  const tools = new Map();
  /** @type {object[]} */
  const definitions = [];
  /** @type {Map<number, AbortController>} */
  const running = new Map();
  // Listening from the start also keeps the worker alive while a load waits for
  // something that will never come: it is ended at its deadline, like a slow one.
  port.on("message", async (/** @type {{type: string, callId: number, name: string, params: unknown}} */ message) => {
    if (message.type === "abort") {
      running.get(message.callId)?.abort();
      return;
    }
    if (message.type !== "call") return;
    const abort = new AbortController();
    running.set(message.callId, abort);
    try {
      const execute = tools.get(message.name);
      if (!execute) throw new Error(`unknown tool: ${message.name}`);
      const answer = await execute(message.params, abort.signal);
      const text = typeof answer === "string" ? answer : (JSON.stringify(answer) ?? "");
      if (text.length > workerData.maxAnswer) throw new Error(workerData.tooLong);
      port.postMessage({ type: "answer", callId: message.callId, text });
    } catch (error) {
      port.postMessage({ type: "answer", callId: message.callId, error: reason(error) });
    } finally {
      running.delete(message.callId);
    }
  });
  const api = {
    /** @param {unknown} definition */
    registerTool(definition) {
      const record = described(definition);
      definitions.push(record);
      const d = /** @type {{name?: unknown, execute?: unknown}} */ (definition);
      if (record.object && typeof d.name === "string" && typeof d.execute === "function") {
        tools.set(d.name, /** @type {any} */ (d.execute).bind(definition));
      }
    },
  };
  try {
    const module = await import(pathToFileURL(workerData.entry).href);
    if (typeof module.default !== "function") throw new Error("its entry does not export a default function");
    await module.default(api);
  } catch (error) {
    port.postMessage({ type: "failed", error: reason(error) });
    return;
  }
  port.postMessage({ type: "loaded", tools: definitions });
}
