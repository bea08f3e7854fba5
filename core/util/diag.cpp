/*
 * Builds each line in full before writing it to standard error, without buffering between calls.
 */
#include "core/util/diag.h"

#include <unistd.h>

#include <cerrno>

#include <string>

namespace quillo_core::util {

void diag(std::string_view message) {
  std::string line;
  line.reserve(message.size() + 8);
  line.append("quillo: ").append(message);
  write_stderr_line(line);
}

void write_stderr_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line.append(text).push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  // A short write goes on from where it stopped; an error other than EINTR silently drops the
  // rest.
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
