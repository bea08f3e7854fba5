// Quillo's tools as the engines are offered them, from Quillo's tool table
// (tool-table.ts). Each call is forwarded to Quillo on the session's behalf; the
// session sees "tool_start" and "tool_use" events around it.
import { z } from "zod";

import type { ExtensionTool } from "./extensions";
import { callTool, emit, type Json, type JsonObject } from "./protocol";
import { offeredRows, TOOL_ROWS, type PropertySchema, type ToolRow } from "./tool-table";

export interface ToolDefinition {
  name: string;
  description: string;
  shape: z.ZodRawShape;
}

// A property's zod form, which the engines' MCP servers turn back into a JSON schema.
function zodOf(name: string, property: PropertySchema): z.ZodType {
  switch (property.type) {
    case "string":
      return z.string();
    case "integer":
      return property.minimum === undefined ? z.number().int() : z.number().int().min(property.minimum);
    case "object":
      return z.record(z.string(), z.unknown());
  }
  throw new Error(`tools.json: the property ${name} has a type the host cannot offer: ${property.type}`);
}

// A row as the host offers it: the properties not required optional, and an optional
// session_id where Quillo grants by the session.
function definition(row: ToolRow): ToolDefinition {
  const shape: Record<string, z.ZodType> = {};
  for (const [name, property] of Object.entries(row.parameters.properties)) {
    if (!property) continue;
    const schema = zodOf(name, property);
    shape[name] = row.parameters.required.includes(name) ? schema : schema.optional();
  }
  if (row.session) shape.session_id = z.string().optional();
  return { name: row.name, description: row.description, shape };
}

export const TOOLS: ToolDefinition[] = TOOL_ROWS.map(definition);

// The tools that act for the request session: Quillo grants them by its id.
const SESSION_TOOLS = new Set(TOOL_ROWS.filter((row) => row.session).map((row) => row.name));

// The tools one prompt may use, by the prompt's parameters.
export function toolTable(params: JsonObject): string[] {
  const workflowTools = Array.isArray(params.company_workflow_tools) ? params.company_workflow_tools : [];
  return offeredRows(params.brand_loom_enabled === true, workflowTools).map((row) => row.name);
}

export function toolDefinitions(params: JsonObject): ToolDefinition[] {
  const names = new Set(toolTable(params));
  return TOOLS.filter((tool) => names.has(tool.name));
}

export type SessionTool = (name: string, args: JsonObject) => Promise<Json>;

// A tool call of one session: the session id set where Quillo grants by it (an id
// the engine made up is replaced), with its start and end shown to the session while
// it runs. The extensions' tools of the turn answer their text; `signal` (the turn's)
// stops them, and after it nothing more is shown: a stopped session has ended.
export function sessionTool(
  session_id: string,
  params: JsonObject,
  extensions: ExtensionTool[] = [],
  signal?: AbortSignal,
): SessionTool {
  const tools = new Set(toolTable(params));
  const extra = new Map(extensions.map((tool) => [tool.name, tool]));
  return async (name: string, args: JsonObject): Promise<Json> => {
    const extension = extra.get(name);
    if (!tools.has(name) && !extension) throw new Error(`unknown tool: ${name}`);
    if (!signal?.aborted) emit(session_id, "tool_start", name);
    try {
      if (extension) return await extension.run(args, signal);
      return await callTool(name, SESSION_TOOLS.has(name) ? { ...args, session_id } : args);
    } finally {
      if (!signal?.aborted) emit(session_id, "tool_use", name);
    }
  };
}

// A tool answer as MCP content: Quillo's results as JSON text, an extension's text as
// it stands.
export async function mcpAnswer(call: () => Promise<Json>, asText = false) {
  try {
    const result = await call();
    const text = asText && typeof result === "string" ? result : JSON.stringify(result);
    return { content: [{ type: "text" as const, text }] };
  } catch (error) {
    return {
      content: [{ type: "text" as const, text: error instanceof Error ? error.message : String(error) }],
      isError: true,
    };
  }
}
