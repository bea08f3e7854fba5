#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app/agents/config_folder.h"
#include "core/config/config_dir.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::config::resolve_config_dir;
using quillo_core::util::EnvVars;

const std::string kRefused = quillo_core::config::kConfigOverrideRefused;

struct ConfigCase {
  std::optional<std::string> override_value;
  std::optional<std::string> home;
  std::string expected;  // the folder, or the error text
  bool ok;
};

TEST(ConfigDir, ResolvesFromTheEnvironment) {
  const ConfigCase cases[] = {
      // The override, used unchanged.
      {"/srv/quillo-config", "/home/ann", "/srv/quillo-config", true},
      {"/q", std::nullopt, "/q", true},
      {"/srv/quillo/", "/home/ann", "/srv/quillo/", true},
      {"/srv/./quillo", "/home/ann", "/srv/./quillo", true},
      {"/srv/caf\xC3\xA9", "/home/ann", "/srv/caf\xC3\xA9", true},
      // Refused overrides never fall back to HOME.
      {"/", "/home/ann", kRefused, false},
      {"//", "/home/ann", kRefused, false},
      {"/.", "/home/ann", kRefused, false},
      {"", "/home/ann", kRefused, false},
      {"relative/folder", "/home/ann", kRefused, false},
      {" /srv/quillo", "/home/ann", kRefused, false},
      {"/srv/quillo ", "/home/ann", kRefused, false},
      {"/srv/quillo\t", "/home/ann", kRefused, false},
      {"/srv/quillo\n", "/home/ann", kRefused, false},
      {"/srv/quillo\xC2\xA0", "/home/ann", kRefused, false},   // no-break space
      {"\xE3\x80\x80/srv/quillo", "/home/ann", kRefused, false},  // ideographic space
      {"/srv/../quillo", "/home/ann", kRefused, false},
      {"/srv/quillo/..", "/home/ann", kRefused, false},
      {"/..", "/home/ann", kRefused, false},
      {"/srv/\xFF", "/home/ann", "QUILLO_CONFIG_DIR is not valid UTF-8", false},
      {"/srv/\xED\xA0\x80", "/home/ann", "QUILLO_CONFIG_DIR is not valid UTF-8", false},  // a surrogate
      // HOME.
      {std::nullopt, "/home/ann", "/home/ann/.quillo", true},
      {std::nullopt, "/home/ann/", "/home/ann/.quillo", true},
      {std::nullopt, std::nullopt, "environment variable not found", false},
      {std::nullopt, "/home/\xFF\"x\n", "environment variable was not valid unicode: \"/home/\\xFF\\\"x\\n\"", false},
      {std::nullopt, "", "HOME must be an absolute folder path.", false},
      {std::nullopt, "home/ann", "HOME must be an absolute folder path.", false},
  };
  for (const ConfigCase& c : cases) {
    EnvVars env;
    if (c.override_value) env.set("QUILLO_CONFIG_DIR", *c.override_value);
    if (c.home) env.set("HOME", *c.home);
    auto got = resolve_config_dir(env);
    SCOPED_TRACE("override=" + c.override_value.value_or("<unset>") + " home=" + c.home.value_or("<unset>"));
    ASSERT_EQ(static_cast<bool>(got), c.ok) << got.error;
    if (c.ok) {
      EXPECT_EQ(got->native(), c.expected);
    } else {
      EXPECT_EQ(got.error, c.expected);
    }
  }
}

TEST(ConfigDir, ResolvingCreatesNothing) {
  quillo_test::TempDir tmp;
  EnvVars env;
  env.set("HOME", tmp.path().native());
  auto got = resolve_config_dir(env);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, tmp / ".quillo");
  EXPECT_FALSE(fs::exists(*got));
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(PrivateDir, CreatesMissingFoldersPrivate) {
  quillo_test::TempDir tmp;
  mode_t old_mask = ::umask(022);
  fs::path codex = tmp / "config/codex";
  auto got = quillo_app::private_dir(codex);
  ::umask(old_mask);
  ASSERT_TRUE(got) << got.error;
  EXPECT_EQ(*got, codex);
  EXPECT_EQ(mode_of(tmp / "config"), 0700u);
  EXPECT_EQ(mode_of(codex), 0700u);
}

TEST(PrivateDir, ForcesOwnerOnlyOnAnExistingFolder) {
  quillo_test::TempDir tmp;
  fs::path codex = tmp / "codex";
  fs::create_directory(codex);
  fs::permissions(codex, fs::perms(0777));
  ASSERT_TRUE(quillo_app::private_dir(codex));
  EXPECT_EQ(mode_of(codex), 0700u);
}

TEST(PrivateDir, RefusesASymbolicLinkAndLeavesItsTargetAlone) {
  quillo_test::TempDir tmp;
  fs::path target = tmp / "elsewhere";
  fs::create_directory(target);
  fs::permissions(target, fs::perms(0755));
  fs::create_directory_symlink(target, tmp / "claude");
  auto got = quillo_app::private_dir(tmp / "claude");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error, "refusing the symbolic link " + (tmp / "claude").string() + " as a private folder");
  EXPECT_EQ(mode_of(target), 0755u);

  fs::create_symlink(tmp / "missing", tmp / "dangling");
  EXPECT_FALSE(quillo_app::private_dir(tmp / "dangling"));
  EXPECT_FALSE(fs::exists(tmp / "missing"));
}

TEST(PrivateDir, AFileInThePathIsTheSystemsError) {
  quillo_test::TempDir tmp;
  tmp.write("plain", "x");
  auto got = quillo_app::private_dir(tmp / "plain");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error, "Not a directory");
  got = quillo_app::private_dir(tmp / "plain/below");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error, "Not a directory");
}

TEST(PathString, KeepsTheBytesOrRefusesInvalidUtf8) {
  auto ok = quillo_app::path_string("/home/ann/caf\xC3\xA9");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "/home/ann/caf\xC3\xA9");
  auto bad = quillo_app::path_string("/home/ann/\xC3(");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error, "path is not valid UTF-8");
}

}  // namespace
