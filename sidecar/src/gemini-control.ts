// The Google control script: one Google account operation in one runtime home, run by
// bun with only HOME, PATH and LANG in its environment:
//   gemini-control.ts --mode login|models --home HOME --node NODE --cli GEMINI_JS
//                     [--project PROJECT]
// It drives the Gemini command-line bundle (GEMINI_JS, run by NODE) in its agent
// protocol mode (JSON-RPC lines on its standard input and output), with HOME as the
// bundle's home and working folder, and signs in with the Google account:
//   login   writes control lines to standard output: {"kind":"auth_progress"} while it
//           waits, then {"kind":"auth_done","data":"google-gemini-cli"} once the
//           credentials are in HOME/.gemini/oauth_creds.json, or
//           {"kind":"auth_error","data":CODE}.
//   models  checks the saved sign-in against the account service and writes the
//           catalog: a JSON array of {id, name, context_window}. The account route has
//           no model-list call, so the catalog is the list of models the bundle accepts.
// A failure exits non-zero with an error code on standard error.
//
// The bundle's browser sign-in needs the user's display, which the cleared environment
// lacks: the script takes the display variables (and nothing else) from the
// environment of the program that started it, the user's Quillo.
//
// Environment files and the bundle's settings follow gemini-runtime.ts; tests reach
// their fake account service through the runtime home's ".gemini/.env".
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, readFileSync, statSync } from "node:fs";
import { isAbsolute, join } from "node:path";
import { createInterface } from "node:readline";

import {
  AUTH_METHOD,
  environmentValues,
  RuntimeFailure as ControlFailure,
  shieldEnvironmentFile,
  testEnvAllowed,
  writeSettings,
} from "./gemini-runtime";

type Mode = "login" | "models";

const PROVIDER = "google-gemini-cli";
const LOGIN_LIMIT_MS = 290_000;
const PROGRESS_EVERY_MS = 5_000;
const CREDENTIALS_WAIT_MS = 3_000;
const PROJECT = /^[a-z][a-z0-9-]{4,28}[a-z0-9]$/;
const DISPLAY_VARIABLES = [
  "DISPLAY",
  "WAYLAND_DISPLAY",
  "XAUTHORITY",
  "XDG_RUNTIME_DIR",
  "DBUS_SESSION_BUS_ADDRESS",
  "XDG_CURRENT_DESKTOP",
  "XDG_SESSION_TYPE",
];

// The models the bundle accepts on the account route, in the order they are offered.
const MODELS: ReadonlyArray<{ id: string; name: string; context_window: number }> = [
  { id: "gemini-2.5-pro", name: "Gemini 2.5 Pro", context_window: 1048576 },
  { id: "gemini-3-pro-preview", name: "Gemini 3 Pro Preview", context_window: 1048576 },
  { id: "gemini-3.1-pro-preview", name: "Gemini 3.1 Pro Preview", context_window: 1048576 },
  { id: "gemini-3-flash-preview", name: "Gemini 3 Flash Preview", context_window: 1048576 },
  { id: "gemini-3.5-flash", name: "Gemini 3.5 Flash", context_window: 1048576 },
  { id: "gemini-3.8-flash", name: "Gemini 3.8 Flash", context_window: 1048576 },
  { id: "gemini-3-flash", name: "Gemini 3 Flash", context_window: 1048576 },
  { id: "gemini-3.1-flash-lite", name: "Gemini 3.1 Flash-Lite", context_window: 1048576 },
  { id: "gemini-3.5-flash-lite", name: "Gemini 3.5 Flash-Lite", context_window: 1048576 },
];

interface Options {
  mode: Mode;
  home: string;
  node: string;
  cli: string;
  project?: string;
}

function parseOptions(argv: string[]): Options {
  const values = new Map<string, string>();
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i];
    const value = argv[i + 1];
    if (!["--mode", "--home", "--node", "--cli", "--project"].includes(name) || value === undefined) {
      throw new ControlFailure("gemini_runtime_unavailable");
    }
    if (values.has(name)) throw new ControlFailure("gemini_runtime_unavailable");
    values.set(name, value);
  }
  const mode = values.get("--mode");
  const paths = ["--home", "--node", "--cli"].map((name) => values.get(name) ?? "");
  if ((mode !== "login" && mode !== "models") || paths.some((p) => !isAbsolute(p))) {
    throw new ControlFailure("gemini_runtime_unavailable");
  }
  const project = values.get("--project");
  if (project !== undefined && !PROJECT.test(project)) throw new ControlFailure("gemini_project_required");
  const [home, node, cli] = paths;
  if (!existsSync(node) || !existsSync(cli)) throw new ControlFailure("gemini_runtime_unavailable");
  return { mode, home, node, cli, project };
}

