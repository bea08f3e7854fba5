#pragma once
// The launch report: once per launch, one line on standard error ("quillo runtimes:
// bun=bundled sidecar=external ...") and runtime.json in the configuration folder,
// for support and diagnosis. It holds paths and states only; nothing reads it back.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "app/agents/runtime_locations.h"
#include "core/util/json.h"
#include "core/util/outcome.h"

namespace quillo_app::runtime_locations {

inline constexpr const char* kReportNote = "Written at launch by Quillo. Runtime paths only -- no credentials.";

// "missing" for an error, "bundled" for a path inside the resource folder (compared
// component by component, nothing canonicalised), "external" otherwise.
std::string_view origin(const Entry& entry, const std::optional<Path>& resource_dir);

// "quillo runtimes: " and name=origin for each entry, joined by blanks.
std::string summary(const Inventory& inventory, const std::optional<Path>& resource_dir);

// What the report states about the running process.
struct ReportFacts {
  std::optional<std::string> executable;  // the running program's path as the system reports it
  std::uint64_t written_at_unix = 0;      // whole seconds since 1970 (0 before that)
  static ReportFacts current();
};

// The report as a JSON object (keys sorted). Paths and texts that are not valid UTF-8
// are converted with U+FFFD in place of each ill-formed sequence.
quillo_core::util::json report(const Inventory& inventory, const std::optional<Path>& resource_dir,
                               const ReportFacts& facts);
quillo_core::util::json report(const Inventory& inventory, const std::optional<Path>& resource_dir);

// Creates the configuration folder if needed and replaces runtime.json in it through
// the temporary file runtime.json.<pid>.tmp: pretty-printed with two-blank indentation,
// no line end after the final brace (created or truncated; left in place when the
// rename fails). Fails with the system's error.
quillo_core::util::Outcome<void> write_report(const Path& config_dir, const quillo_core::util::json& report);

// Start-up's runtime step: takes the inventory, prints the summary line, and, when
// the configuration folder resolves, writes runtime.json. Never fails and prints
// nothing else.
void report_at_launch();
// The same over a given environment; `print_line` receives the summary line.
void report_at_launch(const Environment& env, const ReportFacts& facts,
                      const std::function<void(std::string_view)>& print_line);

}  // namespace quillo_app::runtime_locations
