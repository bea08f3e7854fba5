// The user's extensions, as both agent runtimes load them: the agent host at the start
// of every Claude or Codex turn, the coding agent through its tool extension
// (sidecar/pi/quillo-tools.ts) when it starts. Only node's built-in modules and zod.
//
// An extension is a folder in QUILLO_EXTENSIONS_DIR with a manifest.json naming its
// entry file; the folder is loaded only when Quillo's catalog (Settings, Skills and
// extensions) would accept it, checked again here right before loading. The entry is
// an ES module whose default export is a function; it is called with an object that
// has one method, registerTool, and may register any number of tools:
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
//   as "<extension id>_<name>" (word-count_count above), so an extension never takes
//   the name of one of Quillo's own tools or of another extension's tool.
// - description: text, not blank.
// - parameters: a JSON schema of type "object" for the tool's arguments.
// - execute(params, signal): returns the text the agent gets (a promise of it, or
//   anything else, which is sent as JSON). It has 60 seconds and 512 KiB of text; the
//   signal aborts when that time is up or the turn is stopped. A thrown error, a late
//   or an over-long answer becomes the tool's error text for the agent; the turn goes on.
// The function may be async. An entry that throws while loading, exports no function or
// registers a tool that breaks these rules is left out for that turn as a whole, with
// one activity line naming the extension and the reason; the other extensions load.
import { closeSync, fstatSync, lstatSync, openSync, readdirSync, readSync, realpathSync, constants } from "node:fs";
import { extname, join } from "node:path";
import { pathToFileURL } from "node:url";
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

export interface LoadedExtensions {
  tools: ExtensionTool[];
  // One line per extension left out: "Extension <id> was not loaded: <reason>".
  skipped: string[];
}

export const TOOL_DEADLINE_MS = 60_000;
export const LOAD_DEADLINE_MS = 10_000;
// As the tool server caps a tool's result.
export const MAX_OUTPUT_BYTES = 524_288;

const MAX_ENTRIES = 256;
const MAX_EXTENSIONS = 64;
const MAX_MANIFEST_BYTES = 16_384;
const MAX_ENTRY_BYTES = 1_048_576;
const ID = /^[a-z][a-z0-9_-]{0,63}$/;
const TOOL_NAME = /^[A-Za-z][A-Za-z0-9_-]*$/;
// The longest tool name the providers take.
const MAX_TOOL_NAME = 64;
const BLANK = /^[ \t\n\v\f\r]*$/;

interface Accepted {
  id: string;
  entry: string;
  folder: string;
}

function isDirectory(path: string): boolean {
  try {
    return lstatSync(path).isDirectory();
  } catch {
    return false;
  }
}

function listing(folder: string): string[] | undefined {
  try {
    return readdirSync(folder);
  } catch {
    return undefined;
  }
}

function byteLength(text: string): number {
  return Buffer.byteLength(text, "utf8");
}

// Reads a manifest without following a link: its text, or undefined.
function readManifest(path: string): string | undefined {
  let fd: number;
  try {
    const st = lstatSync(path);
    if (!st.isFile() || st.size > MAX_MANIFEST_BYTES) return undefined;
    fd = openSync(path, constants.O_RDONLY | constants.O_NOFOLLOW);
  } catch {
    return undefined;
  }
  try {
    if (!fstatSync(fd).isFile()) return undefined;
    const buffer = Buffer.alloc(MAX_MANIFEST_BYTES + 1);
    let size = 0;
    for (let n; size < buffer.length && (n = readSync(fd, buffer, size, buffer.length - size, null)) > 0; ) size += n;
    if (size > MAX_MANIFEST_BYTES) return undefined;
    return buffer.subarray(0, size).toString("utf8");
  } catch {
    return undefined;
  } finally {
    closeSync(fd);
  }
}

// apiVersion is the JSON integer 1: written as "1", not 1.0 or 1e0.
function writtenAsOne(text: string): boolean {
  const written = [...text.matchAll(/"apiVersion"\s*:\s*([^\s,}\]]+)/g)];
  return written.length > 0 && written.every((match) => match[1] === "1");
}

