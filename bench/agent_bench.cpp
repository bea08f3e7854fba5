// The agent runtime through the command dispatcher, as the page calls it (the headless
// dispatcher of the tests over the real command table), printed as Markdown tables:
//
//   1. Saving during a slow agent-host start: an agent_prompt of a Claude profile (an
//      `anthropic` account) starts its agent host, here the stand-in
//      tests/fixtures/agent_host/held_host.cjs (node, through the bun stand-in), which
//      reads and answers nothing for its first 2 s. Meanwhile the calling ("main")
//      thread saves a small note with write_doc every 10 ms until the host's first
//      answer (its "done" event) comes. Each save's time, and whether it finished
//      before that answer. Twice: a small prompt (the command answers once its line is
//      in the pipe) and a 1 MiB prompt (more than the pipe holds: the command's write
//      waits for the host to read).
//   2. agent_prompt to its proposal: the real agent host staged under
//      <build>/lib/quillo with its Claude engine (an Anthropic API-key profile, the key
//      in the tests' in-memory secret store), against the fake provider program
//      (tests/fixtures/fake_provider) on 127.0.0.1, scripted to call propose_edit and
//      then to answer a text. From the agent_prompt call to: the command's answer, the
//      "tool_use" event of propose_edit, list_proposals showing the new proposal (called
//      at that event), and "done". Cold: the slot's host was dropped before, so the
//      prompt spawns one; warm: a second prompt on the running host.
//
// Run it inside the loopback-only network namespace; the second part refuses to run
// where another interface than loopback is up:
//   tests/support/netns_run build/bench/bench_agent_bench [--threads N] [--rounds N]
#include <signal.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/agents/runtime_locations.h"
#include "bench/cores.h"
#include "bench/timing.h"
#include "core/config/config.h"
#include "core/util/json.h"
#include "tests/support/agent_world.h"
#include "tests/support/fake_provider.h"
#include "tests/support/headless.h"
#include "tests/support/memory_secrets.h"
#include "tests/support/runtime_fakes.h"
#include "tests/support/staged.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench_timing::quantile;
using bench_timing::thread_cpu_ms;
using quillo_core::config::AuthMethod;
using quillo_core::util::json;
using quillo_test::Result;

constexpr const char* kDoc = "notes/a.md";
const fs::path kFixtures = fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures";
constexpr int kHoldMs = 2000;

