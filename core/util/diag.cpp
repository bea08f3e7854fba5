#include "core/util/diag.h"

#include <unistd.h>

#include <cerrno>

#include <string>

namespace quillo_core::util {

void diag(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 9);
  line.append("quillo: ").append(message).push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace quillo_core::util