// Refuses a system-wide policy that forces another way of signing in.
function checkManagedPolicy(): void {
  for (const file of ["/etc/gemini-cli/settings.json", "/etc/gemini-cli/system-defaults.json"]) {
    if (!existsSync(file)) continue;
    let enforced: unknown;
    try {
      enforced = JSON.parse(readFileSync(file, "utf8"))?.security?.auth?.enforcedType;
    } catch {
      throw new ControlFailure("gemini_managed_policy");
    }
    if (enforced !== undefined && enforced !== AUTH_METHOD) throw new ControlFailure("gemini_managed_policy");
  }
}

function parentDisplay(): Record<string, string> {
  const display: Record<string, string> = {};
  let text = "";
  try {
    text = readFileSync(`/proc/${process.ppid}/environ`, "latin1");
  } catch {
    return display;
  }
  for (const entry of text.split("\0")) {
    const eq = entry.indexOf("=");
    if (eq <= 0) continue;
    const name = entry.slice(0, eq);
    if (DISPLAY_VARIABLES.includes(name)) display[name] = Buffer.from(entry.slice(eq + 1), "latin1").toString();
  }
  return display;
}

function credentialsSaved(home: string): boolean {
  try {
    const st = statSync(join(home, ".gemini", "oauth_creds.json"));
    return st.isFile() && st.size > 0;
  } catch {
    return false;
  }
}

// The error code for the bundle's error text.
function codeOf(message: string): string {
  const text = message.toLowerCase();
  if (/quota|resource_exhausted|rate limit|\b429\b/.test(text)) return "gemini_quota_exceeded";
  if (/google_cloud_project|project id|requires a project|project is required/.test(text)) {
    return "gemini_project_required";
  }
  if (/not eligible|ineligible|permission|forbidden|\b403\b|license/.test(text)) return "gemini_account_unavailable";
  if (/timed out/.test(text)) return "gemini_timeout";
  if (/cancel/.test(text)) return "gemini_cancelled";
  if (/manual authorization|credential|unauthenticated|invalid_grant|\b401\b|sign in|log in/.test(text)) {
    return "gemini_auth_required";
  }
  return "gemini_request_failed";
}

// The bundle in its agent protocol mode, one request at a time.
class Bundle {
  private readonly child: ChildProcess;
  private nextId = 1;
  private readonly waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void }>();
  private exited: ControlFailure | undefined;

  constructor(options: Options, env: Record<string, string>) {
    this.child = spawn(options.node, [options.cli, "--acp"], {
      cwd: options.home,
      env,
      stdio: ["pipe", "pipe", "ignore"],
    });
    this.child.on("error", () => this.fail(new ControlFailure("gemini_runtime_unavailable")));
    this.child.on("exit", () => this.fail(new ControlFailure("gemini_runtime_exited")));
    this.child.stdin?.on("error", () => {});
    createInterface({ input: this.child.stdout! }).on("line", (line) => this.receive(line));
  }

  request(method: string, params: unknown): Promise<unknown> {
    if (this.exited) return Promise.reject(this.exited);
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      this.child.stdin?.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
    });
  }

  stop(): void {
    this.child.stdin?.end();
    this.child.kill("SIGKILL");
  }

  private receive(line: string): void {
    let message: { id?: unknown; result?: unknown; error?: { message?: unknown }; method?: unknown };
    try {
      message = JSON.parse(line);
    } catch {
      return; // the bundle's own screen output, not a protocol message
    }
    if (typeof message !== "object" || message === null || typeof message.id !== "number") return;
    if (typeof message.method === "string") {
      // A request of the bundle's (a permission or a file read): refused.
      this.child.stdin?.write(
        JSON.stringify({ jsonrpc: "2.0", id: message.id, error: { code: -32601, message: "not supported" } }) + "\n",
      );
      return;
    }
    const waiter = this.waiting.get(message.id);
    if (!waiter) return;
    this.waiting.delete(message.id);
    if (message.error) {
      waiter.reject(new ControlFailure(codeOf(String(message.error.message ?? ""))));
    } else {
      waiter.resolve(message.result);
    }
  }

  private fail(failure: ControlFailure): void {
    if (!this.exited) this.exited = failure;
    for (const waiter of this.waiting.values()) waiter.reject(this.exited);
    this.waiting.clear();
  }
}

