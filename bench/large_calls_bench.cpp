// How long one call of a large text holds the main thread: write_doc and journal_doc
// of a 100 MB note, and write_doc and journal_doc with a 100 MB document id, each made
// through the real command table as the page sends it (the argument text dispatched
// whole, as the shell hands it over), with the commands where they run now (on the
// worker pool in call order) and, for comparison, on the main thread with their
// argument text read on the pool (as before). Printed as a Markdown table.
//
// The main thread's share (bench/main_thread.h) is given as wall time and as that
// thread's processor time, which the other load of a shared machine does not swell;
// beside it, how long the call took from its dispatch to its answer, which the calls
// made after it wait. The shell's own steps are not in it: taking the argument text out
// of the page's request, and making the envelope a page string and handing it to the
// web view.
//
//   bench_large_calls_bench [rounds]   in a temporary vault under $TMPDIR (or /tmp);
//                                      5 rounds of each call unless given
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/bridge/registry.h"
#include "app/bridge/services.h"
#include "app/commands/command_specs.h"
#include "bench/main_thread.h"
#include "bench/timing.h"
#include "core/documents/document_service.h"
#include "core/util/json.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::util::json;

constexpr std::size_t kMB = 1000 * 1000;
constexpr const char* kTooLong = R"({"ok":false,"e":"File name too long"})";

// About `bytes` of prose in lines of about 80 characters, a few of them not ASCII.
std::string note_text(std::size_t bytes, std::mt19937& rng) {
  static const char* const kWords[] = {"the", "quiet", "harbour", "lights", "were", "already", "on", "when",
                                       "we", "came", "back", "from", "été", "and", "the", "long", "road"};
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kWords) - 1);
  std::string out = "# A long note\n\n";
  out.reserve(bytes + 100);
  std::size_t line = 0;
  while (out.size() < bytes) {
    const char* word = kWords[pick(rng)];
    out += word;
    line += std::char_traits<char>::length(word) + 1;
    if (line > 80) {
      out += '\n';
      line = 0;
    } else {
      out += ' ';
    }
  }
  return out;
}

struct Case {
  const char* what;
  const char* command;
  std::string args;
  const char* refusal;  // the error envelope's start, or none when it succeeds
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const char* base = getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quillo-large-calls-XXXXXX";
  if (rounds < 1 || !mkdtemp(tmpl.data())) {
    std::fprintf(stderr, "usage: bench_large_calls_bench [rounds >= 1]\n");
    return 1;
  }
  const fs::path root = tmpl;
  int status = 0;
  try {
    std::mt19937 rng(11);
    const std::string note = note_text(100 * kMB, rng);
    const std::string long_id(100 * kMB, 'a');
    auto args = [](const json& value) { return quillo_core::util::dump(value); };
    const std::vector<Case> cases = {
        {"write_doc, 100 MB note", "write_doc", args({{"id", "note.md"}, {"raw", note}}), nullptr},
        {"journal_doc, 100 MB note", "journal_doc", args({{"id", "note.md"}, {"buffer", note}}), nullptr},
        {"write_doc, 100 MB id", "write_doc", args({{"id", long_id + ".md"}, {"raw", "x"}}), kTooLong},
        {"journal_doc, 100 MB id", "journal_doc", args({{"id", long_id + ".md"}, {"buffer", "x"}}), kTooLong},
    };
    std::printf("| call | where it runs | main thread held, p50 (max) | its processor time, p50 (max) | "
                "answered after, p50 |\n|---|---|---|---|---|\n");
    for (const Case& c : cases) {
      for (auto [mode, where] : {std::pair{quillo_app::Mode::Ordered, "on the pool in call order"},
                                 std::pair{quillo_app::Mode::Sync, "on the main thread"}}) {
        std::vector<quillo_app::CommandSpec> specs;
        for (auto& spec : quillo_app::command_specs()) {
          if (spec.name != c.command) continue;
          spec.mode = mode;
          specs.push_back(std::move(spec));
        }
        quillo_app::Services services{nullptr, nullptr, nullptr};
        services.documents->install(
            quillo_core::documents::make_vault(quillo_core::vault::Vault::open(root), {}));
        const quillo_app::CommandTable table = quillo_app::make_command_table(std::move(specs), services);
        quillo_app::WorkerPool pool;
        std::vector<double> wall, cpu, whole;
        for (int i = 0; i < rounds; ++i) {
          bench_main_thread::Share share =
              bench_main_thread::measure(table, pool, quillo_app::Call{c.command, c.args, false});
          if (share.ok != !c.refusal || (c.refusal && share.error != c.refusal)) {
            throw std::runtime_error(std::string(c.what) + ": " + (share.ok ? "answered" : share.error));
          }
          wall.push_back(share.held_ms);
          whole.push_back(share.call_ms);
          cpu.push_back(share.cpu_ms);
        }
        std::printf("| %s | %s | %.0f ms (%.0f ms) | %.0f ms (%.0f ms) | %.0f ms |\n", c.what, where,
                    bench_timing::quantile(wall, 0.5), bench_timing::quantile(wall, 1.0),
                    bench_timing::quantile(cpu, 0.5), bench_timing::quantile(cpu, 1.0),
                    bench_timing::quantile(whole, 0.5));
        std::fflush(stdout);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_large_calls_bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return status;
}
