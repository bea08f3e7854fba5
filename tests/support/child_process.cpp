/*
 * Starts the running test program a second time and passes it an entry name and arguments through
 * environment variables. The parent half builds the environment, spawns and waits. The child half
 * reads the variables back, looks the name up in the table filled by ChildEntry globals and ends
 * the process.
 */
#include "tests/support/child_process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

extern char** environ;

namespace quillo_test {

namespace {

constexpr std::string_view kEntryVar = "QUILLO_TEST_CHILD";
constexpr std::string_view kArgVar = "QUILLO_TEST_CHILD_ARG";  // followed by the argument's index

// A function-local static is built on first use, so ChildEntry globals in other source files can
// register whatever the order of static initialization.
std::map<std::string, ChildMain>& entries() {
  static std::map<std::string, ChildMain> table;
  return table;
}

// The prefix test also catches the argument variables, since kArgVar begins with kEntryVar.
bool is_child_variable(std::string_view entry) { return entry.substr(0, kEntryVar.size()) == kEntryVar; }

}  // namespace

ChildEntry::ChildEntry(const char* name, ChildMain main) { entries()[name] = main; }

int run_child(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (!is_child_variable(*e)) env.emplace_back(*e);
  }
  env.push_back(std::string(kEntryVar) + "=" + name);
  for (std::size_t i = 0; i < args.size(); ++i) {
    env.push_back(std::string(kArgVar) + std::to_string(i) + "=" + args[i]);
  }
  // These pointers lead into the strings of env, so env must not change from here on.
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = "/proc/self/exe";
  char* argv[] = {program.data(), nullptr};

  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

void run_child_if_asked() {
  const char* name = std::getenv(std::string(kEntryVar).c_str());
  if (!name) return;
  std::vector<std::string> args;
  for (std::size_t i = 0;; ++i) {
    const std::string var = std::string(kArgVar) + std::to_string(i);
    const char* value = std::getenv(var.c_str());
    if (!value) break;
    args.emplace_back(value);
    unsetenv(var.c_str());
  }
  // Copied before unsetenv, which may invalidate the pointer getenv gave.
  const std::string entry = name;
  unsetenv(std::string(kEntryVar).c_str());
  auto it = entries().find(entry);
  if (it == entries().end()) {
    std::fprintf(stderr, "no child entry named %s\n", entry.c_str());
    std::fflush(stderr);
    _exit(2);
  }
  it->second(args);
  // _exit flushes no stdio buffers, so the entry's output is flushed first.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace quillo_test
