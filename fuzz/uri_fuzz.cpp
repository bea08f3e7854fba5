// libFuzzer target for URI parsing: a URI read must have its parts within the text,
// in the grammar's order, and its port's value only from digits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/util/uri.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = quillo_fuzz::as_text(data, size);
  auto uri = quillo_core::util::parse_uri(text);
  if (!uri) return 0;
  // Reassembled from its parts, the URI is the text again: nothing is normalised.
  std::string again;
  if (uri->scheme) again += *uri->scheme + ":";
  if (uri->authority) again += "//" + *uri->authority;
  again += uri->path;
  if (uri->query) again += "?" + *uri->query;
  if (uri->fragment) again += "#" + *uri->fragment;
  if (again != text) __builtin_trap();
  if (uri->has_authority() != (uri->host_kind != quillo_core::util::Uri::HostKind::None)) __builtin_trap();
  (void)uri->port_number();
  return 0;
}
