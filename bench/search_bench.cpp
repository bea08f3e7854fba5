// Benchmark of the full-text index: build time, index memory, query latencies and
// the update of a 100 KB document, printed as a Markdown table.
//
//   bench_search_bench            a generated corpus: 10,000 Markdown documents of
//                                 about 50 MB with a Zipf vocabulary
//   bench_search_bench <folder>   the Markdown and HTML documents of that folder
//
// Everything runs on the calling thread. Memory is the heap the index holds, counted
// through the global allocation functions (usable sizes, so allocator rounding is
// included).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <new>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/cores.h"
#include "core/search/search.h"
#include "core/search/words.h"
#include "core/vault/vault.h"
#include "core/util/parallel.h"
#include "bench/heap_counter.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::search::SearchIndex;
using quillo_core::vault::DocId;
using quillo_core::vault::Document;
using quillo_core::vault::Vault;
using Clock = std::chrono::steady_clock;

// The settings of the generated corpus come first (kZipfExponent also shapes the update texts).
// The row label printed in run() spells out the vocabulary size and exponent as text, so it has to
// change along with them.
constexpr int kDocuments = 10000;
constexpr double kMeanDocBytes = 5000;
constexpr int kVocabulary = 100000;
constexpr double kZipfExponent = 1.0;
constexpr int kQueriesPerKind = 300;
constexpr std::size_t kLimit = 10;
constexpr std::size_t kUpdateBytes = 100 * 1024;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// CPU time of the whole process (every thread), in seconds: what the work itself
// took, without the waits of a busy machine.
double process_cpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Takes a copy so the caller's run order stays as it was. `v` must not be empty; of five values it
// returns the third smallest, of an even count the upper of the middle two.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Samples ranks 0..n-1 with probability proportional to 1 / (rank + 1)^s.
class Zipf {
 public:
  Zipf(std::size_t n, double s) : cdf_(n) {
    double sum = 0;
    // Each entry holds the running total up to its rank, and the division below turns totals into
    // cumulative shares. With n = 3 and s = 1 the totals 1, 1.5 and 1.83 become 0.55, 0.82 and 1.
    for (std::size_t i = 0; i < n; ++i) cdf_[i] = sum += 1.0 / std::pow(static_cast<double>(i + 1), s);
    for (double& c : cdf_) c /= sum;
  }
  std::size_t operator()(std::mt19937_64& rng) const {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // The first entry not below `u` is the rank: with the shares 0.55, 0.82 and 1, a draw of 0.6
    // gives rank 1. The search is binary because this runs for every generated word. The min keeps
    // the index in range should no entry reach `u`.
    return std::min<std::size_t>(std::lower_bound(cdf_.begin(), cdf_.end(), u) - cdf_.begin(), cdf_.size() - 1);
  }

 private:
  std::vector<double> cdf_;
};

// Text from a ranked word list: Markdown paragraphs of sentences, some headings and
// list items.
class Writer {
 public:
  // Keeps a reference to `words`, so the list must outlive the writer, and it must not be empty.
  // The order of the list is the frequency order: words[0] is drawn most often.
  Writer(const std::vector<std::string>& words, std::uint64_t seed)
      : words_(words), zipf_(words.size(), kZipfExponent), rng_(seed) {}

  std::string word() { return words_[zipf_(rng_)]; }
  std::string capitalised() {
    std::string w = word();
    // Only an ASCII first letter is raised; a word that starts with an accented letter begins with
    // a multi-byte sequence and stays as it is.
    if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return w;
  }
  std::string words(int n) {
    std::string out = capitalised();
    for (int i = 1; i < n; ++i) out += ' ' + word();
    return out;
  }
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Adds whole blocks until the size is reached, so the result runs past `bytes` by up to one
  // block. About three documents in ten get front matter, whose bytes count towards the size.
  std::string document(std::size_t bytes) {
    std::string out;
    if (between(0, 9) < 3) {
      out += "---\ntitle: " + words(between(2, 5)) + "\ntags: [" + word() + ", " + word() +
             "]\ndate: 2024-05-" + std::to_string(between(10, 28)) + "\n---\n\n";
    }
    out += "# " + words(between(2, 7)) + "\n\n";
    while (out.size() < bytes) {
      // Of twenty equally likely values one gives a subheading, one a list and the other eighteen
      // a paragraph.
      int kind = between(0, 19);
      if (kind == 0) {
        out += "## " + words(between(2, 6)) + "\n\n";
      } else if (kind == 1) {
        for (int i = between(2, 5); i > 0; --i) out += "- " + words(between(3, 9)) + "\n";
        out += "\n";
      } else {
        for (int i = between(3, 8); i > 0; --i) {
          out += words(between(5, 20));
          out += between(0, 4) == 0 ? "? " : ". ";
        }
        // Each sentence ends in a space; the last one is turned into the line's end, and the
        // newline after it makes the blank line that closes the paragraph.
        out.back() = '\n';
        out += "\n";
      }
    }
    return out;
  }

