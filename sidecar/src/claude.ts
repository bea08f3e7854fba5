// The Claude engine: one turn of the Claude agent library, which drives the Claude
// command-line tool. Quillo's tools are an in-process MCP server; no built-in tool is
// offered. The account home is CLAUDE_CONFIG_DIR (its settings file is read), the
// key is ANTHROPIC_API_KEY when the host was given one.
import { createSdkMcpServer, query, tool, type Options } from "@anthropic-ai/claude-agent-sdk";

import { saveSession, savedSession, turnPrompt, type Conversation } from "./conversation";
import type { ExtensionTool } from "./extensions";
import { emit, text, type JsonObject } from "./protocol";
import { mcpAnswer, toolDefinitions, type SessionTool } from "./tools";

export interface Turn {
  session_id: string;
  prompt: string;
  params: JsonObject;
  conversation: Conversation | undefined;
  call: SessionTool;
  // The tools of the user's extensions loaded for this turn (Claude and Codex).
  extensions: ExtensionTool[];
  abort: AbortController;
}

function childEnvironment(): Record<string, string> {
  const env: Record<string, string> = {};
  for (const [name, value] of Object.entries(process.env)) if (value !== undefined) env[name] = value;
  return env;
}

export async function runClaude(turn: Turn): Promise<void> {
  const definitions = toolDefinitions(turn.params);
  const server = createSdkMcpServer({
    name: "quillo",
    version: "1.0.0",
    tools: [
      ...definitions.map((definition) =>
        tool(definition.name, definition.description, definition.shape, (args) =>
          mcpAnswer(() => turn.call(definition.name, args as JsonObject)),
        ),
      ),
      ...turn.extensions.map((extension) =>
        tool(extension.name, extension.description, extension.shape, (args) =>
          mcpAnswer(() => turn.call(extension.name, args as JsonObject), true),
        ),
      ),
    ],
  });
  const offered = [...definitions.map((definition) => definition.name), ...turn.extensions.map((tool) => tool.name)];
  const resume = savedSession(turn.conversation, "claude");
  const claudeBin = text(turn.params.claude_bin);
  const model = text(turn.params.model);
  const options: Options = {
    abortController: turn.abort,
    cwd: turn.conversation?.dir ?? process.cwd(),
    env: childEnvironment(),
    tools: [],
    allowedTools: offered.map((name) => `mcp__quillo__${name}`),
    permissionMode: "dontAsk",
    settingSources: ["user"],
    strictMcpConfig: true,
    mcpServers: { quillo: server },
    includePartialMessages: true,
    ...(model ? { model } : {}),
    ...(claudeBin ? { pathToClaudeCodeExecutable: claudeBin } : {}),
    ...(resume ? { resume } : {}),
  };

  let failure: string | undefined;
  let finished = false;
  for await (const message of query({ prompt: turnPrompt(turn.conversation, resume !== undefined, turn.prompt), options })) {
    if (turn.abort.signal.aborted) return;
    switch (message.type) {
      case "system":
        if (message.subtype === "init") saveSession(turn.conversation, "claude", message.session_id);
        break;
      case "stream_event": {
        const event = message.event;
        if (event.type === "content_block_delta" && event.delta.type === "text_delta") {
          emit(turn.session_id, "text_delta", event.delta.text);
        }
        break;
      }
      case "assistant":
        if (message.parent_tool_use_id !== null) break;
        for (const block of message.message.content) {
          if (block.type === "text" && block.text) emit(turn.session_id, "text", block.text);
        }
        break;
      case "result":
        finished = true;
        if (message.subtype !== "success" || message.is_error) {
          failure = "errors" in message && message.errors.length > 0 ? message.errors.join("\n") : `the Claude turn failed (${message.subtype})`;
          if (message.subtype === "success" && message.result) failure = message.result;
        }
        break;
    }
  }
  if (failure !== undefined) throw new Error(failure);
  if (!finished) throw new Error("the Claude turn ended without a result");
}
