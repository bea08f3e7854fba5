// Start-up pieces without a window: the spell-checking preference, the thread that
// builds the configuration, the resource folder, where the automation mode sends the
// key checks, and how the web view draws.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

#include "app/agents/runtime_locations.h"
#include "app/lifecycle/resource_dir.h"
#include "app/lifecycle/startup.h"
#include "app/platform/preferences.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quillo_app;
namespace fs = std::filesystem;

// Besides the returned value, each row checks what happens to the file. When the key is missing,
// true is returned and written into the file; when the key is there, even as "maybe", or the file
// cannot be parsed, the file keeps its exact content. "other keys only" shows that adding the key
// preserves the rest.
TEST(SpellChecking, SavedPreferenceWinsAndNoneMeansOn) {
  const std::string key = "WebContinuousSpellCheckingEnabled";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // the file's content; none: no file
    bool expected;
    // False also means that the content must be unchanged, so such a row needs a `before` to
    // compare with.
    bool saved;  // the file afterwards holds the key set to true
  } cases[] = {
      {"no file", std::nullopt, true, true},
      {"switched off", "[app.quillo.desktop]\n" + key + "=false\n", false, false},
      {"switched on", "[app.quillo.desktop]\n" + key + "=true\n", true, false},
      {"other keys only", "# mine\n[app.quillo.desktop]\nOther=1\n", true, true},
      {"not a boolean", "[app.quillo.desktop]\n" + key + "=maybe\n", true, false},
      {"unreadable file", "this is not a key file\n", true, false},
  };
  for (const auto& c : cases) {
    quillo_test::TempDir dir;
    fs::path file = dir / "config/quillo/preferences.ini";
    if (c.before) dir.write("config/quillo/preferences.ini", *c.before);
    EXPECT_EQ(startup::spell_checking_preference(file), c.expected) << c.name;
    std::string after = fs::exists(file) ? quillo_test::read_file(file) : "";
    if (c.saved) {
      EXPECT_NE(after.find(key + "=true"), std::string::npos) << c.name << ": " << after;
      // Of the rows that get the key written, only "other keys only" starts with a file, which is
      // why Other=1 can be expected here.
      if (c.before) {
        EXPECT_NE(after.find("Other=1"), std::string::npos) << c.name;
      }
      // A second read now finds the stored key and must agree with the default given the first
      // time.
      EXPECT_TRUE(startup::spell_checking_preference(file)) << c.name;
    } else {
      EXPECT_EQ(after, *c.before) << c.name;
    }
  }
}

