// The process kit: what a child is given, how it is stopped and reaped, and how its
// output is split into lines.
#include "core/util/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/util/utf8.h"
#include "tests/support/temp_dir.h"

using namespace quillo_core::util;

namespace {

// Runs a shell command with its output in a pipe and gives all of it.
std::string output_of(ChildCommand command) {
  // Wait comes after the read has ended: a child with more output than the pipe holds could not
  // exit until somebody read it. Each line gets its newline back, so output without a final
  // newline gains one.
  command.out = Stdio::Pipe;
  SpawnedChild started = spawn_child(command);
  LineReader reader(started.out.get());
  std::string all;
  while (auto line = reader.next()) all += *line + "\n";
  EXPECT_EQ(started.child.wait(), 0);
  return all;
}

// Words added to args after the script become its $0, $1 and so on.
ChildCommand shell(const std::string& script) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", script};
  return command;
}

}  // namespace

TEST(ChildProcess, GivesTheChildItsArgumentsEnvironmentAndFolder) {
  quillo_test::TempDir dir;
  EnvVars base;
  base.set("KEPT", "k").set("GONE", "g").set("PATH", "/usr/bin:/bin");

  // printf repeats its format for each argument, so "one two" and "" print as "one two||". That
  // shows the space did not split the word and the empty argument was not dropped.
  ChildCommand args = shell("printf '%s|' \"$0\" \"$1\"");
  args.args.push_back("one two");
  args.args.push_back("");
  EXPECT_EQ(output_of(args), "one two||\n");

  ChildCommand env;
  env.program = "/usr/bin/env";
  env.base = base;
  // Removing a name that is not set does no harm.
  env.removed = {"GONE", "NOT_SET"};
  // Additions override the base, and the last of two for one name wins: KEPT becomes "again" and
  // ADDED ends as 2. The expected text also fixes the order, by name.
  env.added = {{"ADDED", "1"}, {"KEPT", "again"}, {"ADDED", "2"}};
  EXPECT_EQ(output_of(env), "ADDED=2\nKEPT=again\nPATH=/usr/bin:/bin\n");

  ChildCommand folder = shell("pwd -P");
  folder.cwd = dir.path();
  // pwd -P prints the path with its links resolved, so the expected path must be resolved too.
  EXPECT_EQ(output_of(folder), std::filesystem::canonical(dir.path()).string() + "\n");

  ChildCommand missing;
  missing.program = dir / "no-such-program";
  // A program that cannot be started makes spawn_child itself throw; there is no child to wait
  // for.
  EXPECT_THROW(spawn_child(missing), std::system_error);
  ChildCommand bad_folder = shell("true");
  bad_folder.cwd = dir / "no-such-folder";
  EXPECT_THROW(spawn_child(bad_folder), std::system_error);
}

TEST(ChildProcess, TheCurrentEnvironmentCarriesATestsOverlay) {
  ScopedEnv scoped;
  scoped.set("QUILLO_KIT_OVERLAY", "on").unset("HOME");
  // ${HOME-unset} gives "unset" only when HOME is missing. A HOME that was merely empty would
  // print nothing after the dash.
  ChildCommand command = shell("echo \"${QUILLO_KIT_OVERLAY}-${HOME-unset}\"");
  EXPECT_EQ(output_of(command), "on-unset\n");
}

