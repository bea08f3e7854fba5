// The agent host's output reader, fed through a pipe by a stand-in host (a shell that
// writes a prepared file) into a temporary vault, with a sink that counts the stream events:
// 100,000 stream notifications, and one 16.8 MB line that imports a generated image
// (its base64 text at the largest size taken). The extra memory of the image line is
// the highest heap held while it is read and stored, beyond what was held before,
// against the line's length.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bench/heap_counter.h"
#include "core/images/images.h"
#include "core/rpc/dispatcher.h"
#include "core/search/search.h"
#include "core/sidecar/sidecar.h"
#include "core/util/base64.h"
#include "core/vault/vault.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::sidecar::Sidecar;

const std::string kMarker = R"({"jsonrpc":"2.0","method":"event.stream","params":{"session_id":"end","kind":"done","data":""}})";

fs::path temp_folder(const char* name) {
  std::string tmpl = (fs::temp_directory_path() / name).native();
  return fs::path(::mkdtemp(tmpl.data()));
}

// A PNG the image store takes: signature, header, one data chunk of filler and the
// end chunk, `total` bytes in all.
std::string large_png(std::size_t total) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  png += std::string("\0\0\0\x0dIHDR\0\0\x04\0\0\0\x04\0\x08\x06\0\0\0\0\0\0\0", 25);
  const std::size_t tail = 12;
  const std::size_t body = total - png.size() - 12 - tail;
  png += std::string{static_cast<char>(body >> 24), static_cast<char>(body >> 16), static_cast<char>(body >> 8),
                     static_cast<char>(body)};
  png += "IDAT";
  png.append(body, '\x5a');
  png += std::string(4, '\0');
  png += std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  return png;
}

// Runs one stand-in host over `lines` and waits for the marker's event; the number of
// stream events seen.
std::size_t serve(const fs::path& lines) {
  const fs::path vault_dir = temp_folder("quillo-host-bench-XXXXXX");
  auto vault = quillo_core::vault::Vault::open(vault_dir);
  auto index = quillo_core::search::SearchIndex::build(vault);
  auto [sender, receiver] = quillo_core::rpc::stream_channel();
  auto dispatcher = std::make_shared<quillo_core::rpc::Dispatcher>(
      quillo_core::documents::make_vault(std::move(vault), std::move(index)), sender);
  quillo_core::sidecar::SidecarConfig config;
  // The stand-in writes the lines, then reads its input until Quillo closes it.
  config.program = "/bin/sh";
  config.arguments = {"-c", "cat \"$0\" && exec cat >/dev/null", lines.string()};
  auto host = Sidecar::spawn(config, dispatcher, std::move(sender));
  std::size_t events = 0;
  while (auto event = receiver.receive()) {
    ++events;
    if (event->session_id == "end") break;
  }
  host->shutdown();
  fs::remove_all(vault_dir);
  return events;
}

void BM_StreamLines(benchmark::State& state) {
  const fs::path dir = temp_folder("quillo-host-lines-XXXXXX");
  const fs::path file = dir / "lines.jsonl";
  {
    std::ofstream out(file, std::ios::binary);
    for (int i = 0; i < 100'000; ++i) {
      out << R"({"jsonrpc":"2.0","method":"event.stream","params":{"session_id":"s1","kind":"text_delta","data":"word )"
          << i << "\"}}\n";
    }
    out << kMarker << "\n";
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(serve(file));
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(100'000.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  fs::remove_all(dir);
}
BENCHMARK(BM_StreamLines)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_GeneratedImageLine(benchmark::State& state) {
  const fs::path dir = temp_folder("quillo-host-image-XXXXXX");
  const fs::path file = dir / "image.jsonl";
  std::size_t line_bytes = 0;
  {
    const std::string png = large_png(quillo_core::images::kMaxImageBytes - 16);
    const std::string line = R"({"jsonrpc":"2.0","id":7,"method":"internal.import_generated_image","params":{"png_base64":")" +
                             quillo_core::util::base64_encode(png) + "\"}}";
    line_bytes = line.size();
    std::ofstream(file, std::ios::binary) << line << "\n" << kMarker << "\n";
  }
  double extra = 0;
  for (auto _ : state) {
    const auto before = heap_counter::held();
    heap_counter::reset_peak();
    benchmark::DoNotOptimize(serve(file));
    extra = std::max(extra, static_cast<double>(heap_counter::peak() - before));
  }
  state.counters["line_MB"] = static_cast<double>(line_bytes) / 1e6;
  state.counters["extra_memory_per_line"] = extra / static_cast<double>(line_bytes);
  fs::remove_all(dir);
}
BENCHMARK(BM_GeneratedImageLine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

// As in Quillo, a write to a host that has gone gives EPIPE rather than ending the
// program.
int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
