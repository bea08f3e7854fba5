// Quillo's tools, defined once in the table tools.json beside this file, which the agent
// host (tools.ts), the coding agent's tool extension (sidecar/pi/quillo-tools.ts) and the
// program's tool server (core/agent_tools, written from it by the build) read. A row:
// - name: the tool's name, and the method "tool.{name}" of Quillo's tool server;
// - label: the title the coding agent shows while the tool runs;
// - description: what the agent is told the tool does;
// - offered: "always", "brand_loom" (when the request has company knowledge on) or
//   "workflow" (when the request's company workflow declares the tool);
// - session: whether Quillo grants the tool by the request session, whose id the host
//   adds to each call (the coding agent serves one request and sends none);
// - parameters: the JSON schema of the tool's arguments, as the coding agent offers it:
//   an object of string, integer (with a minimum) and free-form object properties.
// Only this file reads the table, and it needs no module but the table: the coding
// agent's extension imports it as it stands.
import table from "./tools.json";

export interface PropertySchema {
  type: string;
  minimum?: number;
}

// (The type check reads a property that one row lacks as undefined in that row.)
export interface ToolRow {
  name: string;
  label: string;
  description: string;
  offered: string;
  session: boolean;
  parameters: {
    type: string;
    properties: { [name: string]: PropertySchema | undefined };
    required: string[];
    additionalProperties: boolean;
  };
}

export const TOOL_ROWS: readonly ToolRow[] = table.tools;

// The rows offered to one request, in the table's order: with company knowledge on or
// not, and with the workflow tools its company workflow declares.
export function offeredRows(brandLoom: boolean, workflowTools: readonly unknown[]): ToolRow[] {
  return TOOL_ROWS.filter(
    (row) =>
      row.offered === "always" ||
      (row.offered === "brand_loom" && brandLoom) ||
      (row.offered === "workflow" && workflowTools.includes(row.name)),
  );
}
