#include "core/config/config_dir.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "core/util/unicode.h"
#include "core/util/utf8.h"

namespace quillo_core::config {

namespace {

using Result = util::Outcome<std::filesystem::path>;

// Accepts an absolute path that has a parent folder (not the root), carries no white
// space at either end and has no ".." component.
bool isolated_folder(std::string_view value) {
  if (value.empty() || value.front() != '/') return false;
  if (util::trim_white_space(value).size() != value.size()) return false;

  bool has_parent = false;
  size_t start = 0;
  while (start <= value.size()) {
    size_t slash = value.find('/', start);
    if (slash == std::string_view::npos) slash = value.size();
    std::string_view part = value.substr(start, slash - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") has_parent = true;
    start = slash + 1;
  }
  return has_parent;
}

// The value quoted and escaped, as the error text shows it: ill-formed bytes as
// \xHH, control characters as \u{hex}.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  util::for_each_char(value, [&](char32_t c, std::string_view bytes) {
    char hex[16];
    if (c == U'\uFFFD' && bytes != "\xEF\xBF\xBD") {
      for (unsigned char b : bytes) {
        std::snprintf(hex, sizeof hex, "\\x%02X", b);
        out += hex;
      }
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == 0) {
      out += "\\0";
    } else if (util::is_control_char(c)) {
      std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(c));
      out += hex;
    } else {
      out += bytes;
    }
  });
  out += '"';
  return out;
}

}  // namespace

Result resolve_config_dir(const util::EnvVars& env) {
  if (auto value = env.get("QUILLO_CONFIG_DIR")) {
    if (!util::is_valid_utf8(*value)) return Result::fail(kConfigOverrideNotUtf8);
    if (!isolated_folder(*value)) return Result::fail(kConfigOverrideRefused);
    return Result::ok(std::filesystem::path(std::string(*value)));
  }
  auto home = env.get("HOME");
  if (!home) return Result::fail(kHomeMissing);
  if (!util::is_valid_utf8(*home)) return Result::fail("environment variable was not valid unicode: " + quoted(*home));
  // An empty or relative HOME would name a folder below the working folder.
  if (home->empty() || home->front() != '/') return Result::fail(kHomeNotAbsolute);
  return Result::ok(std::filesystem::path(std::string(*home)) / ".quillo");
}

Result resolve_config_dir() { return resolve_config_dir(util::EnvVars::current()); }

}  // namespace quillo_core::config
