// The Codex engine: one turn of the Codex command-line tool (through its SDK) at
// `codex_bin`, with `codex_home` as its home. Quillo's tools reach it as an MCP
// server of ours (codex-tools.ts) that forwards over the host's tool socket.
import { Codex, type ThreadOptions } from "@openai/codex-sdk";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

import type { Turn } from "./claude";
import { saveSession, savedSession, turnPrompt } from "./conversation";
import { emit, text } from "./protocol";
import { registerTurn, toolSocket } from "./tool-socket";
import { toolTable } from "./tools";

const TOOL_SERVER = join(dirname(fileURLToPath(import.meta.url)), "codex-tools.ts");

function tomlString(value: string): string {
  return JSON.stringify(value);
}

export async function runCodex(turn: Turn): Promise<void> {
  const codexBin = text(turn.params.codex_bin);
  const codexHome = text(turn.params.codex_home);
  if (!codexBin || !codexHome) throw new Error("the Codex engine needs codex_bin and codex_home");
  const socket = await toolSocket();
  const registration = registerTurn(turn.call, turn.extensions);
  try {
    const env: Record<string, string> = {};
    for (const [name, value] of Object.entries(process.env)) if (value !== undefined) env[name] = value;
    env.CODEX_HOME = codexHome;
    const tools = toolTable(turn.params);
    const codex = new Codex({
      codexPathOverride: codexBin,
      env,
      configOverrides: [
        `mcp_servers.quillo.command=${tomlString(process.execPath)}`,
        `mcp_servers.quillo.args=[${["run", TOOL_SERVER].map(tomlString).join(",")}]`,
        `mcp_servers.quillo.env={QUILLO_TOOL_SOCKET=${tomlString(socket)},QUILLO_TOOL_TOKEN=${tomlString(
          registration.token,
        )},QUILLO_TOOL_NAMES=${tomlString(tools.join(","))}}`,
        `mcp_servers.quillo.default_tools_approval_mode="approve"`,
        // The first request waits for the tools rather than going without them.
        "mcp_servers.quillo.required=true",
        "mcp_servers.quillo.startup_timeout_sec=30",
        // A tool's answer reaches the model whole up to the 50,000 characters an
        // extension may answer (Codex counts about four bytes a token and keeps some
        // 10 KB by default).
        "tool_output_token_limit=50000",
      ],
    });
    const model = text(turn.params.model);
    const options: ThreadOptions = {
      skipGitRepoCheck: true,
      sandboxMode: "read-only",
      approvalPolicy: "never",
      ...(turn.conversation ? { workingDirectory: turn.conversation.dir } : {}),
      ...(model ? { model } : {}),
    };
    const resume = savedSession(turn.conversation, "codex");
    const thread = resume ? codex.resumeThread(resume, options) : codex.startThread(options);
    const { events } = await thread.runStreamed(turnPrompt(turn.conversation, resume !== undefined, turn.prompt), {
      signal: turn.abort.signal,
    });
    for await (const event of events) {
      if (turn.abort.signal.aborted) return;
      switch (event.type) {
        case "thread.started":
          saveSession(turn.conversation, "codex", event.thread_id);
          break;
        case "item.completed":
          if (event.item.type === "agent_message" && event.item.text) emit(turn.session_id, "text", event.item.text);
          break;
        case "turn.completed":
          return;
        case "turn.failed":
          throw new Error(event.error.message);
        case "error":
          throw new Error(event.message);
      }
    }
    throw new Error("the Codex turn ended without a result");
  } finally {
    registration.release();
  }
}
