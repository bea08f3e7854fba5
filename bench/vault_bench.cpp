// The document commands end to end, through the command dispatcher as the page calls
// them, printed as a Markdown table:
//   - open_vault of a fresh application state (every step: listing, index build,
//     journal, state store, watcher) and the refresh of the folder already open
//     after another program changed one document; the same refresh in the core
//     alone (listing again, re-reading and re-indexing what changed);
//   - write_doc of a 100 KB document, index update and journal clear included, and
//     of a 1 MB one (a large note's save);
//   - search with a limit of 20;
//   - write_doc of a small document while an agent prompt starts its agent host: a
//     stand-in host (run by node) that reads nothing until it is let go, with a 1 MB
//     prompt that waits for it; the save is timed meanwhile.
//
//   bench_vault_bench            a generated vault: 10,000 Markdown documents, about
//                                50 MB, in a temporary folder removed at the end
//   bench_vault_bench <folder>   that folder as the vault; nothing is written into it
//                                beyond what open_vault creates (.quillo/journal and
//                                .quillo/state), so the write_doc row is left out
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/cores.h"
#include "bench/timing.h"
#include "app/agents/agent_processes.h"
#include "app/bridge/app_handle.h"
#include "app/bridge/registry.h"
#include "app/bridge/services.h"
#include "app/bridge/worker_pool.h"
#include "app/commands/command_specs.h"
#include "app/orvane/orvane_state.h"
#include "core/search/search.h"
#include "core/vault/vault.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using Clock = std::chrono::steady_clock;
using bench_timing::quantile;
using bench_timing::thread_cpu_ms;

constexpr int kDocuments = 10000;
constexpr std::size_t kMeanBytes = 5000;
constexpr std::size_t kWriteBytes = 100 * 1024;
constexpr std::size_t kLargeWriteBytes = 1000 * 1000;
constexpr int kLargeWrites = 40;
constexpr int kOpens = 5;
constexpr int kRefreshes = 50;
constexpr int kWrites = 200;
constexpr int kSearchRounds = 200;
constexpr int kHostStarts = 20;

// The running application, for commands that emit: events go nowhere, but the
// vault's change events are counted, so a refresh can wait for one as the page does.
class QuietApp final : public AppHandle {
 public:
  void emit(std::string_view name, std::string) override {
    if (name != "vault:changed") return;
    std::lock_guard lock(mutex_);
    ++changes_;
    arrived_.notify_all();
  }
  // Waits until the count of change events passes `seen`; the new count (or `seen`
  // after ten seconds).
  int wait_change(int seen) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::seconds(10), [&] { return changes_ > seen; });
    return changes_;
  }
  void request_exit(int) override {}
  void destroy_main_window() override {}
  bool has_main_window() const override { return true; }
  void post_main(std::function<void()>) override {}

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  int changes_ = 0;
};

// One set of services with the command table over it, called as the page calls.
class Dispatcher {
 public:
  Dispatcher()
      : app_(std::make_shared<QuietApp>()),
        services_{std::make_shared<orvane_auth::OrvaneState>(), app_, std::make_shared<AgentProcesses>()},
        table_(make_command_table(command_specs(), services_)) {}

  QuietApp& app() { return *app_; }

  // The reply's JSON text; throws with the error text when the command failed.
  // `args` is the argument object's text as the page sends it.
  std::string call(const std::string& name, std::string args) {
    std::promise<Reply> answer;
    table_.dispatch(Call{name, std::move(args), false}, [&](Reply r) { answer.set_value(std::move(r)); }, pool_);
    Reply reply = answer.get_future().get();
    if (!reply.ok()) throw std::runtime_error(name + ": " + reply.json_text);
    return reply.json_text;
  }
  std::string call(const std::string& name, const json& args) { return call(name, quillo_core::util::dump(args)); }

 private:
  std::shared_ptr<QuietApp> app_;
  Services services_;
  CommandTable table_;
  WorkerPool pool_{1, 1};
};

