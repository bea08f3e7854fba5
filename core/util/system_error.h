#pragma once
// The errors of failed system calls, in one place.
#include <cerrno>
#include <string>
#include <system_error>

namespace quillo_core::util {

// The error of the system call that just failed (errno).
inline std::error_code last_error() { return {errno, std::system_category()}; }

// The system's own text for the error number `code`.
inline std::string os_error(int code) { return std::generic_category().message(code); }

}  // namespace quillo_core::util
