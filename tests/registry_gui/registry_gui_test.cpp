// The registry's table in the real window: a test page calls all 83 commands through
// the script bridge and checks where each ran (sync and dialog commands on the main
// thread, async ones off it), then asks the application to exit through the run
// events: the first request is held by the guard, the second ends the loop, and the
// exit handler runs afterwards. The shell runs in a child process.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>

#include "app/bridge/registry.h"
#include "app/commands/command_specs.h"
#include "app/lifecycle/run_events.h"
#include "app/platform/shell.h"
#include "app/platform/shell_handle.h"
#include "tests/support/child_process.h"
#include "tests/support/headless.h"
#include "tests/support/page_checks.h"
#include "tests/support/temp_dir.h"

const quillo_app::assets::Table& quillo_registry_test_assets();

namespace {

using namespace quillo_app;
using platform::Shell;

using quillo_test::CountingAgents;

// Holds the first exit request, as the close guard does while the page saves.
struct HoldFirstExit : CloseGuard {
  bool intercept_exit(AppHandle&) override { return ++requests == 1; }
  int requests = 0;
};

// The child: args are a folder for the web view's data and the results file.
void window_main(const std::vector<std::string>& args) {
  const std::string& dir = args.at(0);
  quillo_test::ResultsFile results(args.at(1));

  auto agents = std::make_shared<CountingAgents>();
  HoldFirstExit guard;
  AgentRuntimeHandle runtime = new_agent_runtime();
  RunEvents run_events(runtime, *agents, guard);
  auto app = std::make_shared<platform::ShellHandle>(run_events);

  auto specs = command_specs();
  for (auto& spec : specs) {
    if (spec.mode == Mode::Main) {
      // As a native dialog does: starts on the main thread, answers from a later turn.
      spec.handler = [](Args&, const CommandContext& c, Responder r) {
        json answer = {{"name", c.name}, {"main", Shell::on_main_thread()}};
        c.app().post_main([r, answer] { r(Reply::value(answer)); });
      };
    } else {
      spec.handler = [](Args&, const CommandContext& c, Responder r) {
        r(Reply::value(json{{"name", c.name}, {"main", Shell::on_main_thread()}}));
      };
    }
  }
  CommandTable table = make_command_table(
      std::move(specs), Services{std::make_shared<orvane_auth::OrvaneState>(), app, agents, new_close_guard(), nullptr, runtime});
  table.add({"test_plan", Mode::Sync, [](const Call&, Responder r) {
               json plan = json::array();
               for (const auto& spec : command_specs()) {
                 plan.push_back({{"name", spec.name},
                                 {"args", quillo_test::sample_args(spec)},
                                 {"main", spec.mode != Mode::Async && spec.mode != Mode::Ordered}});
               }
               r(Reply::value(plan));
             }});
  table.add(results.report_command("test_report"));
  table.add({"test_exit", Mode::Sync, [&](const Call&, Responder r) {
               app->request_exit(0);
               r(Reply::null());
             }});

  platform::ShellOptions options;
  options.assets = &quillo_registry_test_assets();
  options.commands = &table;
  options.data_dir = dir + "/data";
  options.cache_dir = dir + "/cache";
  Shell shell(std::move(options));
  app->attach(shell);
  g_timeout_add_seconds(
      60,
      [](gpointer s) -> gboolean {
        static_cast<Shell*>(s)->quit(3);
        return G_SOURCE_REMOVE;
      },
      &shell);
  int code = shell.run();
  run_events.exited();
  results.line("EXIT requests=" + std::to_string(guard.requests) + " stops=" + std::to_string(agents->stops));
  results.close();
  _exit(code);
}

const quillo_test::ChildEntry kWindow("registry-window", window_main);

TEST(RegistryInWindow, CommandsRunWhereTheTableSaysAndExitGoesThroughRunEvents) {
  quillo_test::TempDir dir;
  std::string out_path = (dir / "results.txt").string();
  const int status = quillo_test::run_child("registry-window", {dir.path().string(), out_path});
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status;

  quillo_test::PageChecks checks;
  std::string exit_line;
  std::ifstream in(out_path);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("EXIT ", 0) == 0) {
      exit_line = line;
    } else {
      quillo_test::read_check_line(line, checks);
    }
  }
  for (const char* name : {"threads", "unknown", "exit-held"}) {
    ASSERT_TRUE(checks.count(name)) << name << " was not reported";
    EXPECT_TRUE(checks[name].first) << name << ": " << checks[name].second;
  }
  EXPECT_FALSE(checks.count("page")) << checks["page"].second;
  EXPECT_EQ(exit_line, "EXIT requests=2 stops=1");
}

}  // namespace
