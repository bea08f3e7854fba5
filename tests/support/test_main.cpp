// The main function of every test program: installs the in-memory secret store
// before any test (and so any thread) runs, then runs the tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/memory_secrets.h"

int main(int argc, char** argv) {
  // As in Quillo: a write to a child that has gone gives EPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  quillo_test::install_memory_secrets();
  testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
