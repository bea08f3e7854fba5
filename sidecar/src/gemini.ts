// The Google engine: one turn of the Gemini command-line bundle (`gemini_cli`, run by
// the node program `gemini_node`) in its headless mode, signed in with the Google
// account of the runtime home `gemini_home`, in the Cloud project `gemini_project` when
// one is given. The bundle gets only Quillo's tools (no built-in tool): an MCP server of
// ours (codex-tools.ts) that forwards each call over the host's tool socket.
//
// The bundle starts in a working folder of the turn: the conversation's folder, where
// the bundle keeps nothing but its settings and whose saved session the next turn
// resumes, or an empty temporary folder without a conversation. Environment files follow
// gemini-runtime.ts.
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

import type { Turn } from "./claude";
import { saveSession, savedSession, turnPrompt } from "./conversation";
import { environmentValues, RuntimeFailure, shieldEnvironmentFile, testEnvAllowed, writeSettings } from "./gemini-runtime";
import { emit, text } from "./protocol";
import { registerTurn, toolSocket } from "./tool-socket";
import { toolTable } from "./tools";

const TOOL_SERVER = join(dirname(fileURLToPath(import.meta.url)), "codex-tools.ts");
// After its result the bundle has this long to exit before it is stopped.
const EXIT_GRACE_MS = 3_000;
const STDERR_TAIL = 2_000;

const MESSAGES: Record<string, string> = {
  gemini_environment_conflict:
    "An environment file conflicts with the isolated Google runtime. Remove it from Quillo private runtime storage or contact support.",
};

function failure(error: unknown): Error {
  if (error instanceof RuntimeFailure) return new Error(MESSAGES[error.code] ?? error.code);
  return error instanceof Error ? error : new Error(String(error));
}

// The working folder's settings: Quillo's tools as the one MCP server, and only those
// tools enabled (the bundle names a server's tools "mcp_{server}_{tool}").
function writeWorkspaceSettings(folder: string, socket: string, token: string, tools: string[]): void {
  const settings = {
    tools: { core: tools.map((name) => `mcp_quillo_${name}`) },
    mcpServers: {
      quillo: {
        command: process.execPath,
        args: ["run", TOOL_SERVER],
        env: { QUILLO_TOOL_SOCKET: socket, QUILLO_TOOL_TOKEN: token, QUILLO_TOOL_NAMES: tools.join(",") },
        trust: true,
      },
    },
  };
  writeFileSync(join(folder, ".gemini", "settings.json"), JSON.stringify(settings, null, 2) + "\n", { mode: 0o600 });
}

export async function runGemini(turn: Turn): Promise<void> {
  const home = text(turn.params.gemini_home);
  const node = text(turn.params.gemini_node);
  const cli = text(turn.params.gemini_cli);
  const project = text(turn.params.gemini_project);
  if (!home || !node || !cli) throw new Error("the Google engine needs gemini_home, gemini_node and gemini_cli");

  let temporary: string | undefined;
  const registration = registerTurn(turn.call);
  try {
    const env: Record<string, string> = {
      HOME: home,
      PATH: "/usr/bin:/bin",
      LANG: process.env.LANG ?? "en_US.UTF-8",
      GEMINI_CLI_NO_RELAUNCH: "true",
      GEMINI_CLI_TRUST_WORKSPACE: "true",
    };
    let workspace: string;
    try {
      const envFile = shieldEnvironmentFile(home, testEnvAllowed(cli));
      if (envFile !== undefined) for (const [name, value] of environmentValues(envFile)) env[name] = value;
      writeSettings(home);
      if (turn.conversation) {
        workspace = turn.conversation.dir;
        mkdirSync(workspace, { recursive: true, mode: 0o700 });
      } else {
        workspace = temporary = mkdtempSync(join(tmpdir(), "quillo-gemini-"));
      }
      shieldEnvironmentFile(workspace, false);
    } catch (error) {
      throw failure(error);
    }
    if (project) env.GOOGLE_CLOUD_PROJECT = project;
    writeWorkspaceSettings(workspace, await toolSocket(), registration.token, toolTable(turn.params));

    const model = text(turn.params.model);
    const resume = savedSession(turn.conversation, "gemini");
    const args = [cli, "--output-format", "stream-json", "--approval-mode", "yolo"];
    if (model) args.push("--model", model);
    if (resume) args.push("--resume", resume);
    await runBundle(turn, node, args, workspace, env, turnPrompt(turn.conversation, resume !== undefined, turn.prompt));
  } finally {
    registration.release();
    if (temporary) rmSync(temporary, { recursive: true, force: true });
  }
}

// Runs the bundle with the prompt on its standard input and relays its stream lines.
function runBundle(
  turn: Turn,
  node: string,
  args: string[],
  cwd: string,
  env: Record<string, string>,
  prompt: string,
): Promise<void> {
  return new Promise((resolve, reject) => {
    const child = spawn(node, args, { cwd, env, stdio: ["pipe", "pipe", "pipe"] });
    let stderr = "";
    let message = "";
    let result: "success" | "error" | undefined;
    let error: string | undefined;
    let grace: ReturnType<typeof setTimeout> | undefined;

    const stop = () => child.kill("SIGKILL");
    turn.abort.signal.addEventListener("abort", stop, { once: true });
    // A finished message goes out whole once something else follows it.
    const flush = () => {
      if (message) emit(turn.session_id, "text", message);
      message = "";
    };

    child.stderr.setEncoding("utf8");
    child.stderr.on("data", (chunk: string) => {
      stderr = (stderr + chunk).slice(-STDERR_TAIL);
    });
    child.stdin.on("error", () => {});
    child.stdin.end(prompt);
    createInterface({ input: child.stdout, crlfDelay: Infinity }).on("line", (line) => {
      if (turn.abort.signal.aborted) return;
      let event: Record<string, unknown>;
      try {
        event = JSON.parse(line);
      } catch {
        return; // not a stream line
      }
      switch (event.type) {
        case "init":
          if (typeof event.session_id === "string") saveSession(turn.conversation, "gemini", event.session_id);
          break;
        case "message":
          if (event.role === "assistant" && typeof event.content === "string" && event.content) {
            emit(turn.session_id, "text_delta", event.content);
            message += event.content;
          }
          break;
        case "tool_use":
          flush();
          break;
        case "error":
          if (event.severity === "error" && typeof event.message === "string") error = event.message;
          break;
        case "result":
          flush();
          result = event.status === "success" ? "success" : "error";
          grace = setTimeout(stop, EXIT_GRACE_MS);
          break;
      }
    });
    child.on("error", (e) => reject(new Error(`the Google runtime could not start: ${e.message}`)));
    child.on("close", (code) => {
      if (grace) clearTimeout(grace);
      turn.abort.signal.removeEventListener("abort", stop);
      if (turn.abort.signal.aborted) return resolve();
      if (result === "success") return resolve();
      const detail = error ?? (stderr.trim().split("\n").pop() || `the Google runtime exited (${code ?? "signal"})`);
      reject(new Error(detail));
    });
  });
}
