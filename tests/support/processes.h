#pragma once
// Looking at processes a test started, through /proc.
#include <sys/types.h>

#include <fstream>
#include <string>

namespace quillo_test {

// Whether a process is gone: no entry, or a zombie waiting for its new parent.
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  auto close = text.rfind(')');
  return close != std::string::npos && text.substr(close + 2, 1) == "Z";
}

}  // namespace quillo_test