struct Row {
  std::string what;
  std::string target;
  std::vector<double> ms;   // wall-clock time
  std::vector<double> cpu;  // CPU time of the calling thread

  template <class F>
  void time(F&& f) {
    double cpu_start = thread_cpu_ms();
    auto start = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    cpu.push_back(thread_cpu_ms() - cpu_start);
  }
};

// Ranked words for the generated text: rank r is drawn with weight 1 / (r + 1).
class Words {
 public:
  explicit Words(std::mt19937& rng) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    std::map<std::string, bool> seen;
    while (words_.size() < 50000) {
      std::string w;
      for (int n = 2 + static_cast<int>(rng() % 9); n > 0; --n) w += letters[rng() % letters.size()];
      if (!seen.emplace(w, true).second) continue;
      words_.push_back(w);
      total_ += 1.0 / static_cast<double>(words_.size());
      cumulative_.push_back(total_);
    }
  }
  const std::string& draw(std::mt19937& rng) const {
    double u = std::uniform_real_distribution<double>(0, total_)(rng);
    auto at = std::lower_bound(cumulative_.begin(), cumulative_.end(), u) - cumulative_.begin();
    return words_[std::min<std::size_t>(static_cast<std::size_t>(at), words_.size() - 1)];
  }
  const std::string& rank(std::size_t r) const { return words_[r]; }

  // Markdown of about `bytes`: a heading, then paragraphs of sentences.
  std::string text(std::mt19937& rng, std::size_t bytes) const {
    std::string out = "# " + draw(rng) + " " + draw(rng) + "\n\n";
    while (out.size() < bytes) {
      for (int s = 0; s < 5; ++s) {
        for (int w = 8 + static_cast<int>(rng() % 10); w > 0; --w) out += draw(rng) + (w > 1 ? " " : ". ");
      }
      out += "\n\n";
    }
    return out;
  }

 private:
  std::vector<std::string> words_;
  std::vector<double> cumulative_;
  double total_ = 0;
};

fs::path generate_vault(const Words& words) {
  char pattern[] = "/tmp/quillo-vault-bench-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
  fs::path root = pattern;
  std::mt19937 rng(1104);
  std::lognormal_distribution<double> size(std::log(static_cast<double>(kMeanBytes)) - 0.3, 0.75);
  for (int i = 0; i < kDocuments; ++i) {
    fs::path path = root / ("topic-" + std::to_string(i % 50)) / ("note-" + std::to_string(i) + ".md");
    fs::create_directories(path.parent_path());
    std::string front = i % 4 == 0 ? "---\ntitle: note " + std::to_string(i) + "\ntags: [a, b]\n---\n" : "";
    auto bytes = static_cast<std::size_t>(std::clamp(size(rng), 200.0, 60000.0));
    std::ofstream(path, std::ios::binary) << front + words.text(rng, bytes);
  }
  return root;
}

// Query words of a folder that was not generated: the words of its first documents,
// the most frequent ones and some that occur once.
std::vector<std::string> words_of_folder(Dispatcher& d, const json& listing) {
  std::map<std::string, int> counts;
  for (std::size_t i = 0; i < listing.size() && i < 200; ++i) {
    json doc = json::parse(d.call("read_doc", {{"id", listing[i]["id"]}}));
    std::string word;
    for (char c : doc["raw"].get<std::string>() + " ") {
      if (std::isalnum(static_cast<unsigned char>(c))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (!word.empty()) {
        if (word.size() > 2) ++counts[word];
        word.clear();
      }
    }
  }
  std::vector<std::pair<int, std::string>> ranked;
  for (auto& [w, n] : counts) ranked.emplace_back(n, w);
  std::sort(ranked.rbegin(), ranked.rend());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < ranked.size() && out.size() < 10; i += 1 + ranked.size() / 10) out.push_back(ranked[i].second);
  return out;
}

