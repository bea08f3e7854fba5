/*
 * Checks where the application looks for the programs and scripts it runs, and which copy wins
 * when several exist. Most tests build a Machine, put files into its temporary folders and ask the
 * locators with that Machine's environment. The order tests climb from the lowest rank to the
 * highest: files stay in place and a new one must beat those before it, so the statements can't be
 * reordered. Results compared with fs::canonical come from lookups that resolve links; the others
 * must come back as joined.
 */
#include <gtest/gtest.h>

#include "app/agents/runtime_locations.h"
#include "core/accounts/runtime_binary.h"
#include "tests/runtime/runtime_fixture.h"

namespace {

namespace fs = std::filesystem;
namespace accounts = quillo_core::accounts;
using runtime_test::Machine;


// A file passes if it is a regular file with some execute bit and isn't a script. An ELF header
// isn't required, since the single byte x passes too. The path comes back resolved.
TEST(NativeExecutable, AcceptsOnlyNativePrograms) {
  Machine m;
  fs::path binary = m.program("bin/tool");
  fs::path one_byte = m.file("bin/one", "x", 0755);
  fs::path empty = m.file("bin/empty", "", 0755);
  // Mode 0610 gives execute to the group alone, so one execute bit is enough even if it isn't the
  // owner's. The literal is split because a hex escape would also swallow the E of ELF.
  fs::path group_only = m.file("bin/group", "\x7f" "ELF", 0610);
  fs::path script = m.script("bin/launcher");
  fs::path no_exec = m.file("bin/noexec", "\x7f" "ELF", 0644);
  fs::create_directories(m.tmp / "bin/folder");
  // Folders carry execute bits too, set outright here so that the umask can't clear them; the
  // refusal must come from the file type.
  fs::permissions(m.tmp / "bin/folder", fs::perms(0755));
  fs::create_symlink(binary, m.tmp / "bin/link");
  fs::create_symlink(script, m.tmp / "bin/script-link");

  EXPECT_EQ(accounts::native_executable(binary), fs::canonical(binary));
  EXPECT_EQ(accounts::native_executable(one_byte), fs::canonical(one_byte));
  EXPECT_EQ(accounts::native_executable(empty), fs::canonical(empty));
  EXPECT_EQ(accounts::native_executable(group_only), fs::canonical(group_only));
  EXPECT_EQ(accounts::native_executable(m.tmp / "bin/link"), fs::canonical(binary));
  EXPECT_EQ(accounts::native_executable(m.tmp / "bin/../bin/tool"), fs::canonical(binary));
  EXPECT_EQ(accounts::native_executable(script), std::nullopt);
  EXPECT_EQ(accounts::native_executable(m.tmp / "bin/script-link"), std::nullopt);
  EXPECT_EQ(accounts::native_executable(no_exec), std::nullopt);
  EXPECT_EQ(accounts::native_executable(m.tmp / "bin/folder"), std::nullopt);
  EXPECT_EQ(accounts::native_executable(m.tmp / "bin/missing"), std::nullopt);
}

TEST(PathFolders, SkipsEmptyAndRelativeEntries) {
  EXPECT_TRUE(accounts::path_folders(std::nullopt).empty());
  EXPECT_TRUE(accounts::path_folders("").empty());
  // Splits into two empty entries, /a, rel, ./b, ., /c/ and a last empty one; just /a and /c/ are
  // absolute and stay, in order. The slash after /c/ counts, because fs::path compares element by
  // element and /c/ differs from /c.
  auto folders = accounts::path_folders("::/a:rel:./b:.:/c/:");
  EXPECT_EQ(folders, (std::vector<fs::path>{"/a", "/c/"}));
}

TEST(RuntimeBinary, OverrideIsUsedUnchecked) {
  quillo_core::util::EnvVars env;
  env.set("QUILLO_CLAUDE_BIN", "");
  EXPECT_EQ(accounts::runtime_binary(env, "QUILLO_CLAUDE_BIN", "claude", {}, std::nullopt, std::nullopt),
            fs::path(""));
  env.set("QUILLO_CLAUDE_BIN", "/nowhere/claude");
  EXPECT_EQ(accounts::runtime_binary(env, "QUILLO_CLAUDE_BIN", "claude", {}, std::nullopt, std::nullopt),
            fs::path("/nowhere/claude"));
}

TEST(RuntimeBinary, SearchesInOrderAndSkipsScriptsAndNonExecutables) {
  Machine m;
  auto find = [&](std::string_view name, const std::vector<fs::path>& first = {}) {
    return accounts::runtime_binary(m.env.vars, "QUILLO_TOOL_BIN", name, first, m.env.var("PATH"), m.env.home(),
                                    m.env.system);
  };
  EXPECT_EQ(find("codex"), std::nullopt);

  // PATH last: a launcher script is passed over for a native program further on.
  m.script("path1/codex");
  fs::path on_path = m.program("path2/codex");
  EXPECT_EQ(find("codex"), fs::canonical(on_path));
  // System folders, then the home folder, then the global package's native program.
  fs::path system = m.program("usr/bin/codex");
  EXPECT_EQ(find("codex"), fs::canonical(system));
  // The copies in usr/bin and path2 are still there, so a hit in the home folder proves rank, not
  // mere presence.
  fs::path bun_home = m.program("home/.bun/bin/codex");
  EXPECT_EQ(find("codex"), fs::canonical(bun_home));
  fs::path local_home = m.program("home/.local/bin/codex");
  EXPECT_EQ(find("codex"), fs::canonical(local_home));
  auto arch = accounts::linux_arches()[1];
  // The native program sits in a package nested inside the codex package, under the architecture's
  // triple. usr/lib/node_modules is the second of the fixture's two global folders, so the first,
  // which has no such package, must not end the search.
  fs::path global = m.program(m.tmp / "usr/lib/node_modules/@openai/codex/node_modules/@openai" /
                              ("codex-" + std::string(arch.npm)) / "vendor" / arch.triple / "bin/codex");
  EXPECT_EQ(find("codex"), fs::canonical(global));
  // The caller's own candidates come first.
  fs::path first = m.program("staged/codex");
  EXPECT_EQ(find("codex", {m.tmp / "missing", first}), fs::canonical(first));

  // Only codex looks inside global packages.
  m.program(m.tmp / "usr/lib/node_modules/@openai/codex/node_modules/@openai" / ("codex-" + std::string(arch.npm)) /
            "vendor" / arch.triple / "bin/claude");
  EXPECT_EQ(find("claude"), std::nullopt);
  // A claude without any execute bit is skipped.
  m.file("path1/claude", "\x7f" "ELF", 0644);
  EXPECT_EQ(find("claude"), std::nullopt);
  fs::path claude = m.program("path2/claude");
  EXPECT_EQ(find("claude"), fs::canonical(claude));
}

TEST(Bun, FallsBackToTheBareName) {
  Machine m;
  m.with_resources();
  // No bun exists on this machine, yet the result is a path and not an error: the bare name leaves
  // the search to the spawn. The inventory reports that case as not found.
  EXPECT_EQ(quillo_app::bun_binary(m.env), fs::path("bun"));
  auto inv = quillo_app::runtime_locations::inventory(m.env);
  EXPECT_EQ(inv[0].name, "bun");
  EXPECT_EQ(inv[0].error, "not found (a spawn would try bun)");
}

// Ranks from low to high: home folder, system folder, PATH, resource folder, QUILLO_BUN_BIN.
// Unlike runtime_binary, which asks PATH last, bun prefers PATH to the system and home folders.
TEST(Bun, SearchOrder) {
  Machine m;
  m.with_resources();
  fs::path home = m.program("home/.bun/bin/bun");
  EXPECT_EQ(quillo_app::bun_binary(m.env), home);
  fs::path system = m.program("usr-local/bin/bun");
  EXPECT_EQ(quillo_app::bun_binary(m.env), system);
  // Regular files count here, an execute bit or not.
  fs::path on_path = m.data("path2/bun");
  EXPECT_EQ(quillo_app::bun_binary(m.env), on_path);
  fs::path staged = m.program("res/bun/bun");
  EXPECT_EQ(quillo_app::bun_binary(m.env), staged);
  m.env.vars.set("QUILLO_BUN_BIN", "/nowhere/bun");
  EXPECT_EQ(quillo_app::bun_binary(m.env), fs::path("/nowhere/bun"));
  EXPECT_EQ(quillo_app::runtime_locations::inventory(m.env)[0].error, "not found (a spawn would try /nowhere/bun)");
}

// Ranks from high to low: the override, the staged copy if node_modules lies beside its src
// folder, the working folder's copy, the source tree's copy.
TEST(Sidecar, StagedCopyNeedsItsNodeModules) {
  Machine m;
  m.with_resources();
  m.with_dev_tree();
  fs::path staged = m.data("res/sidecar/src/main.ts");
  EXPECT_FALSE(quillo_app::sidecar_main(m.env));
  EXPECT_EQ(quillo_app::sidecar_main(m.env).error, quillo_app::kSidecarNotFound);

  // Without node_modules the staged copy is passed over for the source tree's ...
  fs::path tree = m.data("src/sidecar/src/main.ts");
  fs::create_directory_symlink(m.tmp / "src", m.tmp / "src-link");
  // This path runs through a symbolic link and the target is expected: source tree copies are
  // resolved, while the staged one isn't.
  m.env.dev->sidecar_main = m.tmp / "src-link/sidecar/src/main.ts";
  EXPECT_EQ(*quillo_app::sidecar_main(m.env), fs::canonical(tree));
  // ... and the working folder's copy comes before that.
  fs::path cwd_copy = m.data("cwd/sidecar/src/main.ts");
  EXPECT_EQ(*quillo_app::sidecar_main(m.env), fs::canonical(cwd_copy));

  fs::create_directories(m.res() / "sidecar/node_modules");
  EXPECT_EQ(*quillo_app::sidecar_main(m.env), staged);
  m.env.vars.set("QUILLO_SIDECAR_MAIN", "relative/main.ts");
  EXPECT_EQ(*quillo_app::sidecar_main(m.env), fs::path("relative/main.ts"));
}

TEST(Sidecar, NoWorkingFolderLookupsWithoutADevTree) {
  Machine m;
  m.data("cwd/sidecar/src/main.ts");
  m.data("cwd/sidecar/pi/quillo-tools.ts");
  EXPECT_EQ(quillo_app::sidecar_main(m.env).error, quillo_app::kSidecarNotFound);
  EXPECT_EQ(quillo_app::pi_extension(m.env).error, quillo_app::kPiExtensionNotFound);
}

// Works on the path's text, taking the parent twice: /opt/q/sidecar/src/main.ts gives
// /opt/q/sidecar. For src/main.ts the second parent is empty, so there is no root.
TEST(Sidecar, RootIsTheGrandparent) {
  EXPECT_EQ(quillo_app::sidecar_root("/opt/q/sidecar/src/main.ts"), fs::path("/opt/q/sidecar"));
  EXPECT_EQ(quillo_app::sidecar_root("src/main.ts"), std::nullopt);
  EXPECT_EQ(quillo_app::sidecar_root("main.ts"), std::nullopt);
}

TEST(GoogleRuntime, ResourceFolderOrSourceTreeNeverBoth) {
  Machine m;
  m.with_dev_tree();
  fs::path dev_node = m.program("src/app/binaries/node-dist/node");
  m.data("src/app/binaries/gemini-dist/bundle/gemini.js");
  m.data("src/sidecar/src/gemini-control.ts");
  m.program("path1/bun");
  auto inv = quillo_app::runtime_locations::inventory(m.env);
  EXPECT_EQ(*inv[2].path, dev_node);
  EXPECT_EQ(*inv[3].path, m.tmp / "src/app/binaries/gemini-dist/bundle/gemini.js");
  auto control = quillo_app::gemini_control_runtime(m.env);
  ASSERT_TRUE(control) << control.error;
  EXPECT_EQ(control->bun, m.tmp / "path1/bun");
  // fs::path doesn't fold .. when it compares, so the expected value must spell the detour through
  // src/app as the locator joins it.
  EXPECT_EQ(control->control_script, m.tmp / "src/app/../sidecar/src/gemini-control.ts");
  EXPECT_EQ(control->node, dev_node);

  // With a resource folder, its copies only: a missing node is an error although the
  // source tree has one, and so is a missing bun/bun although PATH has one.
  m.with_resources();
  inv = quillo_app::runtime_locations::inventory(m.env);
  EXPECT_EQ(inv[2].name, "node");
  EXPECT_EQ(inv[2].error, quillo_app::kGeminiRuntimeUnavailable);
  EXPECT_EQ(quillo_app::gemini_bun(m.env).error, quillo_app::kGeminiRuntimeUnavailable);
  EXPECT_EQ(quillo_app::gemini_control_runtime(m.env).error, quillo_app::kGeminiRuntimeUnavailable);

  // Without either, nothing is found; a bare bun name is not a file.
  Machine bare;
  // The first relative path belongs below the resource folder, the second below the source tree's
  // app folder. With neither folder known there is nothing to join them to.
  EXPECT_EQ(quillo_app::gemini_runtime_file(bare.env, "node/node", "binaries/node-dist/node").error,
            quillo_app::kGeminiRuntimeUnavailable);
  EXPECT_EQ(quillo_app::gemini_bun(bare.env).error, quillo_app::kGeminiRuntimeUnavailable);
}

TEST(GoogleRuntime, ControlRuntimeFromTheResources) {
  Machine m;
  m.stage_everything();
  auto control = quillo_app::gemini_control_runtime(m.env);
  ASSERT_TRUE(control) << control.error;
  EXPECT_EQ(control->bun, m.res() / "bun/bun");
  EXPECT_EQ(control->control_script, m.res() / "sidecar/src/gemini-control.ts");
  EXPECT_EQ(control->node, m.res() / "node/node");
  EXPECT_EQ(control->gemini_bundle, m.res() / "gemini/bundle/gemini.js");
}

TEST(Claude, OverridePointingNowhereIsReportedFound) {
  Machine m;
  EXPECT_EQ(quillo_app::claude_binary(m.env).error, quillo_app::kClaudeNotInstalled);
  m.env.vars.set("QUILLO_CLAUDE_BIN", "/nowhere/claude");
  // An override for claude counts as found without a look at the disk, whereas bun and pi with an
  // override to nowhere are reported as not found.
  auto inv = quillo_app::runtime_locations::inventory(m.env);
  EXPECT_EQ(inv[4].name, "claude");
  EXPECT_EQ(inv[4].path, fs::path("/nowhere/claude"));
}

// Ranks from low to high: PATH, node_modules of the host that QUILLO_SIDECAR_MAIN names,
// node_modules of the staged sidecar, the resource folder's claude folder. The PATH copy stays
// throughout and must lose three times.
TEST(Claude, NativeBuildsOfTheAgentHostComeFirst) {
  Machine m;
  m.with_resources();
  m.program("path1/claude");
  auto arch = accounts::linux_arches()[1];
  std::string package = "claude-agent-sdk-" + std::string(arch.npm);
  // The agent host named by QUILLO_SIDECAR_MAIN carries its own copy.
  m.env.vars.set("QUILLO_SIDECAR_MAIN", (m.tmp / "host/src/main.ts").native());
  // host/src/main.ts itself is never written: the folder host follows from the path alone, and
  // node_modules is looked for there.
  fs::path host_copy = m.program(m.tmp / "host/node_modules/@anthropic-ai" / package / "claude");
  EXPECT_EQ(*quillo_app::claude_binary(m.env), fs::canonical(host_copy));
  fs::path staged_host = m.program(m.res() / "sidecar/node_modules/@anthropic-ai" / package / "claude");
  EXPECT_EQ(*quillo_app::claude_binary(m.env), fs::canonical(staged_host));
  fs::path staged = m.program(m.res() / "claude" / package / "claude");
  EXPECT_EQ(*quillo_app::claude_binary(m.env), fs::canonical(staged));
}

TEST(Codex, StagedCopyAndError) {
  Machine m;
  m.with_resources();
  EXPECT_EQ(quillo_app::codex_binary(m.env).error, quillo_app::kCodexNotInstalled);
  fs::path staged = m.program("res/codex/codex");
  EXPECT_EQ(*quillo_app::codex_binary(m.env), fs::canonical(staged));
}

// Other runtimes are found on PATH or in the home folder, but pi must ignore both copies put
// there.
TEST(Pi, NeverFromPath) {
  Machine m;
  m.with_resources();
  m.program("path1/pi");
  m.program("home/.local/bin/pi");
  auto inv = quillo_app::runtime_locations::inventory(m.env);
  EXPECT_EQ(inv[6].name, "pi");
  EXPECT_EQ(inv[6].error, quillo_app::kPiNotFound);

  fs::path staged = m.program("res/pi-dist/pi");
  EXPECT_EQ(*quillo_app::pi_binary(m.env), staged);
  m.env.vars.set("QUILLO_PI_BIN", "/nowhere/pi");
  m.env.vars.set("QUILLO_PI_EXT", "/nowhere/quillo-tools.ts");
  // The staged pi is still in place, so the error shows that an override replaces the search even
  // when it leads nowhere.
  inv = quillo_app::runtime_locations::inventory(m.env);
  EXPECT_EQ(inv[6].error, "not found (a spawn would try /nowhere/pi)");
  EXPECT_EQ(inv[7].name, "pi_extension");
  EXPECT_EQ(inv[7].error, "not found (a spawn would try /nowhere/quillo-tools.ts)");
}

TEST(PiExtension, StagedThenSourceTree) {
  Machine m;
  m.with_resources();
  m.with_dev_tree();
  EXPECT_EQ(quillo_app::pi_extension(m.env).error, quillo_app::kPiExtensionNotFound);
  fs::path tree = m.data("src/sidecar/pi/quillo-tools.ts");
  EXPECT_EQ(*quillo_app::pi_extension(m.env), fs::canonical(tree));
  fs::path staged = m.data("res/pi-ext/quillo-tools.ts");
  EXPECT_EQ(*quillo_app::pi_extension(m.env), staged);
}

TEST(Environment, ProductionWrapperReadsTheProcess) {
  auto env = quillo_app::runtime_locations::Environment::current();
#if defined(QUILLO_DEV_BUILD)
  EXPECT_TRUE(env.dev.has_value());
#else
  EXPECT_FALSE(env.dev.has_value());
#endif
  EXPECT_EQ(env.resource_dir, quillo_app::runtime_locations::RESOURCE_DIR.get());
  EXPECT_EQ(env.system.bin, (std::vector<fs::path>{"/usr/local/bin", "/usr/bin"}));
}

// Uses a cell of its own, because RESOURCE_DIR is shared by the whole process. Recording nullopt
// uses up the single set: get looks the same as before it, but a later path is refused.
TEST(Environment, ResourceFolderIsRecordedOnce) {
  quillo_app::runtime_locations::ResourceDirCell cell;
  EXPECT_EQ(cell.get(), std::nullopt);
  EXPECT_TRUE(cell.set(std::nullopt));
  EXPECT_FALSE(cell.set(fs::path("/opt/quillo")));
  EXPECT_EQ(cell.get(), std::nullopt);
}

}  // namespace
