#pragma once
// A test's window runs in a process of its own, started fresh from the test program:
// the program is executed again with the name of a child entry and its arguments in the
// environment, and its main function runs that entry in place of the tests. A fork() of
// the test program would not do: the libraries it loads start threads of their own
// (WebKit's allocator starts its scavenger as soon as the library is loaded), and a lock
// such a thread held at the fork stays held in the child for ever.
//
//   void window_main(const std::vector<std::string>& args) { ...; _exit(code); }
//   const quillo_test::ChildEntry kWindow("window", window_main);
//   int status = quillo_test::run_child("window", {dir, out_path});  // as waitpid gives it
#include <string>
#include <vector>

namespace quillo_test {

using ChildMain = void (*)(const std::vector<std::string>& args);

// Registers `main` under `name` for run_child; made as a global of the test's file.
class ChildEntry {
 public:
  ChildEntry(const char* name, ChildMain main);
};

// Starts this test program again to run the entry `name` with `args`, waits for it and
// returns its wait status; -1 when it cannot be started.
int run_child(const std::string& name, const std::vector<std::string>& args);

// Called by main before the tests: in a process started by run_child, runs the entry
// asked for and ends the process (with 0 when the entry returns, 2 when no entry has the
// name); elsewhere returns at once.
void run_child_if_asked();

}  // namespace quillo_test
