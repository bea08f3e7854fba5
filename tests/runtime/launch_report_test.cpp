/*
 * Checks how runtimes are classed as bundled, external or missing, and how that result becomes a
 * one-line summary and a runtime.json file. The tests build an inventory by hand or let
 * inventory() resolve one from Machine's environment; summary() and report() then read it together
 * with the resource folder, and write_report() puts the JSON on disk. The last tests run that
 * whole path through report_at_launch(). An inventory is a snapshot, so a test that changes m.env
 * has to take it again before checking.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/lifecycle/launch_report.h"
#include "core/util/json.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace runtime_locations = quillo_app::runtime_locations;
using runtime_locations::Entry;
using runtime_locations::Inventory;
using runtime_test::Machine;

// A path with an empty error. missing() is the reverse, no path and a reason, and that absent path
// is what makes the origin "missing".
Entry found(std::string name, fs::path p) { return Entry{std::move(name), std::move(p), {}}; }
Entry missing(std::string name, std::string error) { return Entry{std::move(name), std::nullopt, std::move(error)}; }

// /opt/quillo/resources/bun starts with the text /opt/quillo/res, but its third component is
// "resources", so a plain string prefix test would wrongly call it bundled. A doubled slash or "."
// must not count as a component, while ".." stays one: res/../elsewhere still begins with res.
TEST(LaunchReport, OriginComparesComponents) {
  const std::optional<fs::path> res = fs::path("/opt/quillo/res");
  struct Case {
    const char* path;
    const char* origin;
  } cases[] = {
      {"/opt/quillo/res/bun/bun", "bundled"},
      {"/opt/quillo/res", "bundled"},
      {"/opt/quillo//res/./bun/bun", "bundled"},
      {"/opt/quillo/resources/bun", "external"},
      {"/opt/quillo/res/../elsewhere/bun", "bundled"},  // nothing is canonicalised
      {"opt/quillo/res/bun", "external"},
      {"/usr/bin/bun", "external"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_locations::origin(found("bun", c.path), res), c.origin) << c.path;
  }
  // std::filesystem gives a path with a trailing slash an empty last element; the comparison must
  // not demand a match for it.
  EXPECT_EQ(runtime_locations::origin(found("bun", "/opt/quillo/res/bun"), fs::path("/opt/quillo/res/")), "bundled");
  EXPECT_EQ(runtime_locations::origin(found("bun", "/opt/quillo/res/bun"), std::nullopt), "external");
  EXPECT_EQ(runtime_locations::origin(missing("bun", "x"), res), "missing");
}

TEST(LaunchReport, EverythingStagedIsSelfContained) {
  Machine m;
  m.stage_everything();
  auto inv = runtime_locations::inventory(m.env);
  EXPECT_EQ(runtime_locations::summary(inv, m.env.resource_dir),
            "quillo runtimes: bun=bundled sidecar=bundled node=bundled gemini=bundled claude=bundled codex=bundled "
            "pi=bundled pi_extension=bundled");
  EXPECT_EQ(runtime_locations::report(inv, m.env.resource_dir)["self_contained"], true);

  // claude found outside the resources: external, and no longer self-contained.
  m.env.vars.set("QUILLO_CLAUDE_BIN", "/usr/bin/claude");
  // An override that points into the resource folder still counts as bundled.
  m.env.vars.set("QUILLO_PI_BIN", (m.res() / "pi-dist/pi").native());
  inv = runtime_locations::inventory(m.env);
  EXPECT_EQ(runtime_locations::summary(inv, m.env.resource_dir),
            "quillo runtimes: bun=bundled sidecar=bundled node=bundled gemini=bundled claude=external codex=bundled "
            "pi=bundled pi_extension=bundled");
  EXPECT_EQ(runtime_locations::report(inv, m.env.resource_dir)["self_contained"], false);
}

TEST(LaunchReport, WithoutResourcesNothingIsBundled) {
  Machine m;
  // The only program staged. It is found, but without a resource folder to lie in it can only be
  // external.
  m.program("path1/bun");
  auto inv = runtime_locations::inventory(m.env);
  EXPECT_EQ(runtime_locations::summary(inv, std::nullopt),
            "quillo runtimes: bun=external sidecar=missing node=missing gemini=missing claude=missing codex=missing "
            "pi=missing pi_extension=missing");
  auto report = runtime_locations::report(inv, std::nullopt);
  EXPECT_TRUE(report["resource_dir"].is_null());
  EXPECT_EQ(report["self_contained"], false);
}

// A report with every kind of member, written byte for byte as the golden file says.
TEST(LaunchReport, GoldenRuntimeJson) {
  // Some bytes here are not valid UTF-8: \xFF can never occur in it, and the \xE9 before ".ts"
  // lacks its continuation bytes, as does the \xC3 that ends the executable path below. The writer
  // must still produce the golden text, and must escape the quote in the pi error.
  Inventory inv = {
      found("bun", "/opt/quillo/res/bun/bun"),
      found("sidecar", "/opt/quillo/res/sidecar/src/main.ts"),
      found("node", "/opt/quillo/res/node/node"),
      missing("gemini", "The bundled Google runtime is unavailable. Repair or update Quillo."),
      found("claude", "/home/ann/.local/bin/claude"),
      missing("codex", "Codex is not installed — install it, or set QUILLO_CODEX_BIN"),
      missing("pi", "not found (a spawn would try /srv/pi\xFF\"x)"),
      found("pi_extension", "/opt/quillo/res/pi-ext/caf\xC3\xA9\xE9.ts"),
  };
  // A fixed path and time keep the output identical on each run and machine; current() would not.
  runtime_locations::ReportFacts facts{std::string("/opt/quillo/bin/quillo\xC3"), 1767225600};
  auto report = runtime_locations::report(inv, fs::path("/opt/quillo/res"), facts);

  Machine m;
  // The test creates none of these three levels, so write_report() has to.
  fs::path config = m.tmp / "a/b/config";
  ASSERT_TRUE(runtime_locations::write_report(config, report));
  std::string golden = quillo_test::read_file(fs::path(QUILLO_SOURCE_DIR) / "tests/runtime/golden/runtime.json");
  EXPECT_EQ(quillo_test::read_file(config / "runtime.json"), golden);
  // Comparing the whole listing also proves that no temporary file stays behind after a successful
  // write.
  EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(config), {}), std::vector<fs::path>{config / "runtime.json"});

  // Without a resource folder or an executable path, both are null.
  auto bare = runtime_locations::report(inv, std::nullopt, runtime_locations::ReportFacts{std::nullopt, 0});
  EXPECT_TRUE(bare["executable"].is_null());
  EXPECT_TRUE(bare["resource_dir"].is_null());
  EXPECT_EQ(bare["runtimes"]["bun"]["origin"], "external");
}

TEST(LaunchReport, CurrentFactsNameThisProgram) {
  auto facts = runtime_locations::ReportFacts::current();
  ASSERT_TRUE(facts.executable);
  // Ties the test to the name of its binary: renaming the test program means changing this too.
  EXPECT_EQ(fs::path(*facts.executable).filename(), "test_unit");
  EXPECT_GT(facts.written_at_unix, 1700000000u);
}

TEST(LaunchReport, WriteReplacesOrFailsWithoutHarm) {
  Machine m;
  fs::path config = m.tmp / "config";
  m.tmp.write("config/runtime.json", "old");
  ASSERT_TRUE(runtime_locations::write_report(config, quillo_core::util::json{{"a", 1}}));
  // Exact bytes: two-space indent, no newline at the end, and nothing left of "old".
  EXPECT_EQ(quillo_test::read_file(config / "runtime.json"), "{\n  \"a\": 1\n}");

  // A configuration "folder" that is a file: the system's error, nothing written.
  m.tmp.write("file", "x");
  EXPECT_FALSE(runtime_locations::write_report(m.tmp / "file", quillo_core::util::json{{"a", 1}}));

  // A rename that fails leaves the temporary file and the old report where they are.
  fs::path blocked = m.tmp / "blocked";
  // A file cannot be renamed over a directory, so the write gets as far as its last step and fails
  // there.
  fs::create_directories(blocked / "runtime.json/inside");
  EXPECT_FALSE(runtime_locations::write_report(blocked, quillo_core::util::json{{"a", 1}}));
  // The temporary name carries the process id, which matches because write_report() runs in this
  // same process.
  fs::path temp = blocked / ("runtime.json." + std::to_string(::getpid()) + ".tmp");
  EXPECT_EQ(quillo_test::read_file(temp), "{\n  \"a\": 1\n}");
  EXPECT_TRUE(fs::is_directory(blocked / "runtime.json/inside"));
}

TEST(LaunchReport, AtLaunchPrintsTheLineAndWritesTheFile) {
  Machine m;
  m.stage_everything();
  std::vector<std::string> lines;
  // Copies each line, since the view need not outlive the call.
  auto print = [&](std::string_view line) { lines.emplace_back(line); };
  runtime_locations::report_at_launch(m.env, runtime_locations::ReportFacts{std::nullopt, 5}, print);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("quillo runtimes: bun=bundled "));
  auto written = quillo_core::util::json::parse(quillo_test::read_file(m.tmp / "home/.quillo/runtime.json"));
  EXPECT_EQ(written["written_at_unix"], 5);
  // The reported path is the resolved one, so the expected path is canonicalised too; a temporary
  // folder behind a symlink would otherwise not match.
  EXPECT_EQ(written["runtimes"]["codex"]["path"], fs::canonical(m.res() / "codex/codex").native());
}

TEST(LaunchReport, RefusedConfigFolderWritesNoFileAnywhere) {
  Machine m;
  // The process id keeps this name from matching a folder already present in the working folder.
  std::string relative = "quillo-refused-config-" + std::to_string(::getpid());
  for (const std::string& value : {relative, std::string("/")}) {
    m.env.vars.set("QUILLO_CONFIG_DIR", value);
    std::vector<std::string> lines;
    runtime_locations::report_at_launch(m.env, runtime_locations::ReportFacts{}, [&](std::string_view l) { lines.emplace_back(l); });
    // Refusing the folder drops only the file; the summary line is still printed.
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_FALSE(fs::exists(relative));
    // A refused value must not fall back to the default folder under home.
    EXPECT_FALSE(fs::exists(m.tmp / "home/.quillo"));
  }
  // An empty HOME does not resolve either (never a folder below the working folder).
  m.env.vars.unset("QUILLO_CONFIG_DIR").set("HOME", "");
  runtime_locations::report_at_launch(m.env, runtime_locations::ReportFacts{}, [](std::string_view) {});
  EXPECT_FALSE(fs::exists(".quillo/runtime.json"));
}

// The wrapper start-up calls: the process's own environment, the line on standard error.
TEST(LaunchReport, AtLaunchWithTheProcessEnvironment) {
  Machine m;
  const char* before = getenv("QUILLO_CONFIG_DIR");
  // Copied before setenv(), which may invalidate the pointer from getenv(). The optional keeps
  // "unset" apart from "set but empty", so the variable is restored exactly.
  std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("QUILLO_CONFIG_DIR", (m.tmp / "config").c_str(), 1);
  testing::internal::CaptureStderr();
  runtime_locations::report_at_launch();
  std::string err = testing::internal::GetCapturedStderr();
  if (saved) {
    ::setenv("QUILLO_CONFIG_DIR", saved->c_str(), 1);
  } else {
    ::unsetenv("QUILLO_CONFIG_DIR");
  }
  // Stops at "bun=" because the origin depends on what the machine running the test has installed.
  EXPECT_TRUE(err.starts_with("quillo runtimes: bun=")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  auto written = quillo_core::util::json::parse(quillo_test::read_file(m.tmp / "config/runtime.json"));
  EXPECT_EQ(written["note"], runtime_locations::kReportNote);
  // Missing runtimes keep their entry, so the count is 8 on any machine.
  EXPECT_EQ(written["runtimes"].size(), 8u);
}

}  // namespace
