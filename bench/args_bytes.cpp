// Reading a 32 MiB byte-array argument (a Word file sent as an array of numbers):
// time, and the peak of heap memory the reading adds beyond the call's text, as a
// multiple of the payload (target: at most 3).
#include <benchmark/benchmark.h>

#include <string>

#include "app/bridge/args.h"
#include "bench/heap_counter.h"

namespace {

using namespace quillo_app;

constexpr std::size_t kPayload = 32u * 1024 * 1024;

const std::string& call_text() {
  static const std::string text = [] {
    std::string t = R"({"mime":"application/vnd.openxmlformats-officedocument.wordprocessingml.document","bytes":[)";
    t.reserve(kPayload * 4 + 200);
    for (std::size_t i = 0; i < kPayload; ++i) {
      if (i) t += ',';
      t += std::to_string((i * 7919) % 256);
    }
    t += "]}";
    return t;
  }();
  return text;
}

void BM_ReadByteArrayArgument(benchmark::State& state) {
  const ArgSpec specs[] = {{"bytes", ArgType::Bytes}, {"mime", ArgType::Text}, {"expected_vault", ArgType::Text, true}};
  Call call{"import_word_asset", call_text(), false};
  double ratio = 0;
  for (auto _ : state) {
    long long before = heap_counter::held();
    heap_counter::reset_peak();
    Args args;
    auto error = read_args(call, specs, args);
    std::vector<unsigned char> bytes = args.take_bytes("bytes");
    ratio = static_cast<double>(heap_counter::peak() - before) / kPayload;
    if (error || bytes.size() != kPayload) state.SkipWithError("the array was not read");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["payload_MiB"] = static_cast<double>(kPayload) / (1024 * 1024);
  state.counters["text_MiB"] = static_cast<double>(call.args.size()) / (1024 * 1024);
  state.counters["peak_x_payload"] = ratio;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * call.args.size()));
}
BENCHMARK(BM_ReadByteArrayArgument)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
