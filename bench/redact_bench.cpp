// Scrubbing a key out of a provider's answer: a 1 MiB JSON body whose strings repeat a
// 200-byte key among other text, masked string by string and written back; and the
// same body as plain text, redacted in one pass.
#include <benchmark/benchmark.h>

#include <string>

#include "core/verify/verify.h"

namespace {

std::string make_key() {
  std::string key = "sk-";
  for (int i = 0; key.size() < 200; ++i) key += static_cast<char>('a' + (i * 7) % 26);
  return key;
}

// About 1 MiB of JSON: an array of objects whose messages hold the key.
std::string make_body(const std::string& key) {
  std::string body = R"({"error":{"type":"invalid_request_error","items":[)";
  for (int i = 0; body.size() < (1u << 20) - 600; ++i) {
    if (i > 0) body += ',';
    body += R"({"id":)" + std::to_string(i) + R"(,"message":"Incorrect API key provided: )" + key +
            R"(. You can find your API key in your account settings.","code":"invalid_api_key"})";
  }
  body += "]}}";
  return body;
}

void BM_ScrubJsonBody(benchmark::State& state) {
  const std::string key = make_key();
  const std::string body = make_body(key);
  for (auto _ : state) benchmark::DoNotOptimize(quillo_core::verify::scrub(body, key));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ScrubJsonBody)->Unit(benchmark::kMillisecond);

void BM_RedactText(benchmark::State& state) {
  const std::string key = make_key();
  const std::string body = make_body(key);
  for (auto _ : state) benchmark::DoNotOptimize(quillo_core::verify::redact(body, key));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_RedactText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