  // Corpus draws the document sizes from this same generator, so sizes and text come from one
  // seeded sequence.
  std::mt19937_64& rng() { return rng_; }

 private:
  const std::vector<std::string>& words_;
  Zipf zipf_;
  std::mt19937_64 rng_;
};

std::vector<std::string> make_vocabulary(std::mt19937_64& rng) {
  static const char* accented[] = {"\xC3\xA9", "\xC3\xB6", "\xC3\xA5", "\xC3\xBC", "\xC3\xA7"};
  std::set<std::string> seen;
  std::vector<std::string> out;
  // The weight at position i is the chance of a word of i letters. Position 0 has weight 0, so
  // lengths run from 1 to 14, with 4 and 5 the most frequent.
  std::discrete_distribution<int> length({0, 1, 4, 8, 10, 10, 9, 8, 7, 5, 4, 3, 2, 1, 1});
  while (out.size() < static_cast<std::size_t>(kVocabulary)) {
    int n = std::max(1, length(rng));
    std::string w;
    for (int i = 0; i < n; ++i) {
      if (rng() % 60 == 0) {
        // About one letter in sixty is accented and takes two bytes, so a word can be longer in
        // bytes than in letters.
        w += accented[rng() % 5];
      } else {
        w += static_cast<char>('a' + rng() % 26);
      }
    }
    // Repeats are dropped, which keeps each rank a distinct word; short words soon run out, and
    // the loop goes on until the full count is there. The order of drawing becomes the rank, so
    // length and frequency are unrelated.
    if (seen.insert(w).second) out.push_back(w);
  }
  return out;
}

// A fresh folder with the generated corpus, removed at the end.
class Corpus {
 public:
  Corpus() {
    char tmpl[] = "/tmp/quillo-search-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("cannot make a temporary folder");
    root_ = tmpl;
    std::mt19937_64 rng(20240501);
    std::vector<std::string> vocabulary = make_vocabulary(rng);
    Writer writer(vocabulary, 7);
    // The mean of a log-normal is exp(mu + sigma² / 2). With sigma 0.8 the second term is 0.32, so
    // subtracting it here puts the mean at kMeanDocBytes; a new sigma needs a new offset. The
    // clamp below then shifts the mean a little.
    std::lognormal_distribution<double> size(std::log(kMeanDocBytes) - 0.32, 0.8);
    for (int i = 0; i < kDocuments; ++i) {
      auto bytes = static_cast<std::size_t>(std::clamp(size(writer.rng()), 300.0, 80000.0));
      char name[64];
      // Spreads the documents over 100 folders: number 1234 becomes f34/doc-01234.md.
      std::snprintf(name, sizeof name, "f%02d/doc-%05d.md", i % 100, i);
      fs::path path = root_ / name;
      fs::create_directories(path.parent_path());
      std::ofstream(path, std::ios::binary) << writer.document(bytes);
    }
  }
  ~Corpus() {
    std::error_code ec;
    // The error code form is used because a destructor must not throw; a failed removal is
    // ignored.
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

struct Latency {
  double p50, p90, p99;  // microseconds
};

// Times run(0) to run(n - 1) one by one; `n` must be at least 1. The first 20 indexes run once
// more beforehand, untimed, so side effects of `run` happen more than n times.
template <class F>
Latency measure(std::size_t n, F&& run) {
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 20); ++i) run(i);  // warm up
  std::vector<double> us;
  us.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto t = Clock::now();
    run(i);
    us.push_back(seconds_since(t) * 1e6);
  }
  std::sort(us.begin(), us.end());
  // Picks a measured value without interpolation: of 300 samples p50, p90 and p99 are those at
  // sorted positions 150, 270 and 297.
  auto at = [&](double q) { return us[std::min(us.size() - 1, static_cast<std::size_t>(q * static_cast<double>(us.size())))]; };
  return {at(0.5), at(0.9), at(0.99)};
}

