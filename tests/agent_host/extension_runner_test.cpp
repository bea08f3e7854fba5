// The user's extensions where they run: the loader and its process of workers
// (sidecar/src/extensions.ts, extension-runner.mjs) driven by the staged bun from a
// small script, and the program's extension runner (app/agents/extension_runner.h)
// started from the staged resource folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "app/agents/extension_runner.h"
#include "app/agents/runtime_locations.h"
#include "core/sidecar/sidecar.h"
#include "core/util/child_process.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/processes.h"
#include "tests/support/staged.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unix_client.h"
#include "tests/support/user_extensions.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::util::json;
using quillo_test::kStaged;

// The listed form of installed extensions, as the program gives them.
json listed(const std::vector<std::string>& ids) {
  json list = json::array();
  for (const auto& id : ids) list.push_back({{"id", id}, {"folder", id}, {"entry", "main.mjs"}});
  return list;
}

TEST(ExtensionLoader, EachLoadLogsWithinACapOfItsOwnAndAWorkersEndIsLoggedWithWhy) {
  quillo_test::TempDir config;
  // "noisy" prints 200 MiB while it loads, in lines of 1 MiB and of 1 KiB; "quiet" a line at its load and at each call;
  // "stray" throws from a timer in its call, which ends its worker.
  const std::string none = "parameters: {type: 'object', properties: {}}";
  quillo_test::install_extension(config, "noisy",
                                 "export default (q) => {\n"
                                 "  for (let i = 0; i < 100; i++) process.stdout.write('n'.repeat(1 << 20) + '\\n');\n"
                                 "  const lines = ('m'.repeat(1023) + '\\n').repeat(1024);\n"
                                 "  for (let i = 0; i < 100; i++) console.log(lines);\n"
                                 "  q.registerTool({name: 'go', description: 'Go.', " + none + ", execute: () => 'went'});\n"
                                 "};\n");
  quillo_test::install_extension(config, "quiet",
                                 "export default (q) => {\n"
                                 "  console.log('quiet loaded');\n"
                                 "  q.registerTool({name: 'go', description: 'Go.', " + none + ",\n"
                                 "    execute() { console.error('quiet called'); return 'quiet went'; }});\n"
                                 "};\n");
  quillo_test::install_extension(config, "stray",
                                 "export default (q) => q.registerTool({name: 'go', description: 'Go.', " + none + ",\n"
                                 "  execute() { setTimeout(() => { throw new Error('stray throw'); }); return new Promise(() => {}); }});\n");

  quillo_core::util::ChildCommand command;
  command.program = kStaged / "bun/bun";
  command.args = {"run", (fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/agent_host/extension_pool.ts").string()};
  command.cwd = kStaged / "sidecar";
  command.added = {{"QUILLO_EXTENSIONS_DIR", (config / "addons/extensions").string()},
                   {"QUILLO_EXTENSIONS", listed({"noisy", "quiet", "stray"}).dump()}};
  command.in = command.out = command.err = quillo_core::util::Stdio::Pipe;
  auto pool = quillo_core::util::spawn_child(command);
  std::string log;
  std::thread logging([&] {
    quillo_core::util::LineReader reader(pool.err.get());
    while (auto line = reader.next()) log += *line + "\n";
  });
  quillo_core::util::LineReader out(pool.out.get());
  auto ask = [&](const std::string& tool) {
    quillo_core::util::write_within(pool.in.get(), tool + "\n", std::chrono::seconds(10));
    return json::parse(out.next().value_or("null"));
  };

  const auto prepared = json::parse(out.next().value_or("null"));
  EXPECT_EQ(prepared, (json{{"tools", {"noisy_go", "quiet_go", "stray_go"}}, {"skipped", json::array()}}));
  EXPECT_EQ(ask("quiet_go"), (json{{"result", "quiet went"}}));
  EXPECT_EQ(ask("stray_go"), (json{{"error", "stray throw"}}));
  // What was printed is not held anywhere: the loader and its process stay small.
  const auto tree = quillo_test::process_tree(pool.child.pid());
  const std::size_t held = std::accumulate(tree.begin(), tree.end(), std::size_t{0},
                                           [](std::size_t sum, pid_t pid) { return sum + quillo_test::resident_bytes(pid); });
  EXPECT_LT(held, 192u << 20) << tree.size() << " processes";
  pool.in.reset();
  logging.join();
  pool.child.wait();

  // The quiet one's lines came after the noisy one's 200 MiB, whose log stopped at 1 MiB.
  EXPECT_NE(log.find("quillo: extension quiet: quiet loaded\n"), std::string::npos);
  EXPECT_NE(log.find("quillo: extension quiet: quiet called\n"), std::string::npos);
  EXPECT_NE(log.find("quillo: extension noisy: its output beyond 1 MiB is not logged\n"), std::string::npos);
  EXPECT_LT(log.size(), 2u << 20);
  // The worker the stray throw ended is logged with it.
  EXPECT_NE(log.find("quillo: extension stray ended: stray throw\n"), std::string::npos) << log.substr(log.size() - 2000);
}

class ExtensionRunnerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { quillo_app::runtime_locations::RESOURCE_DIR.set(kStaged); }
  ExtensionRunnerTest() {
    env_.set("QUILLO_CONFIG_DIR", config_.path().string());
    for (const char* name : {"QUILLO_BUN_BIN", "QUILLO_SIDECAR_MAIN"}) env_.unset(name);
  }

  quillo_core::util::ScopedEnv env_;
  quillo_test::TempDir config_;
};

TEST_F(ExtensionRunnerTest, TellsHowEachExtensionStandsAndStartsAgainOnceItEnded) {
  quillo_test::install_word_count(config_);
  const json list = listed({"word-count"});
  quillo_app::ExtensionRunner runner;
  auto loaded = [&] {
    const auto loads = runner.loads();
    auto it = loads.find("word-count");
    return it != loads.end() && it->second.loaded && it->second.tools.size() == 4;
  };
  runner.sync(list);
  // Loading as soon as it is given, loaded with its tools once the runner says so.
  EXPECT_TRUE(runner.loads().at("word-count").loading);
  EXPECT_TRUE(quillo_test::eventually(loaded));

  // A runner that ended knows nothing any more, and the next reading of the catalog
  // starts another.
  const pid_t first = runner.pid();
  ASSERT_EQ(::kill(first, SIGKILL), 0);
  EXPECT_TRUE(quillo_test::eventually([&] { return runner.loads().empty(); }));
  runner.sync(list);
  EXPECT_TRUE(quillo_test::eventually([&] { return runner.pid() != 0 && runner.pid() != first; }));
  const pid_t second = runner.pid();
  EXPECT_TRUE(quillo_test::eventually(loaded));

  // Stopping ends it with its extensions' process, and its socket goes.
  const auto socket = quillo_app::extension_socket(config_.path());
  ASSERT_TRUE(socket);
  EXPECT_TRUE(fs::exists(*socket));
  const auto tree = quillo_test::process_tree(second);
  EXPECT_GE(tree.size(), 2u);
  runner.stop();
  EXPECT_EQ(runner.pid(), 0);
  for (pid_t pid : tree) EXPECT_TRUE(quillo_test::process_ends(pid)) << pid;
  EXPECT_FALSE(fs::exists(*socket));
}

// Asks the runner at the program's socket for the tools of `list`, as a prompt does.
json prepared(const fs::path& config, const json& list) {
  const auto socket = quillo_app::extension_socket(config);
  EXPECT_TRUE(socket);
  quillo_test::UnixClient client(*socket);
  if (!client.connected()) return "not connected";
  client.send(json{{"id", 1}, {"prepare", list}}.dump() + "\n");
  const auto line = client.line();
  if (!line) return "closed";
  const json answer = json::parse(*line);
  json tools = json::array();
  for (const auto& tool : answer["result"]["tools"]) tools.push_back(tool["name"]);
  return tools;
}

TEST_F(ExtensionRunnerTest, StaysReachableThroughReadingsAtOnceAndReplacementsAfterItsEnd) {
  quillo_test::install_word_count(config_);
  const json list = listed({"word-count"});
  const json tools = {"word-count_count", "word-count_fail", "word-count_flood", "word-count_fill"};
  quillo_app::ExtensionRunner runner;
  auto loaded = [&] {
    const auto loads = runner.loads();
    return loads.count("word-count") && loads.at("word-count").loaded;
  };
  runner.sync(list);
  // Each round kills the runner, and four readings of the catalog at once (prompts on
  // the pool, Settings' listing) find it ended.
  for (int round = 0; round < 6; ++round) {
    ASSERT_TRUE(quillo_test::eventually(loaded)) << round;
    ASSERT_EQ(::kill(runner.pid(), SIGKILL), 0);
    ASSERT_TRUE(quillo_test::eventually([&] { return runner.loads().empty(); })) << round;
    std::vector<std::thread> readings;
    for (int i = 0; i < 4; ++i) readings.emplace_back([&] { runner.sync(list); });
    for (auto& reading : readings) reading.join();
    runner.sync(list);
  }
  // The runner kept answers at the program's socket, and it is the only one.
  ASSERT_TRUE(quillo_test::eventually(loaded));
  EXPECT_EQ(prepared(config_.path(), list), tools);
  const pid_t kept = runner.pid();
  for (int i = 0; i < 3; ++i) runner.sync(list);
  EXPECT_EQ(prepared(config_.path(), list), tools);
  EXPECT_EQ(runner.pid(), kept);
  EXPECT_EQ(quillo_test::process_tree(::getpid()).size(), 1u + quillo_test::process_tree(kept).size());
}

TEST_F(ExtensionRunnerTest, AnAcceptedOrChangedExtensionReachesTheRunningRunnerAtOnce) {
  quillo_test::install_word_count(config_);
  quillo_app::ExtensionRunner runner;
  runner.sync(listed({"word-count"}));
  auto tools_of = [&](const std::string& id) {
    const auto loads = runner.loads();
    auto it = loads.find(id);
    return it != loads.end() && it->second.loaded ? it->second.tools : std::vector<std::string>{};
  };
  ASSERT_TRUE(quillo_test::eventually([&] { return tools_of("word-count").size() == 4; }));

  // Accepted while it runs: loaded without any prompt asking for it.
  quillo_test::install_extension(config_, "second",
                                 "export default (q) => q.registerTool({name: 'go', description: 'Go.',\n"
                                 "  parameters: {type: 'object', properties: {}}, execute: () => 'went'});\n");
  runner.sync(listed({"word-count", "second"}));
  EXPECT_TRUE(quillo_test::eventually([&] { return tools_of("second") == std::vector<std::string>{"second_go"}; }));

  // Changed: the first listing after the change says it is loading, and then how it
  // stands now.
  quillo_test::install_extension(config_, "word-count",
                                 "export default (q) => q.registerTool({name: 'only', description: 'Only.',\n"
                                 "  parameters: {type: 'object', properties: {}}, execute: () => 'only'});\n");
  runner.sync(listed({"word-count", "second"}));
  EXPECT_TRUE(runner.loads().at("word-count").loading);
  EXPECT_TRUE(quillo_test::eventually([&] { return tools_of("word-count") == std::vector<std::string>{"word-count_only"}; }));
}

TEST_F(ExtensionRunnerTest, PromptsAreServedWhileAnotherClientConnectsAndClosesAsFastAsItCan) {
  quillo_test::install_word_count(config_);
  const json list = listed({"word-count"});
  quillo_app::ExtensionRunner runner;
  runner.sync(list);
  ASSERT_TRUE(quillo_test::eventually([&] {
    const auto loads = runner.loads();
    return loads.count("word-count") && loads.at("word-count").loaded;
  }));
  const auto socket = quillo_app::extension_socket(config_.path());
  ASSERT_TRUE(socket);
  quillo_test::ScriptChurner churner(kStaged / "bun/bun",
                                     fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/agent_host/churn.ts", *socket);

  // Twenty prompts in a row, each through the agent host's client.
  quillo_core::util::ChildCommand command;
  command.program = kStaged / "bun/bun";
  command.args = {"run", (fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/agent_host/prepare_extensions.ts").string()};
  command.cwd = kStaged / "sidecar";
  command.added = {{"QUILLO_EXTENSION_SOCKET", socket->string()},
                   {"QUILLO_EXTENSIONS", list.dump()},
                   {"QUILLO_TEST_TIMES", "20"}};
  command.out = quillo_core::util::Stdio::Pipe;
  auto prompts = quillo_core::util::spawn_child(command);
  quillo_core::util::LineReader out(prompts.out.get());
  const json served = {{"tools", {"word-count_count", "word-count_fail", "word-count_flood", "word-count_fill"}},
                       {"skipped", json::array()}};
  int answers = 0;
  while (auto line = out.next()) {
    EXPECT_EQ(json::parse(*line), served) << answers;
    ++answers;
  }
  EXPECT_EQ(answers, 20);
  prompts.child.wait();
}

TEST_F(ExtensionRunnerTest, RunsWithoutTheProviderVariables) {
  for (const char* name : quillo_core::sidecar::kCredentialVariables) env_.set(name, "leaked");
  env_.set("QUILLO_KEPT", "kept");
  quillo_test::install_word_count(config_);
  quillo_app::ExtensionRunner runner;
  runner.sync(listed({"word-count"}));
  ASSERT_TRUE(quillo_test::eventually([&] { return runner.pid() != 0; }));
  std::ifstream in("/proc/" + std::to_string(runner.pid()) + "/environ", std::ios::binary);
  const std::string environ((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(environ.find("QUILLO_KEPT=kept"), std::string::npos);
  for (const char* name : quillo_core::sidecar::kCredentialVariables) {
    EXPECT_EQ(environ.find(std::string(name) + "="), std::string::npos) << name;
  }
}

}  // namespace