// Measures the stack from inside the new thread, so it checks what the thread really got and not
// what was asked for.
TEST(ConfigurationThread, RunsOnAnEightMebibyteStack) {
  std::size_t stack = 0;
  auto outcome = startup::run_on_own_stack([&] {
    pthread_attr_t attr;
    // A failed ASSERT leaves only the lambda, not the test. `stack` then stays 0 and the size
    // check at the end fails as well.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  });
  EXPECT_EQ(outcome, startup::ThreadOutcome::Finished);
  // At least, not exactly, since the system may round a stack size up.
  EXPECT_GE(stack, startup::kContextStackSize);
}

TEST(ConfigurationThread, AFailureIsReported) {
  // The exception is caught on the new thread and reported as an outcome. Left to escape from a
  // thread's function, it would end the whole process.
  EXPECT_EQ(startup::run_on_own_stack([] { throw std::runtime_error("broken table"); }),
            startup::ThreadOutcome::Failed);
  // A stack of 1 is below the minimum pthreads accepts, so no thread starts and the empty body
  // does not run. This is told apart from a body that failed.
  EXPECT_EQ(startup::run_on_own_stack([] {}, 1), startup::ThreadOutcome::NoThread);
}

// The folder is found from the program's path: usr/bin/quillo leads to usr/lib/quillo. The steps
// build on each other in the same temporary directory: nothing there, then a file in its place,
// then a real folder.
TEST(ResourceFolder, BesideTheInstalledProgram) {
  quillo_test::TempDir dir;
  dir.write("usr/bin/quillo", "");
  auto found = runtime_locations::locate_resource_dir(dir / "usr/bin/quillo");
  EXPECT_FALSE(found);
  EXPECT_EQ(found.error, (dir / "usr/lib/quillo").string() + ": No such file or directory");

  dir.write("usr/lib/quillo", "a file, not a folder");
  found = runtime_locations::locate_resource_dir(dir / "usr/bin/quillo");
  EXPECT_FALSE(found);
  EXPECT_EQ(found.error, (dir / "usr/lib/quillo").string() + ": not a folder");

  // The file has to go first, because a folder with the same name cannot be created while it
  // exists.
  fs::remove(dir / "usr/lib/quillo");
  dir.write("usr/lib/quillo/bun/bun", "");
  found = runtime_locations::locate_resource_dir(dir / "usr/bin/quillo");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, dir / "usr/lib/quillo");

  // The escaped bytes are an em dash in UTF-8.
  EXPECT_EQ(runtime_locations::no_resources_line("e"),
            "no bundled resources (e) \xE2\x80\x94 falling back to this machine's runtimes");
}

// The slot can be filled once per process. Recording that there is no folder also uses it up, so
// the later set is refused and get still finds nothing.
TEST(ResourceFolder, RecordedOnceAtStartUp) {
  // The test program has no resource folder beside it.
  testing::internal::CaptureStderr();
  runtime_locations::record_resource_dir();
  std::string line = testing::internal::GetCapturedStderr();
  // Only the start is compared, since the reason in the brackets depends on where the test program
  // lies.
  EXPECT_EQ(line.rfind("quillo: no bundled resources (", 0), 0u) << line;
  EXPECT_FALSE(runtime_locations::RESOURCE_DIR.get());
  EXPECT_FALSE(runtime_locations::RESOURCE_DIR.set(fs::path("/usr/lib/quillo")));
  EXPECT_FALSE(runtime_locations::RESOURCE_DIR.get());
}

TEST(AutomationKeyCheck, OnlyTheAutomationModeTakesALoopbackOrigin) {
  const std::string origin = "http://127.0.0.1:4321";
  struct Case {
    const char* name;
    std::optional<std::string> automation;  // QUILLO_AUTOMATION; none: unset
    std::optional<std::string> value;       // the key-check origin; none: unset
    bool taken;
  } cases[] = {
      {"automation mode", "1", origin, true},
      {"normal start", std::nullopt, origin, false},
      {"automation switched off", "0", origin, false},
      {"automation mode without the setting", "1", std::nullopt, false},
      {"a public address", "1", "https://api.anthropic.com", false},
      {"plain http elsewhere", "1", "http://10.0.0.1:4321", false},
      {"a name for loopback", "1", "http://localhost:4321", false},
      {"no port", "1", "http://127.0.0.1:", false},
      {"a path after the port", "1", "http://127.0.0.1:4321/v1", false},
      {"a port out of range", "1", "http://127.0.0.1:65536", false},
      {"a port with a leading zero", "1", "http://127.0.0.1:04321", false},
  };
  for (const auto& c : cases) {
    quillo_core::util::EnvVars env;
    if (c.automation) env.set("QUILLO_AUTOMATION", *c.automation);
    if (c.value) env.set(startup::kAutomationKeyCheckOrigin, *c.value);
    auto taken = startup::automation_key_check_origin(env);
    if (c.taken) {
      // The origin comes back exactly as it was set, with nothing normalised.
      EXPECT_EQ(taken, c.value) << c.name;
    } else {
      EXPECT_EQ(taken, std::nullopt) << c.name;
    }
  }
}

// Compositing is switched off only when the device folder has no render node and the environment
// has not chosen for itself. A card0 alone is not enough, and a missing folder counts the same as
// an empty one.
TEST(Drawing, NoCompositingWhereThereIsNoGpuRenderNode) {
  quillo_test::TempDir dir;
  const fs::path with_gpu = dir.path() / "gpu", display_only = dir.path() / "display", empty = dir.path() / "empty";
  fs::create_directories(with_gpu);
  fs::create_directories(display_only);
  fs::create_directories(empty);
  // Ordinary files stand in for device nodes, so the result does not depend on the graphics
  // hardware of the machine running the test.
  std::ofstream(with_gpu / "card0").put('x');
  std::ofstream(with_gpu / "renderD128").put('x');
  std::ofstream(display_only / "card0").put('x');
  struct Case {
    const char* name;
    fs::path dri;
    // With any value here the answer is false, for "0" and "1" alike: the variable is already set,
    // so start-up has nothing to add.
    std::optional<std::string> chosen;  // the variable as the environment has it
    bool without_compositing;
  } cases[] = {
      {"a GPU render node", with_gpu, std::nullopt, false},
      {"a display card without a render node", display_only, std::nullopt, true},
      {"an empty device folder", empty, std::nullopt, true},
      {"no device folder", dir.path() / "missing", std::nullopt, true},
      {"the environment chose compositing", empty, "0", false},
      {"the environment turned it off already", empty, "1", false},
  };
  for (const auto& c : cases) {
    quillo_core::util::EnvVars env;
    if (c.chosen) env.set(startup::kNoCompositing, *c.chosen);
    EXPECT_EQ(startup::draw_without_compositing(env, c.dri), c.without_compositing) << c.name;
  }
}

}  // namespace
