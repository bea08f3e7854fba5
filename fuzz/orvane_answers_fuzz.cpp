// libFuzzer target for the Orvane service's answers, read as the client reads each
// reply body: the connection, site and page lists, a remote page, the brand context,
// the site audit, the company workflow and provider policy, Brand Loom results and
// the token endpoint's answer. The first byte picks the reply.
#include <cstddef>
#include <cstdint>

#include "core/company/brand_loom_result.h"
#include "core/company/manifest.h"
#include "core/orvane/audit.h"
#include "core/orvane/brand_context.h"
#include "core/orvane/connection.h"
#include "core/orvane/sites.h"
#include "core/orvane/token.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace orvane = quillo_core::orvane;
  using quillo_fuzz::read_record;
  quillo_fuzz::Pick pick;
  if (!quillo_fuzz::pick(data, size, 10, pick)) return 0;
  switch (pick.reader) {
    case 0:
      read_record(pick.text, orvane::read_connection);
      break;
    case 1:
      read_record(pick.text, orvane::read_site_list);
      break;
    case 2:
      read_record(pick.text, orvane::read_page_list);
      break;
    case 3:
      read_record(pick.text, orvane::read_remote_page);
      break;
    case 4:
      read_record(pick.text, orvane::read_brand_context);
      break;
    case 5:
      read_record(pick.text, orvane::read_site_audit);
      break;
    case 6:
      read_record(pick.text, quillo_core::company::read_manifest);
      break;
    case 7:
      read_record(pick.text, quillo_core::company::read_policy_response);
      break;
    case 8:
      read_record(pick.text, quillo_core::company::read_result);
      break;
    default:
      read_record(pick.text, [](const quillo_core::util::RecordNode& node) {
        auto reply = orvane::read_token_response(node);
        (void)orvane::check_token_response(reply);
        return reply;
      });
      break;
  }
  return 0;
}