double ms_since(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

struct Row {
  std::string what;
  std::vector<double> ms;
  std::string note;
  std::vector<double> cpu;  // CPU time of the calling thread, where measured
};

void print(const std::string& title, const std::vector<Row>& rows) {
  std::printf("\n%s\n\n| measure | runs | p50 ms | p90 ms | max ms | CPU p50 / max ms | |\n"
              "|---|---|---|---|---|---|---|\n",
              title.c_str());
  for (const auto& r : rows) {
    if (r.ms.empty()) {
      std::printf("| %s | 0 | - | - | - | - | %s |\n", r.what.c_str(), r.note.c_str());
      continue;
    }
    std::string cpu = "-";
    if (!r.cpu.empty()) {
      char text[64];
      std::snprintf(text, sizeof text, "%.2f / %.2f", quantile(r.cpu, 0.5), *std::max_element(r.cpu.begin(), r.cpu.end()));
      cpu = text;
    }
    std::printf("| %s | %zu | %.1f | %.1f | %.1f | %s | %s |\n", r.what.c_str(), r.ms.size(), quantile(r.ms, 0.5),
                quantile(r.ms, 0.9), *std::max_element(r.ms.begin(), r.ms.end()), cpu.c_str(), r.note.c_str());
  }
  std::fflush(stdout);
}

// A headless Quillo with its own configuration folder, home and vault (the tests'
// agent world), and the steps of the two measures.
class World : public quillo_test::AgentWorld {
 public:
  World() { open_vault_with(kDoc, "# A\n\nThe old line.\n"); }
  ~World() override { quillo_test::stop_agent_hosts(h_.agent_runtime()); }
  void TestBody() override {}

  // Waits until an "agent:stream" event of `session` whose kind is `kind` (and data
  // `data`, when given) was emitted, up to `limit`; whether it was.
  bool wait_stream(const std::string& session, std::string_view kind, std::string_view data, Clock::time_point limit) {
    for (;;) {
      auto events = h_.app().events("agent:stream");
      for (const auto& e : events) {
        if (e.payload.value("session_id", "") == session && e.payload.value("kind", "") == kind &&
            (data.empty() || e.payload.value("data", "") == data)) {
          return true;
        }
      }
      const auto left = limit - Clock::now();
      if (left <= Clock::duration::zero()) return false;
      h_.app().wait_for("agent:stream", events.size() + 1,
                        std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1));
    }
  }
  bool answered(const std::string& session) {
    for (const auto& e : h_.app().events("agent:stream")) {
      if (e.payload.value("session_id", "") == session && e.payload.value("kind", "") == "done") return true;
    }
    return false;
  }

  // ---- 1. Saving during a slow host start ------------------------------------------

  struct Prompted {
    Result answer;
    double ms = 0;             // from the call to the answer
    bool before_host = false;  // the command answered before the host's first answer
  };

  // One round: a host start held 2 s, saves meanwhile into `saves`; the prompt
  // command's time into `command`, the time to the host's first answer (seen between
  // two saves) into `host`. Counts the saves that finished before the host's
  // first answer, and the rounds whose command answered before it.
  void save_round(int round, std::size_t prompt_bytes, Row& saves, Row& command, Row& host, int& before_answer,
                  int& command_before_answer) {
    quillo_test::stop_agent_hosts(h_.agent_runtime());  // every round starts a host
    const fs::path held = config_ / "held-host";
    fs::remove_all(held);
    fs::create_directories(held);
    std::ofstream(held / "hold-ms") << kHoldMs;
    const std::string session = "save-" + std::to_string(prompt_bytes) + "-" + std::to_string(round);

    const auto start = Clock::now();
    auto prompted = std::async(std::launch::async, [&] {
      Prompted p{prompt(session, kDoc, std::string(prompt_bytes, 'x'), {{"profile_name", "claude"}}), ms_since(start),
                 false};
      p.before_host = !answered(session);
      return p;
    });
    const auto limit = start + std::chrono::seconds(20);
    while (!fs::exists(held / "started") && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!fs::exists(held / "started")) {
      std::ofstream(held / "go").close();
      throw std::runtime_error("the stand-in agent host did not start");
    }
    for (int i = 0; !answered(session) && Clock::now() < limit; ++i) {
      const std::string args = quillo_core::util::dump(
          json{{"id", "notes/b.md"}, {"raw", "# B\n\nround " + std::to_string(round) + ", save " + std::to_string(i) + "\n"}});
      const double cpu = thread_cpu_ms();
      const auto t = Clock::now();
      Result saved = h_.dispatch_text("write_doc", args);
      saves.ms.push_back(ms_since(t));
      saves.cpu.push_back(thread_cpu_ms() - cpu);
      if (!saved.ok()) throw std::runtime_error("write_doc: " + saved.error().dump());
      if (!answered(session)) ++before_answer;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (answered(session)) host.ms.push_back(ms_since(start));
    std::ofstream(held / "go").close();
    Prompted p = prompted.get();
    if (!p.answer.ok()) throw std::runtime_error("agent_prompt: " + p.answer.error().dump());
    if (!wait_stream(session, "done", "", limit)) throw std::runtime_error("the stand-in host never answered");
    command.ms.push_back(p.ms);
    command_before_answer += p.before_host;
  }

  std::vector<Row> saves_during_host_start(int rounds) {
    env_.set("QUILLO_BUN_BIN", (kFixtures / "resources/bun/bun").string())
        .set("QUILLO_SIDECAR_MAIN", (kFixtures / "agent_host/held_host.cjs").string());
    save_profiles({{"claude", "anthropic", "claude-sonnet-5", std::nullopt, AuthMethod::Oauth}}, "claude");
    std::vector<Row> rows;
    for (std::size_t bytes : {std::size_t{200}, std::size_t{1} << 20}) {
      const std::string prompt_kind = bytes > 1000 ? "1 MiB prompt" : "small prompt";
      Row saves{"write_doc of a small note during the host's 2 s start (" + prompt_kind + ")", {}, "", {}};
      Row command{"the agent_prompt command itself (" + prompt_kind + ")", {}, "", {}};
      Row host{"the host's first answer, from the agent_prompt call (" + prompt_kind + ")", {},
               "seen between two saves", {}};
      int before = 0;
      int command_before = 0;
      for (int round = 0; round < rounds; ++round) {
        save_round(round, bytes, saves, command, host, before, command_before);
      }
      saves.note = std::to_string(before) + " of " + std::to_string(saves.ms.size()) +
                   " finished before the host's first answer";
      command.note = std::to_string(command_before) + " of " + std::to_string(rounds) +
                     " answered before the host's first answer";
      rows.push_back(std::move(saves));
      rows.push_back(std::move(command));
      rows.push_back(std::move(host));
    }
    env_.unset("QUILLO_BUN_BIN").unset("QUILLO_SIDECAR_MAIN");
    quillo_test::stop_agent_hosts(h_.agent_runtime());
    return rows;
  }

  // ---- 2. agent_prompt to its proposal -----------------------------------------------

  struct Turn {
    double answered = 0;  // the command's answer
    double tool_use = 0;  // the "tool_use" event of propose_edit
    double listed = 0;    // list_proposals, called at that event, showing the proposal
    double done = 0;      // the "done" event
  };

  Turn proposal_turn(const std::string& session, std::size_t proposals_before) {
    Turn turn;
    const auto start = Clock::now();
    Result r = prompt(session, kDoc, "Edit it.", {{"profile_name", "claude-key"}});
    turn.answered = ms_since(start);
    if (!r.ok()) throw std::runtime_error("agent_prompt: " + r.error().dump());
    const auto limit = start + std::chrono::seconds(90);
    if (!wait_stream(session, "tool_use", "propose_edit", limit)) {
      throw std::runtime_error("no propose_edit call in " + session + ": " + stream_text(session));
    }
    turn.tool_use = ms_since(start);
    Result listed = h_.dispatch("list_proposals", {{"doc_id", kDoc}});
    if (!listed.ok() || listed.value().size() != proposals_before + 1) {
      throw std::runtime_error("the proposal of " + session + " is not listed: " + listed.reply.json_text);
    }
    turn.listed = ms_since(start);
    if (!wait_stream(session, "done", "", limit)) throw std::runtime_error(session + " did not end: " + stream_text(session));
    turn.done = ms_since(start);
    return turn;
  }
  std::string stream_text(const std::string& session) {
    json out = json::array();
    for (const auto& e : h_.app().events("agent:stream")) {
      if (e.payload.value("session_id", "") == session) out.push_back(e.payload);
    }
    return out.dump();
  }

  std::vector<Row> prompt_to_proposal(int rounds) {
    quillo_app::runtime_locations::RESOURCE_DIR.set(quillo_test::kStaged);
    json steps = json::array();
    for (int i = 0; i < 2 * rounds; ++i) {
      const std::string new_text = "The new line " + std::to_string(i) + ".";
      steps.push_back({{"tool", "mcp__quillo__propose_edit"},
                       {"input", {{"doc_id", kDoc}, {"old_text", "The old line."}, {"new_text", new_text}}}});
      steps.push_back({{"text", "Proposed."}});
    }
    quillo_test::FakeProvider fake(scratch_, {{"anthropic", steps}});
    quillo_test::claude_uses_fake(config_, fake.origin());
    save_profiles({{"claude-key", "anthropic", "claude-test", std::nullopt, AuthMethod::ApiKey}}, "claude-key");
    store_key("anthropic", "sk-ant-test");

    Row cold[4] = {{"cold: agent_prompt answered", {}, "", {}},
                   {"cold: tool_use of propose_edit", {}, "", {}},
                   {"cold: proposal listed", {}, "", {}},
                   {"cold: done", {}, "", {}}};
    Row warm[4] = {{"warm: agent_prompt answered", {}, "", {}},
                   {"warm: tool_use of propose_edit", {}, "", {}},
                   {"warm: proposal listed", {}, "", {}},
                   {"warm: done", {}, "", {}}};
    auto add = [](Row* rows, const Turn& t) {
      rows[0].ms.push_back(t.answered);
      rows[1].ms.push_back(t.tool_use);
      rows[2].ms.push_back(t.listed);
      rows[3].ms.push_back(t.done);
    };
    std::size_t proposals = 0;
    for (int round = 0; round < rounds; ++round) {
      quillo_test::stop_agent_hosts(h_.agent_runtime());
      add(cold, proposal_turn("cold-" + std::to_string(round), proposals++));
      add(warm, proposal_turn("warm-" + std::to_string(round), proposals++));
    }
    quillo_test::stop_agent_hosts(h_.agent_runtime());
    std::vector<Row> rows;
    for (Row* group : {cold, warm}) {
      for (int i = 0; i < 4; ++i) rows.push_back(std::move(group[i]));
    }
    return rows;
  }
};

// Whether this process sees no network interface but loopback (as inside netns_run).
bool loopback_only() {
  std::ifstream dev("/proc/self/net/dev");
  std::string line;
  int n = 0;
  while (std::getline(dev, line)) {
    if (++n <= 2) continue;  // the two heading lines
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != "lo") return false;
  }
  return n > 2;
}

int cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  return ::sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 0;
}

// Takes `--rounds N` out of the arguments; `fallback` without it, 0 when N is bad.
int take_rounds_arg(int& argc, char** argv, int fallback) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--rounds") continue;
    const int n = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
    for (int j = i; j + 2 <= argc; ++j) argv[j] = argv[j + 2];
    argc -= 2;
    return n > 0 ? n : 0;
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);  // as in Quillo: a write to a child that has gone gives EPIPE
  if (!bench_cores::take_threads_arg(argc, argv)) return 2;
  const int rounds = take_rounds_arg(argc, argv, 5);
  if (rounds == 0 || argc > 1) {
    std::fprintf(stderr, "usage: %s [--threads N] [--rounds N]\n", argv[0]);
    return 2;
  }
  quillo_test::install_memory_secrets();
  std::printf("Agent runtime bench: %d cores, %d rounds each\n", cores(), rounds);
  try {
    World world;
    print("Saving during a slow agent-host start (stand-in host, held 2 s; saves every 10 ms until its first answer)",
          world.saves_during_host_start(rounds));
    if (!loopback_only()) {
      std::printf("\nagent_prompt to its proposal: left out, run this inside tests/support/netns_run\n");
      return 0;
    }
    if (!fs::exists(quillo_test::kStaged / "sidecar/src/main.ts")) {
      std::printf("\nagent_prompt to its proposal: left out, no agent host staged in %s\n", quillo_test::kStaged.c_str());
      return 0;
    }
    print("agent_prompt to its proposal (real agent host, Claude engine, fake provider; ms from the call)",
          world.prompt_to_proposal(rounds));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "agent bench failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
