/*
 * Takes snapshots of the process's environment and lets one living ScopedEnv alter what they show.
 * ScopedEnv holds no data itself: its methods write to a single mutex-guarded overlay, which
 * EnvVars::current() lays over the real variables. A snapshot already taken does not change
 * afterwards.
 */
#include "core/util/env.h"

#include <unistd.h>

#include <mutex>
#include <stdexcept>

#include "core/util/utf8.h"

extern char** environ;

namespace quillo_core::util {

namespace {

// The changes of the living ScopedEnv: a value, or none for a variable unset.
struct Overlay {
  std::mutex mu;
  bool active = false;
  std::map<std::string, std::optional<std::string>, std::less<>> changes;
};

Overlay& overlay() {
  static Overlay instance;
  return instance;
}

}  // namespace

ScopedEnv::ScopedEnv() {
  Overlay& o = overlay();
  std::lock_guard lock(o.mu);
  if (o.active) throw std::logic_error("only one ScopedEnv at a time");
  o.active = true;
  o.changes.clear();
}

ScopedEnv::~ScopedEnv() {
  Overlay& o = overlay();
  std::lock_guard lock(o.mu);
  o.active = false;
  o.changes.clear();
}

ScopedEnv& ScopedEnv::set(const std::string& name, const std::string& value) {
  Overlay& o = overlay();
  std::lock_guard lock(o.mu);
  o.changes.insert_or_assign(name, value);
  return *this;
}

ScopedEnv& ScopedEnv::unset(const std::string& name) {
  Overlay& o = overlay();
  std::lock_guard lock(o.mu);
  // An empty optional is stored rather than the entry erased, because current() must learn that
  // the real variable is to be hidden.
  o.changes.insert_or_assign(name, std::nullopt);
  return *this;
}

EnvVars EnvVars::current() {
  EnvVars env;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view item(*entry);
    size_t eq = item.find('=');
    // Only the first "=" splits, so "A=b=c" gives A the value "b=c"; entries without a name are
    // skipped.
    if (eq == std::string_view::npos || eq == 0) continue;
    // The first definition wins, as with getenv.
    env.vars_.emplace(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
  }
  // Applied after the real variables, so the overlay wins over them.
  Overlay& o = overlay();
  std::lock_guard lock(o.mu);
  for (const auto& [name, value] : o.changes) {
    if (value) {
      env.set(name, *value);
    } else {
      env.unset(name);
    }
  }
  return env;
}

std::optional<std::string_view> EnvVars::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  // The view points into the map, so it holds only until this variable is changed or removed or
  // the EnvVars is gone.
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
