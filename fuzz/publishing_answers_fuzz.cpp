// libFuzzer target for the delivery service's answers: the body read strictly as the
// transport reads it, then decoded as one of the delivery records (the bounds, then
// the record's reader), or read as an error answer. Decoding never throws: every
// refusal is the one error the decoder gives.
#include <cstddef>
#include <cstdint>

#include "core/publishing/article.h"
#include "core/publishing/binding.h"
#include "core/publishing/capabilities.h"
#include "core/publishing/decode.h"
#include "core/publishing/drafts.h"
#include "core/publishing/follow_up.h"
#include "core/publishing/previews.h"
#include "core/publishing/targets.h"
#include "core/publishing/transport.h"
#include "core/publishing/upload.h"
#include "core/util/strict_json.h"
#include "fuzz/fuzz_input.h"

namespace {

template <class Read>
void decoded(const quillo_core::util::json& answer, Read read) {
  auto record = quillo_core::publishing::decode(answer, read);
  if (!record && record.error.message != quillo_core::publishing::kInvalidOrOversizedResponse.message) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace publishing = quillo_core::publishing;
  namespace util = quillo_core::util;
  quillo_fuzz::Pick pick;
  if (!quillo_fuzz::pick(data, size, 11, pick)) return 0;
  util::json answer;
  try {
    answer = util::parse_strict_json(pick.text);
  } catch (const util::StrictJsonError&) {
    return 0;
  }
  switch (pick.reader) {
    case 0: decoded(answer, publishing::read_capabilities); break;
    case 1: decoded(answer, publishing::read_target); break;
    case 2: decoded(answer, publishing::read_asset_upload); break;
    case 3: decoded(answer, publishing::read_receipt); break;
    case 4: decoded(answer, publishing::read_revision); break;
    case 5: decoded(answer, publishing::read_draft); break;
    case 6: decoded(answer, publishing::read_preview_package); break;
    case 7: decoded(answer, publishing::read_review); break;
    case 8: decoded(answer, publishing::read_follow_up); break;
    case 9: decoded(answer, publishing::read_article); break;
    default: (void)publishing::service_error(answer); break;
  }
  return 0;
}