// The entry file inside `folder`: plain names, no link on the way, a regular .js or
// .mjs file of at most 1 MiB whose real path stays in the folder.
function entryFile(folder: string, relative: string): string | undefined {
  if (relative.startsWith("/")) return undefined;
  const names = relative.split("/").filter((name) => name !== "");
  if (names.length === 0 || names.some((name) => name === "." || name === "..")) return undefined;
  let path = folder;
  try {
    for (const name of names) {
      path = join(path, name);
      if (lstatSync(path).isSymbolicLink()) return undefined;
    }
    const st = lstatSync(path);
    const ext = extname(path);
    if (!st.isFile() || (ext !== ".js" && ext !== ".mjs") || st.size > MAX_ENTRY_BYTES) return undefined;
    if (!realpathSync(path).startsWith(realpathSync(folder) + "/")) return undefined;
  } catch {
    return undefined;
  }
  return path;
}

function manifestOf(folder: string): { id: string; entry: string } | undefined {
  const text = readManifest(join(folder, "manifest.json"));
  if (text === undefined) return undefined;
  let manifest: unknown;
  try {
    manifest = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!manifest || typeof manifest !== "object" || Array.isArray(manifest)) return undefined;
  const m = manifest as { [key: string]: unknown };
  if (m.apiVersion !== 1 || !writtenAsOne(text)) return undefined;
  const nonempty = (value: unknown): value is string => typeof value === "string" && !BLANK.test(value);
  if (!nonempty(m.id) || !ID.test(m.id) || !nonempty(m.name) || !nonempty(m.entry)) return undefined;
  const description = typeof m.description === "string" ? m.description : "";
  if (byteLength(m.name) > 120 || byteLength(description) > 2_000) return undefined;
  return { id: m.id, entry: m.entry };
}

// The extensions the catalog accepts, in its order: folders by byte order of their
// names, at most 64, ids unique.
export function acceptedExtensions(extensionsDir: string): Accepted[] {
  if (!extensionsDir) return [];
  const root = join(extensionsDir, "..");
  const skills = join(root, "skills");
  if (![root, skills, extensionsDir].every(isDirectory)) return [];
  const skillEntries = listing(skills);
  if (skillEntries === undefined || skillEntries.length > MAX_ENTRIES) return [];
  const names = listing(extensionsDir);
  if (names === undefined || names.length > MAX_ENTRIES) return [];
  names.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  const accepted: Accepted[] = [];
  const ids = new Set<string>();
  for (const name of names) {
    if (name.startsWith(".")) continue;
    const folder = join(extensionsDir, name);
    if (!isDirectory(folder)) continue;
    const manifest = manifestOf(folder);
    if (!manifest) continue;
    const entry = entryFile(folder, manifest.entry);
    if (!entry || ids.has(manifest.id) || accepted.length >= MAX_EXTENSIONS) continue;
    ids.add(manifest.id);
    accepted.push({ id: manifest.id, entry, folder });
  }
  return accepted;
}

function withDeadline<T>(work: Promise<T>, ms: number, late: string, abort?: AbortController): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const deadline = new Promise<never>((_, reject) => {
    timer = setTimeout(() => {
      abort?.abort();
      reject(new Error(late));
    }, ms);
  });
  return Promise.race([work, deadline]).finally(() => clearTimeout(timer));
}

