/*
 * Prints the float with to_chars and parses that text back with strtod.
 */
#include "core/util/float_text.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

namespace quillo_core::util {

double shortest_double(float value) {
  char text[64];
  // to_chars writes no terminator, so one byte is held back for the NUL strtod needs.
  auto [end, ec] = std::to_chars(text, text + sizeof text - 1, value);
  if (ec != std::errc()) return value;
  *end = '\0';
  return std::strtod(text, nullptr);
}

}  // namespace quillo_core::util
