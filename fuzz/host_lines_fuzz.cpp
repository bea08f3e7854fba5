// libFuzzer target for the reading of the agent host's output: the lines as the
// host's output reader takes them (UTF-8 required, no carriage return dropped), each
// read as one JSON-RPC message the way the dispatcher reads one. The lines handed
// out, joined by line feeds, must be the input up to where reading stopped.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/util/child_process.h"
#include "core/util/strict_json.h"
#include "core/util/utf8.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace util = quillo_core::util;
  const auto text = quillo_fuzz::as_text(data, size);
  auto fd = quillo_fuzz::memory_file(text);
  util::LineReader reader(fd.get(), {.strip_cr = false, .require_utf8 = true});
  std::size_t at = 0;
  try {
    while (auto line = reader.next()) {
      if (text.substr(at, line->size()) != *line) __builtin_trap();
      at += line->size() + 1;
      try {
        (void)util::parse_json_noting_repeats(*line);
      } catch (const util::StrictJsonError&) {
        // The dispatcher answers such a line with its parse error.
      }
    }
    if (at < size) __builtin_trap();  // the end came before the last line
  } catch (const std::runtime_error& e) {
    if (e.what() != std::string(util::kNotUtf8Text)) __builtin_trap();
  }
  return 0;
}