function reason(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

// The tool one registration describes, or the reason it is refused.
type Zod = typeof z;

function toolOf(
  zod: Zod,
  id: string,
  definition: unknown,
  reserved: Set<string>,
  taken: Set<string>,
): ExtensionTool | string {
  if (!definition || typeof definition !== "object") return "registerTool needs a tool object";
  const d = definition as { [key: string]: unknown };
  if (typeof d.name !== "string" || !TOOL_NAME.test(d.name)) return "a tool name must be letters, digits, _ or -";
  const name = `${id}_${d.name}`;
  if (name.length > MAX_TOOL_NAME) return `the tool name ${name} is longer than ${MAX_TOOL_NAME} characters`;
  if (reserved.has(name)) return `the tool name ${name} is one of Quillo's own tools`;
  if (taken.has(name)) return `the tool name ${name} is already taken`;
  if (typeof d.description !== "string" || BLANK.test(d.description)) return `the tool ${d.name} has no description`;
  if (typeof d.execute !== "function") return `the tool ${d.name} has no execute function`;
  const parameters = d.parameters;
  if (!parameters || typeof parameters !== "object" || Array.isArray(parameters)) {
    return `the tool ${d.name} has no parameters schema`;
  }
  let shape: z.ZodRawShape;
  try {
    if ((parameters as JsonSchema).type !== "object") throw new Error('its type must be "object"');
    const schema = zod.fromJSONSchema(JSON.parse(JSON.stringify(parameters)));
    if (!(schema instanceof zod.ZodObject)) throw new Error("it does not describe an object");
    shape = schema.shape;
  } catch (error) {
    return `the parameters schema of ${d.name} is not valid: ${reason(error)}`;
  }
  const execute = d.execute as (params: unknown, signal: AbortSignal) => unknown;
  return {
    name,
    description: d.description,
    parameters: parameters as JsonSchema,
    shape,
    run: (params, signal) => runTool(execute, params, signal),
  };
}

async function runTool(
  execute: (params: unknown, signal: AbortSignal) => unknown,
  params: unknown,
  signal: AbortSignal | undefined,
): Promise<string> {
  const abort = new AbortController();
  const stop = () => abort.abort();
  if (signal?.aborted) throw new Error("the tool call was stopped");
  signal?.addEventListener("abort", stop);
  try {
    const work = Promise.resolve().then(() => execute(params, abort.signal));
    const answer = await withDeadline(work, TOOL_DEADLINE_MS, "the tool did not answer within 60 seconds", abort);
    const text = typeof answer === "string" ? answer : (JSON.stringify(answer) ?? "");
    if (byteLength(text) > MAX_OUTPUT_BYTES) throw new Error("the tool's answer exceeds 512 KiB");
    return text;
  } finally {
    signal?.removeEventListener("abort", stop);
  }
}

// Imports an entry, under bun afresh when it changed: the host lives across turns, and
// a module is kept by its URL. The coding agent loads it once per process.
async function importEntry(entry: string): Promise<unknown> {
  const st = lstatSync(entry);
  const url = pathToFileURL(entry).href;
  return import(typeof Bun === "undefined" ? entry : `${url}?v=${st.mtimeMs}-${st.size}-${st.ino}`);
}

declare const Bun: unknown;

// Loads every accepted extension of `extensionsDir`. `reserved` are the names no
// extension tool may take (Quillo's own tools).
export async function loadExtensions(extensionsDir: string, reserved: Iterable<string>): Promise<LoadedExtensions> {
  const loaded: LoadedExtensions = { tools: [], skipped: [] };
  const own = new Set(reserved);
  const taken = new Set<string>();
  const accepted = acceptedExtensions(extensionsDir);
  // zod takes a while to load: the coding agent waits for it before its first answer.
  const zod = accepted.length > 0 ? (await import("zod")).z : undefined;
  for (const extension of accepted) {
    const tools: ExtensionTool[] = [];
    const names = new Set(taken);
    let refused: string | undefined;
    try {
      const module = (await withDeadline(importEntry(extension.entry), LOAD_DEADLINE_MS, "loading took too long")) as {
        default?: unknown;
      };
      const factory = module.default;
      if (typeof factory !== "function") throw new Error("its entry does not export a default function");
      const api = {
        registerTool(definition: unknown): void {
          const tool = toolOf(zod!, extension.id, definition, own, names);
          if (typeof tool === "string") {
            refused ??= tool;
            return;
          }
          names.add(tool.name);
          tools.push(tool);
        },
      };
      await withDeadline(Promise.resolve(factory(api)), LOAD_DEADLINE_MS, "loading took too long");
    } catch (error) {
      refused ??= reason(error);
    }
    if (refused !== undefined) {
      loaded.skipped.push(`Extension ${extension.id} was not loaded: ${refused}`);
      continue;
    }
    for (const tool of tools) taken.add(tool.name);
    loaded.tools.push(...tools);
  }
  return loaded;
}

// The activity line of a skipped extension, as a context_status event's data (the
// coding agent's notices become the same).
export function skippedStatus(line: string): string {
  return JSON.stringify({ message: line, state: "notice" });
}
