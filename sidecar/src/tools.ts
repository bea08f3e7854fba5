// Quillo's tools as the engines are offered them: names, descriptions and argument
// shapes. Each call is forwarded to Quillo on the session's behalf; the session
// sees "tool_start" and "tool_use" events around it.
import { z } from "zod";

import type { ExtensionTool } from "./extensions";
import { callTool, emit, type Json, type JsonObject } from "./protocol";

export interface ToolDefinition {
  name: string;
  description: string;
  shape: z.ZodRawShape;
}

const SESSION_ID = { session_id: z.string().optional() };

export const TOOLS: ToolDefinition[] = [
  { name: "list_vault", description: "List the documents of the vault: their ids and titles.", shape: {} },
  {
    name: "search_vault",
    description: "Search the vault's documents; answers ids, scores and snippets.",
    shape: { query: z.string(), limit: z.number().int().min(0).optional() },
  },
  {
    name: "read_document",
    description: "Read one document of the vault by its id.",
    shape: { id: z.string() },
  },
  {
    name: "create_document",
    description: "Create a new document with the given title; answers its id.",
    shape: { title: z.string() },
  },
  {
    name: "propose_edit",
    description:
      "Propose replacing old_text by new_text in a document. The user reviews the proposal; old_text must occur in the document.",
    shape: { doc_id: z.string(), old_text: z.string(), new_text: z.string() },
  },
  {
    name: "generate_image",
    description: "Generate an image from a prompt and store it in the vault; answers its Markdown.",
    shape: { prompt: z.string() },
  },
  {
    name: "read_reference",
    description: "Read a reference file the user attached to this request.",
    shape: {
      path: z.string(),
      offset: z.number().int().min(0).optional(),
      limit: z.number().int().min(0).optional(),
      encoding: z.string().optional(),
      ...SESSION_ID,
    },
  },
  {
    name: "search_brand_loom",
    description: "Search the company's knowledge for this request.",
    shape: { query: z.string(), ...SESSION_ID },
  },
  {
    name: "company_knowledge",
    description: "Search the company's knowledge for the company workflow.",
    shape: { query: z.string(), ...SESSION_ID },
  },
  { name: "site_article_inventory", description: "The company site's article inventory.", shape: { ...SESSION_ID } },
  { name: "stored_site_audit", description: "The stored audit of the company site.", shape: { ...SESSION_ID } },
  {
    name: "validate_prepared_article",
    description: "Validate a prepared article against the company workflow.",
    shape: { article: z.record(z.string(), z.unknown()), ...SESSION_ID },
  },
];

const VAULT_TOOLS = ["list_vault", "search_vault", "read_document", "create_document", "propose_edit", "generate_image"];
const WORKFLOW_TOOLS = ["company_knowledge", "site_article_inventory", "stored_site_audit", "validate_prepared_article"];
// The tools that act for the request session: Quillo grants them by its id.
const SESSION_TOOLS = new Set(["read_reference", "search_brand_loom", ...WORKFLOW_TOOLS]);

// The tools one prompt may use, by the prompt's parameters.
export function toolTable(params: JsonObject): string[] {
  const tools = [...VAULT_TOOLS, "read_reference"];
  if (params.brand_loom_enabled === true) tools.push("search_brand_loom");
  const allowed = Array.isArray(params.company_workflow_tools) ? params.company_workflow_tools : [];
  for (const name of WORKFLOW_TOOLS) if (allowed.includes(name)) tools.push(name);
  return tools;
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
