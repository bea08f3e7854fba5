// The Claude model catalog: parse_catalog as a table, and claude_models running the
// catalog script's stand-in (tests/fixtures/resources/sidecar/src/model-catalog.ts,
// through the bun stand-in), which logs what it was given and plays a scenario.
#include "core/claude_catalog/claude_catalog.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::claude_catalog;
using quillo_core::util::json;
using quillo_core::util::ScopedEnv;

// Checks the model catalog at two levels. The table test feeds text straight to parse_catalog,
// while the CatalogRun tests have claude_models start a real child process on fixture files. Those
// tests share one home folder: a scenario written there before a run steers the child, and the log
// the child leaves there is read back afterwards. Both levels compare failures by their detail
// text, with an empty string meaning success.
const fs::path kResources = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/resources";
const fs::path kBun = kResources / "bun/bun";
const fs::path kScript = kResources / "sidecar/src/model-catalog.ts";
const fs::path kClaude = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/bin/claude";

// Folding success into "" lets one equality check cover accepted and refused cases, and an
// unexpected failure prints its reason.
std::string failure_of(const CatalogOutcome& o) { return o ? "" : o.error.detail; }

// The window is a json value rather than an int, so a caller can pass another number or type; the
// default is the integer 0, which parse_catalog accepts.
json row(const std::string& id, const std::string& name, json window = 0) {
  return {{"id", id}, {"name", name}, {"context_window", window}};
}
// The answer with these rows (a single row given in braces arrives as that row).
std::string answer(const json& rows) {
  return json{{"models", rows.is_array() ? rows : json::array({rows})}}.dump();
}

