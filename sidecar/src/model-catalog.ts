// The Anthropic model catalog: run once by bun with the Claude command-line tool's
// path as its one argument, from a temporary working folder. The account home comes
// in CLAUDE_CONFIG_DIR and the key, when the connection has one, in ANTHROPIC_API_KEY;
// the user settings in the account home are loaded (they may name the provider's
// address). Prints one JSON answer {"models":[{"id","name","context_window"}]} and
// exits 0; any failure exits non-zero with nothing on standard output.
import { query, type SDKUserMessage } from "@anthropic-ai/claude-agent-sdk";

function environment(): Record<string, string> {
  const env: Record<string, string> = {};
  for (const [name, value] of Object.entries(process.env)) if (value !== undefined) env[name] = value;
  return env;
}

// A prompt stream that never sends a message: the session only answers the catalog.
async function* silence(signal: AbortSignal): AsyncGenerator<SDKUserMessage> {
  await new Promise<void>((resolve) => signal.addEventListener("abort", () => resolve(), { once: true }));
}

async function main(): Promise<number> {
  const claude = process.argv[2];
  if (!claude) return 2;
  const abort = new AbortController();
  const session = query({
    prompt: silence(abort.signal),
    options: {
      abortController: abort,
      cwd: process.cwd(),
      env: environment(),
      tools: [],
      permissionMode: "dontAsk",
      settingSources: ["user"],
      pathToClaudeCodeExecutable: claude,
    },
  });
  try {
    const models = await session.supportedModels();
    const rows = models.map((model) => ({ id: model.value, name: model.displayName || model.value, context_window: 0 }));
    process.stdout.write(JSON.stringify({ models: rows }) + "\n");
    return 0;
  } finally {
    abort.abort();
    session.close?.();
  }
}

main().then(
  (code) => process.exit(code),
  () => process.exit(1),
);
