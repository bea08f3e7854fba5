// libFuzzer target for the model catalog answers: the catalog script's output for
// Claude, and the coding agent's get_available_models answer line. A catalog read
// has no empty or repeated id.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/claude_catalog/claude_catalog.h"
#include "core/pi_rpc/pi_rpc.h"
#include "fuzz/fuzz_input.h"

namespace {

void check(const std::vector<quillo_core::pi_rpc::ModelInfo>& models) {
  std::set<std::string> ids;
  for (const auto& model : models) {
    if (model.id.empty() || !ids.insert(model.id).second) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace util = quillo_core::util;
  quillo_fuzz::Pick pick;
  if (!quillo_fuzz::pick(data, size, 2, pick)) return 0;
  if (pick.reader == 0) {
    auto models = quillo_core::claude_catalog::parse_catalog(pick.text);
    if (models) check(*models);
    return 0;
  }
  // As the catalog run reads the agent's answer line.
  util::json answer = util::json::parse(pick.text, nullptr, false);
  if (answer.is_discarded()) return 0;
  try {
    check(quillo_core::pi_rpc::parse_model_catalog(answer, "anthropic"));
  } catch (const quillo_core::sidecar::SidecarError&) {
  }
  return 0;
}