TEST(ClaudeCatalog, ParseCatalogTable) {
  json many = json::array();
  // The ids differ (m0 to m511) because rows with equal ids are merged, so repeated ids would blur
  // which count the limit is tested against.
  for (int i = 0; i < 512; ++i) many.push_back(row("m" + std::to_string(i), "Model"));
  json too_many = many;
  too_many.push_back(row("m512", "Model"));
  struct Case {
    std::string what;
    std::string output;
    std::string failure;  // "" when accepted
  };
  // Malformed structure or types give kInvalidResponse, while well-formed rows with a value out of
  // range give kInvalidModel: a window of integer 3 is the latter, 0.0 the former. The repeated
  // "id" is raw text because a json object keeps one value per key. Limits are tested from both
  // sides, such as ids of 200 and 201 bytes.
  const Case cases[] = {
      {"512 rows", answer(many), ""},
      {"513 rows", answer(too_many), kEmptyOrOversized},
      {"no rows", answer(json::array()), kEmptyOrOversized},
      {"a context window of 3", answer({row("a", "A", 3)}), kInvalidModel},
      {"no context window", answer({json{{"id", "a"}, {"name", "A"}}}), kInvalidResponse},
      {"a fractional context window", R"({"models":[{"id":"a","name":"A","context_window":0.0}]})", kInvalidResponse},
      {"a member given twice", R"({"models":[{"id":"a","id":"b","name":"A","context_window":0}]})", kInvalidResponse},
      {"no models", R"({"rows":[]})", kInvalidResponse},
      {"not JSON", "models", kInvalidResponse},
      {"an id of 200 bytes", answer({row(std::string(200, 'a'), "A")}), ""},
      {"an id of 201 bytes", answer({row(std::string(201, 'a'), "A")}), kInvalidModel},
      {"an id starting with -", answer({row("-a", "A")}), kInvalidModel},
      {"an id starting with _", answer({row("_a", "A")}), kInvalidModel},
      {"a space inside an id", answer({row("a b", "A")}), kInvalidModel},
      {"a tab in a name", answer({row("a", "A\tB")}), kInvalidModel},
      {"a line break in a name", answer({row("a", "A\nB")}), kInvalidModel},
      {"a name of white space", answer({row("a", "  ")}), kInvalidModel},
      {"a name of 241 bytes", answer({row("a", std::string(241, 'n'))}), kInvalidModel},
      {"a name outside ASCII", answer({row("a", "Modèle ünïcode")}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(failure_of(parse_catalog(c.output)), c.failure) << c.what;
  }

  // Ids that differ only by surrounding spaces are one id: the first row wins.
  auto models = parse_catalog(" \n" + answer({row(" claude-x ", " First "), row("claude-x", "Second"),
                                              row("claude-y:1[beta]", "Y")}) + "\n");
  ASSERT_TRUE(models) << models.error.text();
  // Three rows become two: " claude-x " is trimmed to match the second row's id, and its name is
  // trimmed to "First". White space around the whole answer is accepted too.
  EXPECT_EQ(*models, (std::vector<ModelInfo>{{"claude-x", "First", 0}, {"claude-y:1[beta]", "Y", 0}}));
  EXPECT_EQ(parse_catalog("x").error.text(),
            "the Claude model catalog runtime failed: model catalog returned an invalid response");
}

class CatalogRun : public testing::Test {
 protected:
  // Pointing TMPDIR at a folder used for nothing else is what lets no_leftovers judge a run by
  // that folder being empty.
  CatalogRun() { env_.set("TMPDIR", tmp_root_.path().string()); }

  // The temporary stream closes at the end of the statement, so the file is complete before a run
  // starts. Opening it truncates, so a later call replaces the earlier scenario.
  void scenario(const json& s) { std::ofstream(home_.path() / "catalog-scenario.json") << s.dump(); }
  // Returns one entry per logged line, oldest first. If no child ever wrote the log, the stream
  // fails to open and the result is empty, which the relative path test relies on.
  std::vector<json> log() const {
    std::vector<json> out;
    std::ifstream in(home_.path() / "catalog-log.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }
  CatalogOutcome run(const std::optional<std::string>& key = std::nullopt, Limits limits = {}) {
    return claude_models(kBun, kScript, kClaude, home_.path(), key, limits);
  }
  // Nothing of the run is left in the temporary folder.
  bool no_leftovers() const { return fs::is_empty(tmp_root_.path()); }

  // Members are destroyed in reverse order, so env_ goes first, while the folder that TMPDIR names
  // still exists.
  quillo_test::TempDir home_;
  quillo_test::TempDir tmp_root_;
  ScopedEnv env_;
};

TEST_F(CatalogRun, ReadsTheAnswerUpToTheCap) {
  scenario({{"stdout_bytes", kOutputCap}});
  auto at_cap = run();
  ASSERT_TRUE(at_cap) << at_cap.error.text();
  EXPECT_EQ(*at_cap, (std::vector<ModelInfo>{{"m", "M", 0}}));

  // One byte over the cap fails the run; the output is not cut short and parsed.
  scenario({{"stdout_bytes", kOutputCap + 1}});
  EXPECT_EQ(failure_of(run()), kTooLarge);

  // The answer itself is valid, so this shows that a nonzero exit status alone is enough to refuse
  // it.
  scenario({{"stdout", answer({row("a", "A")})}, {"exit", 1}});
  EXPECT_EQ(failure_of(run()), kRunFailed);
  EXPECT_TRUE(no_leftovers());
}

TEST_F(CatalogRun, GivesTheChildItsOwnEnvironmentAndFolder) {
  // These are set in the test's own process to values the child must not see, so a plain inherited
  // environment would fail the checks below.
  env_.set("ANTHROPIC_API_KEY", "the-user-own")
      .set("NODE_OPTIONS", "--inspect")
      .set("BUN_OPTIONS", "--smol")
      .set("DISABLE_TELEMETRY", "0");
  // The second round passes no key: the child must then have none at all, rather than fall back to
  // "the-user-own".
  for (const std::optional<std::string>& key : {std::optional<std::string>("sk-given"), std::optional<std::string>()}) {
    auto models = run(key);
    ASSERT_TRUE(models) << models.error.text();
    EXPECT_EQ(models->size(), 2u);
    // The log grows across both rounds, so the last entry belongs to this one.
    const json entry = log().back();
    EXPECT_EQ(entry["args"], json::array({kClaude.string()}));  // node drops the script
    const json& env = entry["env"];
    // A missing variable reads as null through the default, so one comparison covers both rounds:
    // "sk-given" in the first, null in the second.
    EXPECT_EQ(env.value("ANTHROPIC_API_KEY", json()), key ? json(*key) : json()) << env.dump();
    EXPECT_EQ(env["CLAUDE_CONFIG_DIR"], home_.path().string());
    for (const char* quiet : {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "DISABLE_TELEMETRY",
                              "DISABLE_ERROR_REPORTING", "DISABLE_AUTOUPDATER"}) {
      EXPECT_EQ(env[quiet], "1") << quiet;
    }
    EXPECT_FALSE(env.contains("NODE_OPTIONS"));
    EXPECT_FALSE(env.contains("BUN_OPTIONS"));
    // It ran in a folder of its own, which is gone now.
    const fs::path cwd = entry["cwd"].get<std::string>();
    EXPECT_FALSE(fs::exists(cwd));
  }
}

TEST_F(CatalogRun, AChildThatLingersIsKilledAtTheDeadline) {
  // The full answer is printed before the child lingers, so output alone does not count as
  // success; the child must also exit in time.
  scenario({{"stdout", answer({row("a", "A")})}, {"linger", true}});
  EXPECT_EQ(failure_of(run(std::nullopt, {std::chrono::milliseconds(1500), std::chrono::milliseconds(10)})), kTimedOut);
  // Stops the test here if nothing was logged, since the next line indexes the first entry.
  ASSERT_EQ(log().size(), 1u);
  EXPECT_TRUE(quillo_test::process_ends(log()[0]["pid"].get<pid_t>()));
  EXPECT_TRUE(no_leftovers());
}

TEST_F(CatalogRun, RefusesRelativePathsBeforeStarting) {
  EXPECT_EQ(failure_of(claude_models("bun", kScript, kClaude, home_.path(), std::nullopt)), kPathsNotPinned);
  EXPECT_EQ(failure_of(claude_models(kBun, kScript, "claude", home_.path(), std::nullopt)), kPathsNotPinned);
  // An empty log shows that neither call got as far as running the script.
  EXPECT_TRUE(log().empty());
}

}  // namespace
