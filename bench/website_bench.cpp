// The website store as the website commands run it (a store opened per call, every
// file read whole, saves flushed to the disk), printed as a Markdown table:
//   - read of a typical page: 2 MiB original_html, a 2 MiB draft and an 8 MiB design
//     (images as base64 data URLs and style sheets), about 17 MiB of record;
//   - save of the next revision of that page, flushes included, and the span of its
//     draft's check and write, which the agent's tools wait for;
//   - list of 50 records of 1 MiB each, first of the process and again;
//   - read and save of a page whose record is close to the 64 MiB cap;
//   - how long a save of the typical page made through the command table holds the
//     main thread, run on it (as before) and on the worker pool in call order.
// Peak heap above the held baseline is shown beside each row.
//
//   bench_website_bench            in a temporary vault under $TMPDIR (or /tmp)
//   bench_website_bench <folder>   in a temporary vault under that folder (say, on
//                                  the disk the real vault lives on)
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/bridge/registry.h"
#include "app/commands/command_specs.h"
#include "core/documents/document_service.h"
#include "app/bridge/services.h"
#include "bench/heap_counter.h"
#include "bench/main_thread.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/record.h"
#include "core/website/store.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::website;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMiB = 1024 * 1024;

std::string filler(std::size_t bytes, std::mt19937& rng) {
  static constexpr char kWords[] = "abcdefghijklmnopqrstuvwxyz     <p>";
  std::string out(bytes, ' ');
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kWords - 2);
  for (char& c : out) c = kWords[pick(rng)];
  return out;
}

std::string page_id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// A page of `original` and `draft` bytes of HTML, `images` bytes of PNG images and
// `css` bytes of style sheets in its design.
WebsitePage make_page(const std::string& id, std::size_t original, std::size_t draft, std::size_t images,
                      std::size_t css, std::mt19937& rng) {
  WebsitePage p;
  p.id = id;
  p.url = "https://example.com/";
  p.title = "Example";
  p.doc_id = ".quillo/websites/" + id + ".html";
  p.original_html = filler(original, rng);
  p.source_hash = source_hash(p.original_html);
  p.draft_html = filler(draft, rng);
  for (int t = 0; t < 200; ++t) p.targets.push_back({"wt-" + std::to_string(t), "p", {0, 1, 2}, "text", "text"});
  if (images + css > 0) {
    quillo_core::website_assets::WebsiteDesignPackage design;
    design.captured_at = 1;
    std::size_t left = images;
    for (int n = 0; left > 0; ++n) {
      std::size_t size = std::min<std::size_t>(left, kMiB);
      std::string bytes = "\x89PNG\r\n\x1a\n" + filler(size - 8, rng);
      design.assets.push_back({"https://example.com/i" + std::to_string(n) + ".png", "image/png",
                               "data:image/png;base64," + quillo_core::util::base64_encode(bytes)});
      left -= size;
    }
    for (int n = 0; css > 0; ++n) {
      std::size_t size = std::min<std::size_t>(css, 12 * kMiB);
      design.stylesheets.push_back({"https://example.com/s" + std::to_string(n) + ".css", filler(size, rng)});
      css -= size;
    }
    p.design = std::move(design);
  }
  p.created_at = 1;
  p.updated_at = 1;
  return p;
}

template <class T>
T must(quillo_core::util::Outcome<T> o) {
  if (!o) throw std::runtime_error(o.error);
  return std::move(*o);
}

struct Timing {
  double p50_ms;
  double max_ms;
  double cpu_p50_ms;  // processor time of this process (user and system), less open to other load
  double peak_mib;    // heap above what was held before
};

double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

Timing measure(int rounds, const std::function<void()>& run) {
  std::vector<double> ms, cpu;
  std::int64_t peak = 0;
  for (int i = 0; i < rounds; ++i) {
    heap_counter::reset_peak();
    const std::int64_t base = heap_counter::held();
    auto start = Clock::now();
    const double cpu_start = cpu_ms();
    run();
    cpu.push_back(cpu_ms() - cpu_start);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    peak = std::max(peak, heap_counter::peak() - base);
  }
  std::sort(ms.begin(), ms.end());
  std::sort(cpu.begin(), cpu.end());
  return {ms[ms.size() / 2], ms.back(), cpu[cpu.size() / 2], static_cast<double>(peak) / kMiB};
}

void row(const char* what, const Timing& t, const char* target) {
  std::printf("| %s | %.0f ms | %.0f ms | %.0f ms | %.0f MiB | %s |\n", what, t.p50_ms, t.max_ms, t.cpu_p50_ms,
              t.peak_mib, target);
  std::fflush(stdout);
}

std::size_t record_size(const fs::path& vault, const std::string& id) {
  return fs::file_size(vault / ".quillo/website" / (id + ".json"));
}

// The main thread's share of one website_save call made through `table`, in ms.
double main_thread_ms(const quillo_app::CommandTable& table, quillo_app::WorkerPool& pool, std::string args) {
  bench_main_thread::Share share =
      bench_main_thread::measure(table, pool, quillo_app::Call{"website_save", std::move(args), false});
  if (!share.ok) throw std::runtime_error("website_save: " + share.error);
  return share.held_ms;
}