void print(const std::string& title, const std::vector<Row>& rows) {
  std::printf("\n%s\n\n", title.c_str());
  std::printf("| measure | target (ms) | runs | p50 ms | p90 ms | max ms | CPU p50 ms |\n");
  std::printf("|---|---|---|---|---|---|---|\n");
  for (const auto& r : rows) {
    if (r.ms.empty()) {
      std::printf("| %s | %s | 0 | - | - | - | - |\n", r.what.c_str(), r.target.c_str());
      continue;
    }
    std::printf("| %s | %s | %zu | %.3f | %.3f | %.3f | %.3f |\n", r.what.c_str(), r.target.c_str(), r.ms.size(),
                quantile(r.ms, 0.5), quantile(r.ms, 0.9), *std::max_element(r.ms.begin(), r.ms.end()),
                quantile(r.cpu, 0.5));
  }
}

// A stand-in agent host: marks its start in the folder `DIR` ("started"), reads
// nothing until the file "go" is there (or 30 s passed), then ends each prompt at once
// and exits when its input ends.
constexpr const char* kHeldHost = R"(const fs = require('fs'); const path = require('path'); const dir = DIR;
fs.writeFileSync(path.join(dir, 'started'), '');
const deadline = Date.now() + 30000;
function serve() {
  let buffered = '';
  process.stdin.setEncoding('utf8');
  process.stdin.on('data', (chunk) => {
    buffered += chunk;
    let nl;
    while ((nl = buffered.indexOf('\n')) >= 0) {
      const message = JSON.parse(buffered.slice(0, nl));
      buffered = buffered.slice(nl + 1);
      if (message.method !== 'agent.prompt') continue;
      const params = { session_id: message.params.session_id, kind: 'done', data: '' };
      try {
        fs.writeSync(1, JSON.stringify({ jsonrpc: '2.0', method: 'event.stream', params }) + '\n');
      } catch (e) {}  // a host dropped before it answered
    }
  });
  process.stdin.on('end', () => process.exit(0));
}
(function wait() {
  if (fs.existsSync(path.join(dir, 'go')) || Date.now() > deadline) serve();
  else setTimeout(wait, 5);
})();
)";

// write_doc while an agent prompt starts its host (the stand-in above, in the test
// mode of the agent prompt, through a bun stand-in that runs node). Each round opens
// the other of two small vaults, which drops the previous host, so every prompt starts
// one. Sets the configuration folder and the agent variables of this process.
Row save_while_host_starts() {
  Row row{"write_doc of a small document while an agent host starts (its 1 MB prompt waiting for the host)",
          "<= 50", {}, {}};
  char pattern[] = "/tmp/quillo-host-start-bench-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
  const fs::path dir = pattern;
  for (const char* sub : {"vault-0", "vault-1", "config", "host/src"}) fs::create_directories(dir / sub);
  for (const char* vault : {"vault-0", "vault-1"}) std::ofstream(dir / vault / "a.md") << "# A\n";
  std::string script = kHeldHost;
  script.replace(script.find("DIR"), 3, json(dir.string()).dump());
  std::ofstream(dir / "host/src/main.cjs") << script;
  std::ofstream(dir / "bun") << "#!/bin/sh\n[ \"$1\" = run ] && shift\nexec node \"$@\"\n";
  ::chmod((dir / "bun").c_str(), 0755);
  ::setenv("QUILLO_CONFIG_DIR", (dir / "config").c_str(), 1);
  ::setenv("QUILLO_BUN_BIN", (dir / "bun").c_str(), 1);
  ::setenv("QUILLO_SIDECAR_MAIN", (dir / "host/src/main.cjs").c_str(), 1);
  ::setenv("QUILLO_AGENT_MODE", "bench", 1);

  const std::string prompt(1 << 20, 'x');
  {
    Dispatcher d;  // dropping it drops the last host, which then exits
    for (int i = 0; i < kHostStarts; ++i) {
      d.call("open_vault", {{"path", (dir / ("vault-" + std::to_string(i % 2))).string()}});
      fs::remove(dir / "started");
      fs::remove(dir / "go");
      std::string failure;
      std::thread sender([&] {
        try {
          d.call("agent_prompt", {{"session_id", "s" + std::to_string(i)}, {"prompt", prompt}, {"doc_id", "a.md"}});
        } catch (const std::exception& e) {
          failure = e.what();
        }
      });
      const auto limit = Clock::now() + std::chrono::seconds(20);
      while (!fs::exists(dir / "started") && Clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      const bool started = fs::exists(dir / "started");
      if (started) {
        std::string args = quillo_core::util::dump(json{{"id", "b.md"}, {"raw", "# B " + std::to_string(i) + "\n"}});
        row.time([&] { d.call("write_doc", std::move(args)); });
      }
      std::ofstream(dir / "go").close();
      sender.join();
      if (!started) throw std::runtime_error("the stand-in agent host did not start");
      if (!failure.empty()) throw std::runtime_error(failure);
    }
  }
  fs::remove_all(dir);
  return row;
}

// The Markdown and HTML files below `root` outside dot folders: their bytes, and
// their count in `files`.
std::uintmax_t folder_bytes(const fs::path& root, std::size_t& files) {
  std::uintmax_t bytes = 0;
  files = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    std::string name = it->path().filename().string();
    if (it->is_regular_file() && (name.ends_with(".md") || name.ends_with(".html"))) {
      bytes += it->file_size();
      ++files;
    }
  }
  return bytes;
}