function writeLine(value: unknown): void {
  process.stdout.write(JSON.stringify(value) + "\n");
}

function withLimit<T>(work: Promise<T>, ms: number, code: string): Promise<T> {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const limit = new Promise<never>((_, reject) => {
    timer = setTimeout(() => reject(new ControlFailure(code)), ms);
  });
  return Promise.race([work, limit]).finally(() => clearTimeout(timer));
}

async function run(options: Options): Promise<void> {
  checkManagedPolicy();
  const envFile = shieldEnvironmentFile(options.home, testEnvAllowed(options.cli));
  const testToken = envFile !== undefined && environmentValues(envFile).has("GOOGLE_CLOUD_ACCESS_TOKEN");

  const env: Record<string, string> = {
    HOME: options.home,
    PATH: "/usr/bin:/bin",
    LANG: process.env.LANG ?? "en_US.UTF-8",
    GEMINI_CLI_NO_RELAUNCH: "true",
    GEMINI_CLI_TRUST_WORKSPACE: "true",
  };
  if (options.project) env.GOOGLE_CLOUD_PROJECT = options.project;
  if (options.mode === "login") {
    Object.assign(env, parentDisplay());
    if (!env.DISPLAY && !env.WAYLAND_DISPLAY && !testToken) throw new ControlFailure("gemini_no_browser");
  } else {
    // The catalog never signs in: without saved credentials there is nothing to check.
    env.NO_BROWSER = "true";
    if (!credentialsSaved(options.home) && !testToken) throw new ControlFailure("gemini_auth_required");
  }
  writeSettings(options.home);

  const bundle = new Bundle(options, env);
  let progress: ReturnType<typeof setInterval> | undefined;
  try {
    const signIn = (async () => {
      await bundle.request("initialize", { protocolVersion: 1, clientCapabilities: {} });
      await bundle.request("authenticate", { methodId: AUTH_METHOD });
    })();
    if (options.mode === "login") {
      writeLine({ kind: "auth_progress" });
      progress = setInterval(() => writeLine({ kind: "auth_progress" }), PROGRESS_EVERY_MS);
    }
    // The sign-in ends before Quillo's own deadline, so that its end is reported as a
    // timeout; the catalog is bounded by Quillo's deadline alone.
    await (options.mode === "login" ? withLimit(signIn, LOGIN_LIMIT_MS, "gemini_timeout") : signIn);
    if (options.mode === "login") {
      // The bundle saves the credentials as the tokens arrive, beside the sign-in's
      // answer: it keeps running until they are on disk.
      for (let waited = 0; !credentialsSaved(options.home) && waited < CREDENTIALS_WAIT_MS; waited += 100) {
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    }
  } finally {
    if (progress) clearInterval(progress);
    bundle.stop();
  }

  if (options.mode === "login") {
    if (!credentialsSaved(options.home)) throw new ControlFailure("gemini_credentials_missing");
    writeLine({ kind: "auth_done", data: PROVIDER });
  } else {
    process.stdout.write(JSON.stringify(MODELS));
  }
}

async function main(): Promise<number> {
  let mode: Mode | undefined;
  try {
    const options = parseOptions(process.argv.slice(2));
    mode = options.mode;
    await run(options);
    return 0;
  } catch (error) {
    const code = error instanceof ControlFailure ? error.code : "gemini_protocol_error";
    if (mode === "login") {
      writeLine({ kind: "auth_error", data: code });
    }
    process.stderr.write(code + "\n");
    return 1;
  }
}

main().then((status) => {
  // Exit once standard output has drained: the control lines must all arrive.
  process.stdout.write("", () => process.exit(status));
});
