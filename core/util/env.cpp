#include "core/util/env.h"

#include <unistd.h>

#include "core/util/utf8.h"

extern char** environ;

namespace quillo_core::util {

EnvVars EnvVars::current() {
  EnvVars env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    // The first definition wins, as with getenv.
    env.vars_.emplace(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
  }
  return env;
}

std::optional<std::string_view> EnvVars::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return std::string_view(it->second);
}

EnvVars& EnvVars::set(std::string name, std::string value) {
  vars_.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

EnvVars& EnvVars::unset(std::string_view name) {
  auto it = vars_.find(name);
  if (it != vars_.end()) vars_.erase(it);
  return *this;
}

std::optional<std::filesystem::path> home_folder(const EnvVars& env) {
  auto home = env.get("HOME");
  if (!home || home->empty() || home->front() != '/' || !is_valid_utf8(*home)) return std::nullopt;
  return std::filesystem::path(std::string(*home));
}

}  // namespace quillo_core::util
