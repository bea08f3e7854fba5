#pragma once
// Quillo's tool table (sidecar/src/tools.json) against the tool list an engine sent the
// fake provider: for tests that run a real agent runtime. Each engine's list must hold
// exactly the table's rows offered to a plain request, with the table's descriptions and
// argument schemas.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/util/json.h"

namespace quillo_test {

enum class ToolEngine {
  Claude,  // Anthropic's messages: "mcp__quillo__{name}" with an input_schema the host writes
  Codex,   // OpenAI's responses: the "mcp__quillo" namespace, with the schemas the host writes
  Pi,      // OpenAI's responses: the coding agent's functions, with the table's schemas as they stand
};

inline quillo_core::util::json tool_table_rows() {
  std::ifstream in(std::filesystem::path(QUILLO_SOURCE_DIR) / "sidecar/src/tools.json", std::ios::binary);
  return quillo_core::util::json::parse(in).at("tools");
}

namespace tool_table_detail {

using quillo_core::util::json;

// The parts of a schema that the table decides and every engine keeps: each property's
// type (and minimum, where the engine keeps it: Codex drops it) and the required names,
// in order of name.
inline json shape_of(const json& schema, bool minimum) {
  json types = json::object();
  const json properties = schema.value("properties", json::object());
  for (const auto& [name, property] : properties.items()) {
    types[name] = {{"type", property.at("type")}};
    if (minimum && property.contains("minimum")) types[name]["minimum"] = property["minimum"];
  }
  std::vector<std::string> required = schema.value("required", std::vector<std::string>{});
  std::ranges::sort(required);
  return json{{"properties", std::move(types)}, {"required", std::move(required)}};
}

// The table's rows for a request without company knowledge or a workflow, by name.
inline std::map<std::string, json> plain_rows() {
  std::map<std::string, json> rows;
  for (const json& row : tool_table_rows()) {
    if (row.at("offered") == "always") rows[row.at("name").get<std::string>()] = row;
  }
  return rows;
}

}  // namespace tool_table_detail

// Checks the Quillo tools of one request body `body` from `engine` against the table.
inline void expect_tools_of_table(const quillo_core::util::json& body, ToolEngine engine) {
  using quillo_core::util::json;
  using namespace tool_table_detail;
  std::vector<json> sent;
  if (engine == ToolEngine::Codex) {
    for (const json& entry : body.at("tools")) {
      if (entry.value("name", "") == "mcp__quillo") sent = entry.at("tools").get<std::vector<json>>();
    }
  } else {
    sent = body.at("tools").get<std::vector<json>>();
  }
  const std::string prefix = engine == ToolEngine::Claude ? "mcp__quillo__" : "";
  std::set<std::string> table_names;
  for (const json& row : tool_table_rows()) table_names.insert(row.at("name").get<std::string>());

  const std::map<std::string, json> rows = plain_rows();
  std::map<std::string, json> seen;  // the table's tools among those sent (not the user's extensions')
  for (const json& tool : sent) {
    std::string name = tool.value("name", "");
    if (!name.starts_with(prefix)) continue;
    name.erase(0, prefix.size());
    if (table_names.contains(name)) seen[name] = tool;
  }
  std::vector<std::string> expected_names, seen_names;
  for (const auto& [name, row] : rows) expected_names.push_back(name);
  for (const auto& [name, tool] : seen) seen_names.push_back(name);
  ASSERT_EQ(seen_names, expected_names);

  for (const auto& [name, row] : rows) {
    const json& tool = seen.at(name);
    EXPECT_EQ(tool.at("description"), row.at("description")) << name;
    if (engine == ToolEngine::Pi) {
      EXPECT_EQ(tool.at("parameters"), row.at("parameters")) << name;
      continue;
    }
    // The agent host adds an optional session_id to the tools Quillo grants by session.
    json schema = tool.at(engine == ToolEngine::Claude ? "input_schema" : "parameters");
    const bool session = row.at("session").get<bool>();
    EXPECT_EQ(schema["properties"].contains("session_id"), session) << name;
    schema["properties"].erase("session_id");
    const bool minimum = engine != ToolEngine::Codex;
    EXPECT_EQ(shape_of(schema, minimum), shape_of(row.at("parameters"), minimum)) << name;
  }
}

}  // namespace quillo_test
