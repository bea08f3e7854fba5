/*
 * Sorts the runtimes of one inventory into bundled, external and missing, and gives the result as
 * a line of text and as a JSON document. Both go through the same origin check, so for the same
 * inventory and resource folder they cannot disagree. The launch step takes the inventory once,
 * prints the line first, and only then tries to write the document, whose outcome it drops.
 * Environment and process facts come in as arguments; the overloads without them read the running
 * process.
 */
#include "app/lifecycle/launch_report.h"

#include <unistd.h>

#include <chrono>
#include <vector>

#include "core/config/config_dir.h"
#include "core/util/diag.h"
#include "core/util/file.h"
#include "core/util/utf8.h"

namespace quillo_app::runtime_locations {

namespace fs = std::filesystem;
using quillo_core::util::json;

namespace {

// A path's components as a path library compares them: repeated slashes and "."
// components (other than a leading one) and a trailing slash do not count.
std::vector<std::string> components(const Path& p) {
  // Works on the text alone and never touches the disk. "/a//./b/" gives "/", "a", "b", while
  // "./a" gives ".", "a". In "/./a" the dot starts at index 1, so it is not leading and is
  // dropped.
  const std::string& s = p.native();
  std::vector<std::string> parts;
  if (!s.empty() && s.front() == '/') parts.emplace_back("/");
  size_t start = 0;
  while (start < s.size()) {
    size_t slash = s.find('/', start);
    if (slash == std::string::npos) slash = s.size();
    std::string part = s.substr(start, slash - start);
    bool leading = start == 0;  // only a relative path's first "." counts
    if (!part.empty() && (part != "." || leading)) parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

// True when the folder's components are a prefix of the path's, so the folder itself counts as
// inside. Comparing whole components keeps "/opt/app2" out of "/opt/app", which a plain text
// prefix would let in.
bool inside(const Path& p, const Path& folder) {
  auto outer = components(folder);
  auto inner = components(p);
  // Also keeps the index below within the shorter list.
  if (outer.size() > inner.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    if (outer[i] != inner[i]) return false;
  }
  return true;
}

std::string text_of(std::string_view bytes) { return quillo_core::util::utf8_lossy(bytes); }

}  // namespace

std::string_view origin(const Entry& entry, const std::optional<Path>& resource_dir) {
  if (!entry.found()) return "missing";
  if (resource_dir && inside(*entry.path, *resource_dir)) return "bundled";
  return "external";
}

std::string summary(const Inventory& inventory, const std::optional<Path>& resource_dir) {
  std::string line = "quillo runtimes:";
  for (const Entry& entry : inventory) {
    line.append(" ").append(entry.name).append("=").append(origin(entry, resource_dir));
  }
  return line;
}

ReportFacts ReportFacts::current() {
  ReportFacts facts;
  std::error_code ec;
  // A failed read leaves the executable unset, and the report then holds null for it.
  Path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) facts.executable = exe.native();
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge number if cast to
  // unsigned.
  facts.written_at_unix = seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
  return facts;
}

json report(const Inventory& inventory, const std::optional<Path>& resource_dir, const ReportFacts& facts) {
  json runtimes = json::object();
  // Starts true only with a resource folder, and a single external or missing entry clears it for
  // good. An empty inventory leaves it as it started.
  bool self_contained = resource_dir.has_value();
  for (const Entry& entry : inventory) {
    std::string_view where = origin(entry, resource_dir);
    if (where != "bundled") self_contained = false;
    json item = {{"origin", std::string(where)}};
    // Each runtime carries either a path or an error, never both.
    if (entry.found()) {
      item["path"] = text_of(entry.path->native());
    } else {
      item["error"] = text_of(entry.error);
    }
    runtimes[entry.name] = std::move(item);
  }
  return json{
      {"app_version", QUILLO_VERSION},
      {"executable", facts.executable ? json(text_of(*facts.executable)) : json(nullptr)},
      {"note", kReportNote},
      {"resource_dir", resource_dir ? json(text_of(resource_dir->native())) : json(nullptr)},
      {"runtimes", std::move(runtimes)},
      {"self_contained", self_contained},
      {"written_at_unix", facts.written_at_unix},
  };
}

json report(const Inventory& inventory, const std::optional<Path>& resource_dir) {
  return report(inventory, resource_dir, ReportFacts::current());
}

quillo_core::util::Outcome<void> write_report(const Path& config_dir, const json& report) {
  using Result = quillo_core::util::Outcome<void>;
  using quillo_core::util::ErrorKind;
  std::error_code ec;
  // A folder that already exists is no error here, so later launches pass through.
  fs::create_directories(config_dir, ec);
  if (ec) return Result::fail({ErrorKind::System, ec.message()});
  quillo_core::util::AtomicWriteOptions options;
  // The process id keeps two instances launched together from writing to the same temporary file.
  options.temp_name = "runtime.json." + std::to_string(::getpid()) + ".tmp";
  options.mode = 0666;
  options.reuse_temp = true;
  auto written =
      quillo_core::util::atomic_write(config_dir / "runtime.json", quillo_core::util::dump(report, 2), options);
  if (!written) return Result::fail({ErrorKind::System, written.error.code.message()});
  return Result::ok();
}

void report_at_launch(const Environment& env, const ReportFacts& facts,
                      const std::function<void(std::string_view)>& print_line) {
  Inventory inv = inventory(env);
  // Printed before the folder is resolved, so the line appears even when no report can be written.
  print_line(summary(inv, env.resource_dir));
  auto config_dir = quillo_core::config::resolve_config_dir(env.vars);
  if (!config_dir) return;
  (void)write_report(*config_dir, report(inv, env.resource_dir, facts));
}

void report_at_launch() {
  report_at_launch(Environment::current(), ReportFacts::current(),
                   [](std::string_view line) { quillo_core::util::write_stderr_line(line); });
}

}  // namespace quillo_app::runtime_locations