// website_save of the next revisions of the page `id` of the vault at `root`, each
// made as the page makes it, with the command on the main thread (`mode` Sync) or on
// the pool in call order (Ordered): p50 and max of the main thread's share, in ms.
std::pair<double, double> main_thread_share(const fs::path& root, const std::string& id, quillo_app::Mode mode,
                                            int rounds) {
  std::vector<quillo_app::CommandSpec> specs;
  for (auto& spec : quillo_app::command_specs()) {
    if (spec.name != "website_save") continue;
    spec.mode = mode;
    specs.push_back(std::move(spec));
  }
  quillo_app::Services services{nullptr, nullptr, nullptr};
  services.documents->install(quillo_core::documents::make_vault(quillo_core::vault::Vault::open(root), {}));
  const quillo_app::CommandTable table = quillo_app::make_command_table(std::move(specs), services);
  quillo_app::WorkerPool pool;
  std::vector<double> held;
  for (int i = 0; i < rounds; ++i) {
    WebsitePage page = must(must(WebsiteStore::open(root)).read(id));
    const std::uint64_t revision = page.draft_revision;
    page.draft_revision = revision + 1;
    page.draft_html[page.draft_revision % page.draft_html.size()] = 'y';
    std::string args = "{\"page\":" + quillo_core::util::record_text(write_page(page)) +
                       ",\"expectedRevision\":" + std::to_string(revision) + "}";
    held.push_back(main_thread_ms(table, pool, std::move(args)));
  }
  std::sort(held.begin(), held.end());
  return {held[held.size() / 2], held.back()};
}

}  // namespace

int main(int argc, char** argv) {
  const char* base = argc > 1 ? argv[1] : getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quillo-website-bench-XXXXXX";
  if (!mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path vault = tmpl;
  std::mt19937 rng(7);
  int status = 0;
  try {
    auto open = [&](const WriteSpan& span = {}) { return must(WebsiteStore::open(vault, span)); };
    // The next revision of `page`, one character of its draft changed, as the page is saved.
    auto save_next = [&](WebsitePage& page, const WriteSpan& span = {}) {
      WebsitePage next = page;
      next.draft_revision = page.draft_revision + 1;
      next.draft_html[next.draft_revision % next.draft_html.size()] = 'x';
      page = must(open(span).save(std::move(next), page.draft_revision));
    };

    std::printf("| operation | p50 | max | processor time p50 | peak heap | target |\n|---|---|---|---|---|---|\n");

    // A typical page.
    const std::string id = page_id(1);
    WebsitePage page = make_page(id, 2 * kMiB, 2 * kMiB, 6 * kMiB, 2 * kMiB, rng);
    page = must(open().save(page, std::nullopt));
    std::printf("| typical record on disk | %.1f MiB | | | | |\n",
                static_cast<double>(record_size(vault, id)) / kMiB);
    row("read, typical page", measure(11, [&] { must(open().read(id)); }), "p50 ≤ 200 ms");
    row("save of the next revision, typical page", measure(11, [&] { save_next(page); }), "p50 ≤ 400 ms");
    {
      // The span of such a save's draft check and write: in the program it holds the
      // vault lock, which the agent's tool calls wait for.
      std::vector<double> spans;
      const WriteSpan timed = [&](const std::function<void()>& span) {
        const auto start = Clock::now();
        span();
        spans.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      };
      for (int i = 0; i < 11; ++i) save_next(page, timed);
      std::sort(spans.begin(), spans.end());
      std::printf("| save of the next revision, typical page: its draft's check and write (the agent's tools wait) "
                  "| %.0f ms | %.0f ms | | | |\n",
                  spans[spans.size() / 2], spans.back());
      std::fflush(stdout);
    }
    for (auto [mode, where] : {std::pair{quillo_app::Mode::Sync, "on the main thread"},
                               std::pair{quillo_app::Mode::Ordered, "on the pool in call order"}}) {
      auto [p50, max] = main_thread_share(vault, id, mode, 11);
      std::printf("| save through the command table, %s: main thread held | %.0f ms | %.0f ms | | | ≤ 50 ms |\n",
                  where, p50, max);
      std::fflush(stdout);
    }

    // 50 records of 1 MiB in another vault folder.
    const fs::path list_vault = vault / "list";
    fs::create_directories(list_vault);
    for (int n = 0; n < 50; ++n) {
      (void)must(must(WebsiteStore::open(list_vault)).save(make_page(page_id(100 + n), 400 * 1024, 400 * 1024, 0, 200 * 1024, rng),
                                                          std::nullopt));
    }
    std::printf("| list records on disk | 50 × %.2f MiB | | | | |\n",
                static_cast<double>(record_size(list_vault, page_id(100))) / kMiB);
    // The listing remembers the summaries of files that changed at least two seconds
    // before it read them: the first listing of the process reads every record, the
    // next ones only what changed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    auto list = [&] { must(must(WebsiteStore::open(list_vault)).list()); };
    row("list of 50 records, first of the process", measure(1, list), "≤ 500 ms");
    row("list of 50 records, again", measure(3, list), "≤ 500 ms");

    // Close to the cap: 10 MiB original, 10 MiB draft, a 40 MiB design and warnings to
    // fill the record up to 64 MiB less a little room for the next revision's stamp.
    const std::string big_id = page_id(2);
    WebsitePage big = make_page(big_id, 10 * kMiB, 10 * kMiB, 8 * kMiB, 32 * kMiB, rng);
    std::size_t bytes = quillo_core::util::dump_length(write_page(big));
    big.warnings.push_back(filler(kRecordCap - bytes - 64, rng));
    big = must(open().save(big, std::nullopt));
    std::printf("| worst-case record on disk | %.1f MiB | | | | |\n",
                static_cast<double>(record_size(vault, big_id)) / kMiB);
    row("read, 64 MiB record", measure(3, [&] { must(open().read(big_id)); }), "");
    row("save of the next revision, 64 MiB record", measure(3, [&] { save_next(big); }), "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "website bench: %s\n", e.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(vault, ec);
  return status;
}
