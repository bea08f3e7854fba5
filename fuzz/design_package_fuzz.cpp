// libFuzzer target for the website's design package records: the package, one
// stylesheet and one asset. A record read and written again reads back the same.
#include <cstddef>
#include <cstdint>

#include "core/website_assets/design_package.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace assets = quillo_core::website_assets;
  quillo_fuzz::Pick pick;
  if (!quillo_fuzz::pick(data, size, 3, pick)) return 0;
  switch (pick.reader) {
    case 0:
      quillo_fuzz::round_trip(pick.text, assets::read_design_package, assets::write_design_package);
      break;
    case 1:
      quillo_fuzz::round_trip(pick.text, assets::read_stylesheet, assets::write_stylesheet);
      break;
    default:
      quillo_fuzz::round_trip(pick.text, assets::read_design_asset, assets::write_design_asset);
      break;
  }
  return 0;
}
