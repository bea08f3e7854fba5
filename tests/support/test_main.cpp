// The main function of every test program: installs the in-memory secret store
// before any test (and so any thread) runs, then runs the tests, each with the store
// empty, as in a process of its own (the sanitizer build runs a suite per process).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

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
  testing::InitGoogleMock(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new EmptySecretsAtEachTest);
  return RUN_ALL_TESTS();
}
