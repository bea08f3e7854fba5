/*
 * Checks which links may leave the app and how an accepted one is handed to an opener program. The
 * first test feeds safe_external_url tables of links on both sides of each limit. The fixture's
 * tests write small shell scripts into a temporary folder and pass them in through OpenerSettings,
 * so they start no real browser; a script records its arguments in a file that the test reads
 * back. open_external applies the link rule before it starts anything, while system_open also
 * takes plain paths and refuses targets that a program could read as an option.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "app/commands/external_links.h"
#include "app/system/system_open.h"
#include "core/accounts/external_url.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::accounts::safe_external_url;

TEST(SafeExternalUrl, AcceptanceRule) {
  const std::string host = "https://a.example/";
  struct Case {
    std::string link;
    bool ok;
  } cases[] = {
      {"https://a", true},  // 9 bytes
      {"https://", false},  // 8 bytes, empty authority
      {"https:/", false},
      {"https://" + std::string(2040, 'a'), true},  // 2048 bytes
      {"https://" + std::string(2041, 'a'), false},
      {"https://a.example/" + std::string(2030, 'p'), true},
      {"https://a.example/" + std::string(2031, 'p'), false},
      {"https:///path", false},
      {"https://?q", false},
      {"https://#f", false},
      {"HTTPS://a.example/", false},
      {"Https://a.example/", false},
      {"http://a.example/", false},
      {" https://a.example/", false},
      {"https://user@a.example/", false},
      {"https://a.example@evil.example/", false},
      {"https://a.example\\@evil.example/", false},
      {"https://a.example\\path", false},
      {"https://a.example/@user", true},
      {"https://a.example/p?to=me@b.example", true},
      {"https://a.example/p\\q", true},
      {"https://a.example?x=@", true},
      {"https://a.example#@", true},
      {"https://a.example:8443/caf\xC3\xA9?q=\xE2\x9C\x93#x", true},
      {"https://a.example/\xFF", false},          // not UTF-8
      {"https://a.example/\xC0\xAF", false},      // overlong "/"
      {"https://a.example/\xED\xA0\x80", false},  // a surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safe_external_url(c.link), c.ok) << c.link.substr(0, 60) << " (" << c.link.size() << " bytes)";
  }

  // Every white-space and control kind, anywhere in the link.
  const std::string refused[] = {
      std::string(1, '\0'), "\x01", "\t",  "\n", "\x0B", "\x0C", "\r", "\x1F", " ", "\x7F",
      "\xC2\x80",            // U+0080
      "\xC2\x85",            // U+0085 next line
      "\xC2\x9F",            // U+009F
      "\xC2\xA0",            // no-break space
      "\xE1\x9A\x80",        // U+1680
      "\xE2\x80\x80",        // U+2000
      "\xE2\x80\x8A",        // U+200A
      "\xE2\x80\xA8",        // line separator
      "\xE2\x80\xA9",        // paragraph separator
      "\xE2\x80\xAF",        // U+202F
      "\xE2\x81\x9F",        // U+205F
      "\xE3\x80\x80",        // ideographic space
  };
  for (const std::string& bad : refused) {
    // Puts the character inside the authority, at the very end and inside the query. The one at
    // the end would pass if the link were trimmed before the check.
    for (const std::string& link : {"https://a.exa" + bad + "mple/", host + bad, host + "p?q=" + bad + "x"}) {
      EXPECT_FALSE(safe_external_url(link)) << "byte " << int(static_cast<unsigned char>(bad[0]));
    }
  }
  // Neighbours of the refused ranges pass.
  for (const char* fine : {"!", "~", "\xC2\xA1", "\xE2\x80\x8B" /* zero-width space */}) {
    EXPECT_TRUE(safe_external_url(host + fine)) << fine;
  }
}

// Stand-in openers, written into a temporary folder for each test.
class FakeOpener : public testing::Test {
 protected:
  // Sets the execute bit, which the "not-executable" case leaves out by calling tmp.write
  // directly.
  fs::path opener(const std::string& name, const std::string& body) {
    fs::path p = tmp.write(name, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms(0755));
    return p;
  }
  quillo_app::OpenerSettings settings(const fs::path& program, std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    return quillo_app::OpenerSettings{program, wait};
  }
  // Records the argument count, each argument on its own line, and whether
  // standard input was empty.
  std::string recorder(int status) {
    // `cat` copies whatever standard input holds after the arguments, so an exact match of the
    // file also shows that the input was empty. Each run overwrites the record of the one before.
    return "{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; cat; } > \"" + (tmp / "args").native() +
           "\"\nexit " + std::to_string(status) + "\n";
  }
  quillo_test::TempDir tmp;
};

