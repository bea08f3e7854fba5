#pragma once
// Diagnostics: one line on standard error, beginning "quillo: ". There is no log file.
#include <string_view>

namespace quillo_core::util {

// Writes "quillo: <message>\n" to standard error in one write, so lines from
// several threads never interleave. Never pass a secret.
void diag(std::string_view message);

// Writes `line` and a line end to standard error in one write, without the prefix
// (for the few lines with a prefix of their own, such as "quillo runtimes: ").
void write_stderr_line(std::string_view line);

}  // namespace quillo_core::util
