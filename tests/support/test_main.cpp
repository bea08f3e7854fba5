// The main function of every test program: installs the in-memory secret store
// before any test (and so any thread) runs, then runs the tests, each with the store
// empty, as in a process of its own (the sanitizer build runs a suite per process). A
// process started by quillo_test::run_child runs its child entry instead.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/child_process.h"
#include "tests/support/memory_secrets.h"

namespace {
class EmptySecretsAtEachTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo&) override { quillo_test::memory_secrets().reset(); }
};
}  // namespace

int main(int argc, char** argv) {
  // As in Quillo: a write to a child that has gone gives EPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  quillo_test::install_memory_secrets();
  // A window's child process, started again from this program, runs its entry instead.
  quillo_test::run_child_if_asked();
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new EmptySecretsAtEachTest);
  return RUN_ALL_TESTS();
}
