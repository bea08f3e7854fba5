/*
 * Draws random bytes in blocks of 64 and maps them to characters, rejecting those that would
 * favour some characters.
 */
#include "core/util/random.h"

#include <openssl/rand.h>

namespace quillo_core::util {

std::optional<std::string> random_alnum(std::size_t length) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kCount = sizeof(kAlphabet) - 1;  // 62
  // 256 % 62 is 8, so the limit is 248 and each character gets exactly four byte values.
  constexpr unsigned kLimit = 256 - 256 % kCount;      // bytes at or above this are redrawn
  std::string out;
  out.reserve(length);
  unsigned char buf[64];
  while (out.size() < length) {
    if (RAND_bytes(buf, sizeof buf) != 1) return std::nullopt;
    for (unsigned char b : buf) {
      if (b >= kLimit) continue;
      out.push_back(kAlphabet[b % kCount]);
      if (out.size() == length) break;
    }
  }
  return out;
}

}  // namespace quillo_core::util
