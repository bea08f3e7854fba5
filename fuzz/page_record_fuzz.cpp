// libFuzzer target for the website's page records as the store reads them back: a
// page record and an interrupted structural save. A record read and written again
// reads back the same.
#include <cstddef>
#include <cstdint>

#include "core/website/page.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace website = quillo_core::website;
  quillo_fuzz::Pick pick;
  if (!quillo_fuzz::pick(data, size, 2, pick)) return 0;
  if (pick.reader == 0) {
    quillo_fuzz::round_trip(pick.text, website::read_page, website::write_page);
  } else {
    quillo_fuzz::round_trip(pick.text, website::read_pending, website::write_pending);
  }
  return 0;
}
