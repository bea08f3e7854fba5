// The line protocol with Quillo: one JSON message per line on standard output
// ("event.stream" notifications and "tool." calls), and the replies to our tool calls.
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type JsonObject = { [key: string]: Json };

// What the front end knows how to show.
export type StreamKind = "text_delta" | "text" | "tool_start" | "tool_use" | "context_status" | "error" | "done";

export function send(message: JsonObject): void {
  process.stdout.write(JSON.stringify(message) + "\n");
}

export function emit(session_id: string, kind: StreamKind | string, data: string): void {
  send({ jsonrpc: "2.0", method: "event.stream", params: { session_id, kind, data } });
}

const pendingTools = new Map<string, { resolve: (value: Json) => void; reject: (error: Error) => void }>();
let nextToolId = 1;

// Calls one of Quillo's methods ("tool.{name}", "internal.{name}") and waits for
// Quillo's reply line.
export function callQuillo(method: string, params: JsonObject): Promise<Json> {
  const id = `host-${nextToolId++}`;
  return new Promise((resolve, reject) => {
    pendingTools.set(id, { resolve, reject });
    send({ id, jsonrpc: "2.0", method, params });
  });
}

export function callTool(name: string, params: JsonObject): Promise<Json> {
  return callQuillo(`tool.${name}`, params);
}

// A reply line from Quillo; one to a call we never made is ignored.
export function settleTool(message: JsonObject): void {
  const id = typeof message.id === "string" ? message.id : undefined;
  const pending = id === undefined ? undefined : pendingTools.get(id);
  if (!pending || id === undefined) return;
  pendingTools.delete(id);
  const error = message.error;
  if (error && typeof error === "object" && !Array.isArray(error)) {
    pending.reject(new Error(typeof error.message === "string" ? error.message : "tool call failed"));
  } else {
    pending.resolve(message.result ?? null);
  }
}

export function failPendingTools(): void {
  for (const pending of pendingTools.values()) pending.reject(new Error("the agent host is stopping"));
  pendingTools.clear();
}

export function text(value: Json | undefined, fallback = ""): string {
  return typeof value === "string" ? value : fallback;
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}