TEST_F(FakeOpener, PassesTheLinkAsTheOnlyArgument) {
  auto opens = settings(opener("opens", recorder(0)));
  EXPECT_TRUE(quillo_app::open_external("https://a.example/p?q=1#f", opens));
  EXPECT_EQ(quillo_test::read_file(tmp / "args"), "1\nhttps://a.example/p?q=1#f\n");

  EXPECT_EQ(quillo_app::open_external("https://user@a.example/", opens).error, quillo_app::kLinkRefused);
  EXPECT_EQ(quillo_app::open_external("--help", opens).error, quillo_app::kLinkRefused);
  // Removes the record of the accepted link, so that a file found afterwards could only come from
  // the refused one.
  fs::remove(tmp / "args");
  EXPECT_EQ(quillo_app::open_external("http://a.example/", opens).error, quillo_app::kLinkRefused);
  EXPECT_FALSE(fs::exists(tmp / "args"));  // a refused link reaches no program
}

// An opener that ran and failed gives one fixed message, whether it exited with 1 or was killed by
// a signal. One that could not be started gives the system's error text.
TEST_F(FakeOpener, FailureStatusAndMissingProgram) {
  EXPECT_EQ(quillo_app::open_external("https://a.example/", settings(opener("fails", recorder(1)))).error,
            "the system browser did not open");
  EXPECT_EQ(quillo_app::open_external("https://a.example/", settings(opener("killed", "kill -9 $$\n"))).error,
            "the system browser did not open");
  EXPECT_EQ(quillo_app::open_external("https://a.example/", settings(tmp / "no-such-opener")).error,
            "could not open a browser: No such file or directory");
  EXPECT_EQ(quillo_app::open_external("https://a.example/", settings(tmp.write("not-executable", "x"))).error,
            "could not open a browser: Permission denied");
}

bool process_gone(pid_t pid) {
  // Still a zombie (not reaped) counts as present.
  return !fs::exists("/proc/" + std::to_string(pid));
}

TEST_F(FakeOpener, ABlockingOpenerIsAnsweredAndReapedInTheBackground) {
  fs::path pid_file = tmp / "pid";
  // `exec` makes sleep take over the shell's process, so the recorded id is that of the process
  // that blocks. Without it the kill below would hit the shell and leave sleep running.
  auto blocks = settings(opener("blocks", "echo $$ > \"" + pid_file.native() + "\"\nexec sleep 30\n"),
                         std::chrono::milliseconds(300));
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(quillo_app::open_external("https://a.example/", blocks));
  auto waited = std::chrono::steady_clock::now() - start;
  // The call waits out its full 300 ms and then reports success, since the opener has not failed.
  // The upper bound shows that it did not wait for the 30 second sleep.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(3));

  std::string pid_text = quillo_test::read_file(pid_file);
  pid_t pid = static_cast<pid_t>(std::stol(pid_text));
  // Guards the kill: 0 would signal the test's own process group and -1 every process it may
  // signal.
  ASSERT_GT(pid, 1);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The reaping happens apart from this thread, so its effect is polled for up to 5 seconds.
  while (!process_gone(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(process_gone(pid)) << "the opener was not reaped";
}

TEST_F(FakeOpener, SystemOpenRefusesWhatCouldBeAnOption) {
  auto opens = settings(opener("opens", recorder(0)));
  // The last target is given its length, 4, because a view made from the bare literal would stop
  // at the zero byte and hold only "/a".
  for (std::string_view target : {std::string_view(""), std::string_view("-"), std::string_view("--new-window"),
                                  std::string_view("/a\0b", 4)}) {
    auto result = quillo_app::system_open(target, opens);
    EXPECT_EQ(result.status, quillo_app::OpenResult::Status::NotStarted);
    EXPECT_EQ(result.reason, "Invalid argument");
  }
  EXPECT_FALSE(fs::exists(tmp / "args"));
  auto folder = quillo_app::system_open("/home/ann/.quillo/addons/skills", opens);
  EXPECT_EQ(folder.status, quillo_app::OpenResult::Status::Opened);
  EXPECT_EQ(quillo_test::read_file(tmp / "args"), "1\n/home/ann/.quillo/addons/skills\n");
}

TEST(OpenerSettings, DefaultIsXdgOpenWithABoundedWait) {
  auto s = quillo_app::opener_settings();
  // An absolute path, so the PATH variable has no say in which program is started.
  EXPECT_EQ(s.program, fs::path("/usr/bin/xdg-open"));
  EXPECT_EQ(s.wait, std::chrono::seconds(5));
}

}  // namespace