std::string fmt(const char* f, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

std::string latency_text(const Latency& l) {
  return fmt("%.1f", l.p50) + " / " + fmt("%.1f", l.p90) + " / " + fmt("%.1f", l.p99) + " µs";
}

// Works in a fixed order: gather words and phrases, build the index, run the queries, and only
// then the updates, which change the index the queries are measured on. It writes nothing into
// `folder` itself.
int run(const fs::path& folder, bool generated) {
  Vault vault = Vault::open(folder);
  // One pass over the documents, one at a time: the text size, the ids, the words
  // ranked by frequency, and phrases as they stand in the documents.
  std::size_t text_bytes = 0;
  std::vector<DocId> ids;
  std::unordered_map<std::string, std::uint64_t> counts;
  std::vector<std::string> phrases;
  std::mt19937_64 rng(99);
  for (const auto& meta : vault.list()) {
    std::optional<Document> d;
    try {
      d = vault.read(meta.id);
    } catch (const std::exception&) {
      continue;  // left out of the index as well
    }
    text_bytes += d->raw.size();
    ids.push_back(d->id);
    auto words = quillo_core::search::words_of(d->raw);
    for (const auto& w : words) ++counts[w.text];
    // Collects up to four times the phrases needed, at most one per document and from about one
    // document in eight, so that the shuffle and cut further down draw on many documents.
    if (phrases.size() < kQueriesPerKind * 4 && words.size() > 3 && rng() % 8 == 0) {
      std::size_t len = 2 + rng() % 2;
      // More than three words and a length of at most three keep this modulus above zero and i +
      // len inside the list.
      std::size_t i = rng() % (words.size() - len);
      // Takes the words only when their positions span exactly the phrase's length: three words
      // from position 7 must end at 9. A gap in the positions would give a phrase that does not
      // stand in the text.
      if (words[i + len - 1].position == words[i].position + len - 1) {
        std::string p = "\"";
        for (std::size_t k = 0; k < len; ++k) p += (k ? " " : "") + words[i + k].text;
        phrases.push_back(p + "\"");
      }
    }
  }
  std::vector<std::pair<std::uint64_t, std::string>> by_count;
  for (auto& [w, c] : counts) by_count.emplace_back(c, w);
  // Equal counts are ordered by the word itself, since the hash map's order is arbitrary and the
  // seeded picks below depend on the rank.
  std::sort(by_count.begin(), by_count.end(), [](const auto& a, const auto& b) { return a.first > b.first || (a.first == b.first && a.second < b.second); });
  std::vector<std::string> ranked;
  for (auto& [c, w] : by_count) ranked.push_back(w);
  counts.clear();
  // The picks below need at least one word, and the update needs ids[0].
  if (ranked.empty() || ids.empty()) {
    std::fprintf(stderr, "no words to search for in %s\n", folder.c_str());
    return 1;
  }

  // Build: the median of five, the memory of the last, which stays. The vault's
  // own share (the listing, which reads every document once for its title and its
  // text) is timed on its own as well.
  constexpr int kRuns = 5;
  std::vector<double> build_wall, build_cpu, list_cpu;
  std::int64_t heap_before = 0, heap_after = 0;
  std::optional<SearchIndex> index;
  for (int i = 0; i < kRuns; ++i) {
    double c = process_cpu();
    // The listing is a temporary, freed before the clock is read again, so its release is counted
    // in this time and its memory is gone before the heap is read.
    benchmark::DoNotOptimize(vault.list_texts());
    list_cpu.push_back(process_cpu() - c);

    // The previous index has to go before the heap is read. Otherwise its memory would be in
    // heap_before and released by the emplace, and the difference would come out far too small.
    index.reset();
    heap_before = heap_counter::held();
    auto t = Clock::now();
    c = process_cpu();
    index.emplace(SearchIndex::build(vault));
    build_cpu.push_back(process_cpu() - c);
    build_wall.push_back(seconds_since(t));
    heap_after = heap_counter::held();
  }
  double index_bytes = static_cast<double>(heap_after - heap_before);
  // The index keeps the text, so its size is taken off: 50 MB of text and 110 MB of heap leave 60
  // MB, printed as 1.20× the text.
  double beyond = index_bytes - static_cast<double>(text_bytes);

  // Query words: ranks drawn log-uniformly, so each order of magnitude of
  // frequency is equally likely.
  auto pick = [&] {
    // r lies between 1 and the number of words, so the index starts at 0: a drawn exponent of 6.9
    // gives r = 992.3 and index 991. The min guards against rounding at the upper end.
    double r = std::exp(std::uniform_real_distribution<double>(0, std::log(static_cast<double>(ranked.size())))(rng));
    return ranked[std::min(ranked.size() - 1, static_cast<std::size_t>(r) - 1)];
  };
  std::vector<std::string> one, three, must_not, by_id;
  for (int i = 0; i < kQueriesPerKind; ++i) {
    one.push_back(pick());
    three.push_back(pick() + " " + pick() + " " + pick());
    must_not.push_back("+" + pick() + " -" + pick());
    const std::string& id = ids[rng() % ids.size()].str();
    // An id with a space or parenthesis is quoted so that the query reads it as one term; a
    // generated id such as f34/doc-01234.md stays bare.
    by_id.push_back(id.find_first_of(" \t\"()") == std::string::npos ? "id:" + id : "id:\"" + id + "\"");
  }
  std::shuffle(phrases.begin(), phrases.end(), rng);
  if (phrases.size() > kQueriesPerKind) phrases.resize(kQueriesPerKind);

  // Counts the warm-up searches too, so the printed total covers more than the timed queries.
  std::size_t hits_seen = 0;
  auto query_set = [&](const std::vector<std::string>& qs) {
    return measure(qs.size(), [&](std::size_t i) {
      auto hits = index->search(qs[i], kLimit);
      hits_seen += hits.size();
      benchmark::DoNotOptimize(hits);
    });
  };
  std::vector<std::pair<std::string, Latency>> queries;
  queries.emplace_back("one word", query_set(one));
  queries.emplace_back("one word, the most common (\"" + ranked[0] + "\")",
                       query_set(std::vector<std::string>(kQueriesPerKind, ranked[0])));
  queries.emplace_back("three alternatives", query_set(three));
  // Skipped without phrases, as measure() needs at least one run.
  if (!phrases.empty()) queries.emplace_back("phrase of 2-3 words", query_set(phrases));
  queries.emplace_back("+a -b", query_set(must_not));
  queries.emplace_back("id:", query_set(by_id));

  // Update: one id, alternately two 100 KB texts of the same vocabulary.
  std::vector<Document> versions;
  {
    Writer writer(ranked, 11);
    // Both texts carry the same id, so each update replaces the other text. The 20 warm-up runs
    // end on the second one, and the timed runs start with the first, so no update meets its own
    // text.
    for (int v = 0; v < 2; ++v) versions.push_back(quillo_core::vault::parse_document(ids[0], writer.document(kUpdateBytes)));
  }
  Latency update = measure(200, [&](std::size_t i) { index->update(versions[i % 2]); });

  std::printf("| measure | result | target |\n|---|---|---|\n");
  std::printf("| corpus | %s: %zu documents, %.1f MB of text, %zu distinct words | |\n",
              generated ? "generated (Zipf, s = 1.0, 100,000-word vocabulary)" : folder.c_str(), ids.size(),
              static_cast<double>(text_bytes) / 1e6, ranked.size());
  std::printf("| build: list, read and index (median of %d), wall / CPU | %.3f s / %.3f s | ≤ 1.0 s |\n", kRuns,
              median(build_wall), median(build_cpu));
  std::printf("| of which the vault's listing with every document's text, CPU | %.3f s | |\n", median(list_cpu));
  std::printf("| cores used | %u | |\n", quillo_core::util::usable_cores());
  std::printf("| index memory, stored text included | %.1f MB | |\n", index_bytes / 1e6);
  std::printf("| index memory beyond the stored text | %.1f MB = %.2f× the text | ≤ 1.5× |\n", beyond / 1e6,
              beyond / static_cast<double>(text_bytes));
  for (const auto& [name, l] : queries) {
    // The exact comparison leaves the row of the most common word without a target.
    const char* target = name == "one word" ? "p50 ≤ 100 µs" : name.starts_with("phrase") ? "p50 ≤ 1 ms" : "";
    std::printf("| query: %s, limit %zu (p50 / p90 / p99) | %s | %s |\n", name.c_str(), kLimit, latency_text(l).c_str(), target);
  }
  std::printf("| update of a 100 KB document (p50 / p90 / p99) | %s | p50 ≤ 2 ms |\n", latency_text(update).c_str());
  std::printf("\n%zu queries per kind; hits returned in all: %zu\n", static_cast<std::size_t>(kQueriesPerKind), hits_seen);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes before the argument count is looked at, because the checks below allow for the folder
  // alone.
  if (!bench_cores::take_threads_arg(argc, argv)) return 2;
  try {
    if (argc > 2) {
      std::fprintf(stderr, "usage: %s [--threads N] [folder]\n", argv[0]);
      return 2;
    }
    if (argc == 2) return run(argv[1], false);
    auto t = Clock::now();
    Corpus corpus;
    // Progress goes to stderr, which leaves only the table on stdout.
    std::fprintf(stderr, "generated the corpus in %.1f s\n", seconds_since(t));
    // `corpus` lives until run() has returned or thrown, and its destructor then removes the
    // folder.
    return run(corpus.root(), true);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