int run(const std::optional<fs::path>& given) {
  std::mt19937 rng(7);
  Words words(rng);
  fs::path root = given ? *given : generate_vault(words);
  std::size_t files = 0;
  std::uintmax_t bytes = folder_bytes(root, files);

  Row open{"open_vault, new state (every step)", "<= 1500", {}, {}};
  Row open_search{"open_vault and a search right after it (the index whole)", "-", {}, {}};
  Row refresh{"open_vault, folder already open (refresh after the change event)", given ? "-" : "<= 20", {}, {}};
  Row core_refresh{"refresh after one outside change (core: the marked folder listed again + index)",
                   given ? "left out: would write into the folder" : "<= 20", {}, {}};
  Row core_refresh_all{"the same, every folder listed again (no watch)",
                       given ? "left out: would write into the folder" : "-", {}, {}};
  Row write{"write_doc 100 KB, index update included", given ? "left out: would write into the folder" : "p50 <= 5", {}, {}};
  Row write_large{"write_doc 1 MB, index update included", given ? "left out: would write into the folder" : "p50 <= 30",
                  {}, {}};
  Row search{"search, limit 20", "p50 <= 0.3", {}, {}};

  json listing;
  for (int i = 0; i < kOpens; ++i) {
    Dispatcher fresh;
    std::string reply;
    open.time([&] { reply = fresh.call("open_vault", {{"path", root.string()}}); });
    listing = json::parse(reply);
  }
  // The index is made behind the open's answer; the first search waits for it.
  for (int i = 0; i < kOpens; ++i) {
    Dispatcher fresh;
    open_search.time([&] {
      fresh.call("open_vault", {{"path", root.string()}});
      fresh.call("search", {{"query", "a"}, {"limit", 20}});
    });
  }

  // Another program changes one document; the refresh that follows.
  std::vector<std::string> edits;
  if (!given) {
    for (int i = 0; i < 2; ++i) edits.push_back(words.text(rng, kMeanBytes));
  }
  auto edit_outside = [&](int i) {
    std::ofstream(root / "topic-2/note-2.md", std::ios::binary) << edits[static_cast<std::size_t>(i) % edits.size()];
  };

  // As the page does: the refresh follows the change event of the outside edit.
  Dispatcher d;
  d.call("open_vault", {{"path", root.string()}});
  d.call("open_vault", {{"path", root.string()}});  // the first refresh lists every folder
  int events = 0;
  for (int i = 0; i < kRefreshes; ++i) {
    if (!given) {
      edit_outside(i);
      int now = d.app().wait_change(events);
      if (now == events) throw std::runtime_error("no change event for the outside edit");
      events = now;
    }
    refresh.time([&] { d.call("open_vault", {{"path", root.string()}}); });
  }

  if (!given) {
    quillo_core::vault::Vault vault = quillo_core::vault::Vault::open(root);
    std::vector<quillo_core::vault::ListedText> texts = vault.list_texts();
    auto index = quillo_core::search::SearchIndex::build(texts);
    // What the watch marks for the edit: the document's folder.
    const quillo_core::vault::FolderChanges marked{false, {"topic-2/"}};
    for (Row* row : {&core_refresh, &core_refresh_all}) {
      for (int i = 0; i < kRefreshes; ++i) {
        edit_outside(i);  // each time the other text than the file holds
        row->time([&] {
          quillo_core::vault::Refresh changes = vault.refresh(row == &core_refresh ? &marked : nullptr);
          index.apply(changes);
          if (changes.changed.size() != 1) throw std::runtime_error("the refresh missed the change");
          benchmark::DoNotOptimize(changes.listed);
        });
      }
    }
  }

  if (!given) {
    std::vector<std::string> texts;
    for (int i = 0; i < 8; ++i) texts.push_back(words.text(rng, kWriteBytes));
    for (int i = 0; i < kWrites; ++i) {
      // The page builds and serialises the arguments; that is not the command's time.
      std::string args = quillo_core::util::dump(json{{"id", "topic-1/note-1.md"}, {"raw", texts[i % texts.size()]}});
      write.time([&] { d.call("write_doc", std::move(args)); });
    }
    std::vector<std::string> large;
    for (int i = 0; i < 2; ++i) large.push_back(words.text(rng, kLargeWriteBytes));
    for (int i = 0; i < kLargeWrites; ++i) {
      std::string args = quillo_core::util::dump(json{{"id", "topic-1/large.md"}, {"raw", large[i % large.size()]}});
      write_large.time([&] { d.call("write_doc", std::move(args)); });
    }
  }

  std::vector<std::string> queries;
  if (given) {
    for (const auto& w : words_of_folder(d, listing)) queries.push_back(w);
    if (queries.size() >= 2) queries.push_back(queries[0] + " " + queries[1]);
  } else {
    for (std::size_t r : {0, 3, 50, 900, 20000, 45000}) queries.push_back(words.rank(r));
    queries.push_back(words.rank(5) + " " + words.rank(700));
    queries.push_back("\"" + words.rank(0) + " " + words.rank(1) + "\"");
    queries.push_back("+" + words.rank(10) + " -" + words.rank(2));
  }
  for (int round = 0; round < kSearchRounds; ++round) {
    for (const auto& q : queries) {
      std::string args = quillo_core::util::dump(json{{"query", q}, {"limit", 20}});
      search.time([&] { benchmark::DoNotOptimize(d.call("search", std::move(args))); });
    }
  }

  char title[256];
  std::snprintf(title, sizeof title, "Vault commands: %zu documents, %.1f MB%s", files,
                static_cast<double>(bytes) / 1e6, given ? " (given folder)" : " (generated)");
  print(title, {open, open_search, refresh, core_refresh, core_refresh_all, write, write_large, search});
  print("Saving while an agent host starts", {save_while_host_starts()});
  if (!given) fs::remove_all(root);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench_cores::take_threads_arg(argc, argv)) return 2;
  try {
    if (argc > 2) {
      std::fprintf(stderr, "usage: %s [--threads N] [vault folder]\n", argv[0]);
      return 2;
    }
    std::optional<fs::path> given;
    if (argc == 2) {
      if (!fs::is_directory(argv[1])) {
        std::fprintf(stderr, "not a folder: %s\n", argv[1]);
        return 2;
      }
      given = fs::path(argv[1]);
    }
    return run(given);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "vault bench failed: %s\n", e.what());
    return 1;
  }
}