// An ignored signal stays ignored across exec, so SIGPIPE is ignored here first to show that the
// spawn undoes it.
TEST(ChildProcess, ChildrenStartWithDefaultSignalsAndNoInheritedDescriptors) {
  ::signal(SIGPIPE, SIG_IGN);
  int stray[2];
  ASSERT_EQ(::pipe2(stray, 0), 0);  // not close-on-exec: the kit closes it all the same
  ChildCommand command = shell("grep -E '^(SigIgn|SigBlk)' /proc/self/status; ls /proc/self/fd | wc -l");
  command.in = Stdio::Null;
  command.err = Stdio::Null;
  std::string out = output_of(command);
  ::close(stray[0]);
  ::close(stray[1]);
  // SIGPIPE (bit 13) is back to its default, and nothing is blocked.
  auto mask = [&](const std::string& name) {
    auto at = out.find(name + ":\t");
    EXPECT_NE(at, std::string::npos) << out;
    // Skips the name, the colon and the tab, then reads 16 hex digits. A missing line gives all
    // bits set, so the checks below fail too.
    return at == std::string::npos ? ~0ull : std::stoull(out.substr(at + name.size() + 2, 16), nullptr, 16);
  };
  // Signal n is bit n - 1 of the mask: SIGPIPE is 13, so the bit tested is 1 << 12, or 0x1000.
  EXPECT_EQ(mask("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << out;
  EXPECT_EQ(mask("SigBlk"), 0u) << out;
  // 0, 1, 2 and the one ls opens to list them.
  EXPECT_NE(out.find("\n4\n"), std::string::npos) << out;
}

TEST(ChildProcess, AGroupIsKilledWholeAndTheChildReapedOnce) {
  // The shell prints the pid of its background sleep, then waits so that it is still running when
  // checked. The sleep holds the output pipe open too, so the last read can end only when both are
  // dead.
  ChildCommand command = shell("sleep 1000 & echo $!; wait");
  command.out = Stdio::Pipe;
  command.new_group = true;
  SpawnedChild started = spawn_child(command);
  EXPECT_EQ(::getpgid(started.child.pid()), started.child.pid());
  LineReader reader(started.out.get());
  // Reading this line proves the grandchild exists before the group is killed.
  auto grandchild = reader.next();
  ASSERT_TRUE(grandchild);
  EXPECT_EQ(started.child.check(), OwnedChild::State::Running);
  started.child.terminate();
  EXPECT_TRUE(started.child.reaped());
  EXPECT_EQ(started.child.check(), OwnedChild::State::Gone);
  started.child.terminate();  // nothing: never signalled again
  // The status was collected by terminate, so a later wait has none to give and answers -1.
  EXPECT_EQ(started.child.wait(), -1);
  // The grandchild was in the group: it is gone once its output ends.
  EXPECT_FALSE(reader.next());
}

TEST(ChildProcess, AnExitedChildIsSeenWithoutBeingReaped) {
  ChildCommand command = shell("exit 3");
  command.out = Stdio::Pipe;
  SpawnedChild started = spawn_child(command);
  LineReader reader(started.out.get());
  EXPECT_FALSE(reader.next());
  // The end of the output can be seen slightly before the exit itself, so one check here would be
  // a race.
  while (started.child.check() == OwnedChild::State::Running) {
    ::usleep(1000);  // polling for the exit, not timing it
  }
  EXPECT_FALSE(started.child.reaped());
  // The exit was only looked at so far, which leaves the status for wait to collect. It is the raw
  // wait status, hence the macros.
  int status = started.child.wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST(LineReader, SplitsLines) {
  struct Case {
    std::string bytes;
    LineReader::Options options;
    std::vector<std::string> lines;
    bool fails;
  };
  const std::string long_line(20000, 'x');
  // A last line counts without its newline, and a final newline adds no empty line. strip_cr drops
  // a carriage return only before a newline, so "bare\r" at the end keeps its own.
  const std::vector<Case> cases = {
      {"a\nb\n", {}, {"a", "b"}, false},
      {"a\n\nlast", {}, {"a", "", "last"}, false},
      {"", {}, {}, false},
      {"crlf\r\nbare\r", {.strip_cr = true}, {"crlf", "bare\r"}, false},
      {"crlf\r\n", {}, {"crlf\r"}, false},
      {long_line + "\n" + long_line, {}, {long_line, long_line}, false},
      {long_line + "\r\na\nb", {.strip_cr = true}, {long_line, "a", "b"}, false},
      {"a\n" + long_line + "\n\nb\n", {}, {"a", long_line, "", "b"}, false},
      {"ok\n\xff\xfe\n", {.require_utf8 = true}, {"ok"}, true},
      {"\xff\n", {}, {"\xff"}, false},
  };
  for (const auto& c : cases) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    UniqueFd read_end(fds[0]);
    {
      // Closed at the end of this block, before reading starts; with a write end still open the
      // reader would wait for more instead of seeing the end.
      UniqueFd write_end(fds[1]);
      // The cases fit in a pipe's buffer.
      ASSERT_EQ(::write(write_end.get(), c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
    }
    LineReader reader(read_end.get(), c.options);
    std::vector<std::string> lines;
    // The error comes from next() itself, so lines read before the bad one are kept: "ok" is still
    // expected.
    bool failed = false;
    try {
      while (auto line = reader.next()) lines.push_back(*line);
    } catch (const std::runtime_error& e) {
      failed = true;
      EXPECT_STREQ(e.what(), std::string(kNotUtf8Text).c_str());
    }
    EXPECT_EQ(lines, c.lines) << c.bytes.substr(0, 20);
    EXPECT_EQ(failed, c.fails) << c.bytes.substr(0, 20);
  }
}

TEST(WriteWithin, AReaderThatTakesNothingIsATimeOut) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  UniqueFd read_end(fds[0]), write_end(fds[1]);
  // One MiB is more than a pipe holds by default, so the write fills it and then has to wait for a
  // reader.
  const std::string big(1 << 20, 'x');
  try {
    write_within(write_end.get(), big, std::chrono::milliseconds(50));
    FAIL() << "the write should not finish";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::timed_out);
  }
  // With the read end closed a write raises SIGPIPE, which would kill the test; ignored, it
  // becomes an EPIPE error.
  read_end.reset();
  ::signal(SIGPIPE, SIG_IGN);
  try {
    write_within(write_end.get(), "x", std::chrono::milliseconds(50));
    FAIL() << "a closed reader is an error";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EPIPE);
  }
}
