#pragma once
// An owned file descriptor, closed when dropped, and the one read of a descriptor.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <system_error>
#include <utility>

#include "core/util/outcome.h"

namespace quillo_core::util {

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }

  int get() const { return fd_; }
  // Gives up ownership: the caller closes the descriptor.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and reports the close error (a delayed write error can surface here).
  std::error_code close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 ? std::error_code{} : std::error_code(errno, std::system_category());
  }

 private:
  int fd_;
};

// Reads what `fd` gives next into the `size` bytes at `buffer`, reading again after an
// interruption (EINTR): the number of bytes read, 0 at the end, or the system error.
inline Outcome<std::size_t, std::error_code> read_some(int fd, char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) return Outcome<std::size_t, std::error_code>::ok(static_cast<std::size_t>(n));
    if (errno != EINTR) return Outcome<std::size_t, std::error_code>::fail(std::error_code(errno, std::system_category()));
  }
}

}  // namespace quillo_core::util
