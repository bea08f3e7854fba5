#pragma once
// A snapshot of environment variables. Code whose result depends on the environment
// takes one, so tests can hand it any environment without touching the process's own.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillo_core::util {

class EnvVars {
 public:
  EnvVars() = default;
  // The process's environment as it is now, with a test's ScopedEnv applied.
  static EnvVars current();

  // The variable's value as raw bytes (an empty value counts as set), or none.
  std::optional<std::string_view> get(std::string_view name) const;
  EnvVars& set(std::string name, std::string value);
  EnvVars& unset(std::string_view name);
  // Every variable, by name.
  const std::map<std::string, std::string, std::less<>>& all() const { return vars_; }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

// Test-only: changes that EnvVars::current() applies over the process's environment
// for the life of this object, so every reader (the configuration folder, the
// locators, the agent request) sees what a test sets without the test calling
// setenv. Process-wide; one at a time (a second one while the first lives is a
// programming error, std::logic_error). Ending it drops every change it made.
class ScopedEnv {
 public:
  ScopedEnv();
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  // From now on the variable reads as `value` (an empty value counts as set).
  ScopedEnv& set(const std::string& name, const std::string& value);
  // From now on the variable reads as not set.
  ScopedEnv& unset(const std::string& name);
};

// The home folder: HOME when it is set, valid UTF-8 and an absolute path; else none.
// (An empty or relative HOME would put files relative to the working folder.)
std::optional<std::filesystem::path> home_folder(const EnvVars& env);

}  // namespace quillo_core::util
