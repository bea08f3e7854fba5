// How long a large call holds the window's main thread, in the real window: the shell,
// its script bridge and the command table of the program, with a page that makes
// write_doc and journal_doc calls of a 100 MB note and of a 100 MB document id as the
// front end makes them (through window.__QUILLO__.invoke), in a temporary vault.
//
// The main thread is timed between its waits: the main loop's poll function is wrapped,
// and each stretch from one poll's return to the next poll is one turn of the loop in
// which the window handles nothing else (input, drawing). So the figures hold every step
// taken there, the shell's and the web engine's alike: the posted argument body taken
// from the request, the call's message, the command table's dispatch, the answer and its
// crossing to the page. For each call, the longest stretch between its start and its
// answer is given as wall time and as the main thread's processor time (which the other
// load of a shared machine does not swell), with the main thread's whole busy time in
// the call and the call's time as the page saw it. Printed as a Markdown table, with the
// load average before and after.
//
//   bench_large_calls_window [rounds] [megabytes]   under a display (xvfb-run -a);
//                                                   5 rounds of 100 MB unless given
#include <gtk/gtk.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/bridge/registry.h"
#include "app/bridge/services.h"
#include "app/commands/command_specs.h"
#include "app/platform/shell.h"
#include "bench/timing.h"
#include "core/documents/document_service.h"

const quillo_app::assets::Table& quillo_bench_window_assets();

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The main loop's turns, timed from the poll function.
struct Turns {
  GPollFunc poll = nullptr;
  Clock::time_point woke = Clock::now();
  double woke_cpu = 0;
  // Since the last reset: the longest turn, its processor time, and all turns together.
  double longest_ms = 0, longest_cpu_ms = 0, busy_ms = 0, busy_cpu_ms = 0;

  void reset() { longest_ms = longest_cpu_ms = busy_ms = busy_cpu_ms = 0; }
};

Turns g_turns;

gint timed_poll(GPollFD* fds, guint count, gint timeout) {
  const double wall = ms_since(g_turns.woke), cpu = bench_timing::thread_cpu_ms() - g_turns.woke_cpu;
  g_turns.busy_ms += wall;
  g_turns.busy_cpu_ms += cpu;
  if (wall > g_turns.longest_ms) {
    g_turns.longest_ms = wall;
    g_turns.longest_cpu_ms = cpu;
  }
  gint ready = g_turns.poll(fds, count, timeout);
  g_turns.woke = Clock::now();
  g_turns.woke_cpu = bench_timing::thread_cpu_ms();
  return ready;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

struct Figures {
  std::vector<double> longest, longest_cpu, busy, call;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const long megabytes = argc > 2 ? std::atol(argv[2]) : 100;
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quillo-large-window-XXXXXX";
  if (rounds < 1 || megabytes < 1 || !mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "usage: bench_large_calls_window [rounds >= 1] [megabytes >= 1]\n");
    return 1;
  }
  const fs::path root = tmpl;
  int status = 0;
  try {
    fs::create_directories(root / "vault");
    Services services{nullptr, nullptr, nullptr};
    services.documents->install(quillo_core::documents::make_vault(quillo_core::vault::Vault::open(root / "vault"), {}));
    std::vector<CommandSpec> specs;
    for (auto& spec : command_specs()) {
      if (spec.name == "write_doc" || spec.name == "journal_doc") specs.push_back(std::move(spec));
    }
    CommandTable table = make_command_table(std::move(specs), services);

    platform::Shell* shell = nullptr;
    std::vector<std::string> order;
    std::map<std::string, Figures> figures;
    std::string failure;
    const std::string load_before = load_average();
    table.add({"bench_plan", Mode::Sync, [&](const Call&, Responder r) {
                 r(Reply::value(json{{"rounds", rounds}, {"bytes", megabytes * 1000 * 1000}}));
               }});
    table.add({"bench_begin", Mode::Sync, [&](const Call&, Responder r) {
                 r(Reply::null());
                 g_turns.reset();
               }});
    table.add({"bench_end", Mode::Sync, [&](const Call& c, Responder r) {
                 // The stretches up to the answer, not this call's own.
                 Turns seen = g_turns;
                 json a = json::parse(c.args);
                 const std::string what = a["what"];
                 const std::string detail = a["detail"];
                 if (!a["ok"].get<bool>() || (!detail.empty() && detail != "File name too long")) {
                   failure = what + ": " + detail;
                 }
                 if (!figures.count(what)) order.push_back(what);
                 Figures& f = figures[what];
                 f.longest.push_back(seen.longest_ms);
                 f.longest_cpu.push_back(seen.longest_cpu_ms);
                 f.busy.push_back(seen.busy_ms);
                 f.call.push_back(a["ms"].get<double>());
                 std::fprintf(stderr, "%s: longest turn %.1f ms (%.1f ms cpu), busy %.1f ms, call %.0f ms\n",
                              what.c_str(), seen.longest_ms, seen.longest_cpu_ms, seen.busy_ms, a["ms"].get<double>());
                 r(Reply::null());
               }});
    table.add({"bench_done", Mode::Sync, [&](const Call& c, Responder r) {
                 json a = json::parse(c.args);
                 if (failure.empty()) failure = a["failure"].get<std::string>();
                 r(Reply::null());
                 shell->post_main([&] { shell->quit(0); });
               }});

    platform::ShellOptions options;
    options.assets = &quillo_bench_window_assets();
    options.commands = &table;
    options.data_dir = (root / "data").string();
    options.cache_dir = (root / "cache").string();
    options.spell_checking = false;
    platform::Shell window(std::move(options));
    shell = &window;
    g_turns.poll = g_main_context_get_poll_func(nullptr);
    g_main_context_set_poll_func(nullptr, timed_poll);
    // A run that stalls ends rather than hangs.
    g_timeout_add_seconds(60 * 30, [](gpointer s) -> gboolean {
      static_cast<platform::Shell*>(s)->quit(3);
      return G_SOURCE_REMOVE;
    }, &window);
    if (int code = window.run(); code != 0) throw std::runtime_error("the window ended with " + std::to_string(code));
    if (!failure.empty()) throw std::runtime_error(failure);

    std::printf("Load average before: %s; after: %s\n\n", load_before.c_str(), load_average().c_str());
    std::printf("| call | longest main-thread turn, p50 (max) | its processor time, p50 (max) | "
                "main thread busy in the call, p50 | call in the page, p50 |\n|---|---|---|---|---|\n");
    for (const std::string& what : order) {
      const Figures& f = figures[what];
      std::printf("| %s | %.0f ms (%.0f ms) | %.0f ms (%.0f ms) | %.0f ms | %.0f ms |\n", what.c_str(),
                  bench_timing::quantile(f.longest, 0.5), bench_timing::quantile(f.longest, 1.0),
                  bench_timing::quantile(f.longest_cpu, 0.5), bench_timing::quantile(f.longest_cpu, 1.0),
                  bench_timing::quantile(f.busy, 0.5), bench_timing::quantile(f.call, 0.5));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_large_calls_window: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
