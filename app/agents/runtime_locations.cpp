/*
 * Turns a snapshot of the process's surroundings into the path of each external runtime, or into
 * an error text to show. Lookups that honour an override variable try it first, then go on to the
 * resource folder, a developer copy or a search for installed tools. The Google runtime's lookups
 * take a stricter road that ends in google_file. RESOURCE_DIR has to be recorded before a snapshot
 * is taken, or that snapshot finds no staged copy. The inventory runs the same locators and turns
 * their results into a report.
 */
#include "app/agents/runtime_locations.h"

#include <array>

namespace quillo_app {

namespace fs = std::filesystem;
using runtime_locations::Environment;
using runtime_locations::Path;
using runtime_locations::PathOutcome;

namespace runtime_locations {

// A separate flag marks the recording, because none is itself a valid value. After set(nullopt)
// returns true, a later set("/opt/q") returns false and get() still gives none.
bool ResourceDirCell::set(std::optional<Path> dir) {
  std::lock_guard lock(mu_);
  if (recorded_) return false;
  recorded_ = true;
  dir_ = std::move(dir);
  return true;
}

// Returns a copy made under the lock, so the caller's value does not depend on the mutex.
std::optional<Path> ResourceDirCell::get() const {
  std::lock_guard lock(mu_);
  return dir_;
}

Environment Environment::current() {
  Environment env;
  env.resource_dir = RESOURCE_DIR.get();
  env.vars = quillo_core::util::EnvVars::current();
#if defined(QUILLO_DEV_BUILD) && defined(QUILLO_DEV_SOURCE_DIR)
  std::error_code ec;
  Path cwd = fs::current_path(ec);
  // Without a readable working folder the whole DevTree is left out, so the source tree's copies
  // are not offered either.
  if (!ec) {
    const Path source = QUILLO_DEV_SOURCE_DIR;
    env.dev = DevTree{cwd, source / "app", source / "sidecar", source / "sidecar/src/main.ts",
                      source / "sidecar/pi/quillo-tools.ts"};
  }
#endif
  return env;
}

std::optional<Path> staged(const Environment& env, const Path& relative) {
  if (!env.resource_dir) return std::nullopt;
  Path p = *env.resource_dir / relative;
  std::error_code ec;
  // The error_code form keeps a failed lookup from throwing; an entry that cannot be examined
  // counts as absent. Directories pass too, so a caller that needs a file has to test for one.
  if (!fs::exists(p, ec)) return std::nullopt;
  return p;
}

std::optional<Path> staged(const Path& relative) { return staged(Environment::current(), relative); }

}  // namespace runtime_locations

namespace {

bool regular_file(const Path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}

// An override variable's value, used unchanged (not tested, need not exist).
std::optional<Path> override_of(const Environment& env, std::string_view variable) {
  if (auto value = env.var(variable)) return Path(std::string(*value));
  return std::nullopt;
}

// A developer build's copy: the working folder's (relative path) or the source
// tree's, canonicalised when possible.
std::optional<Path> dev_copy(const Environment& env, const Path& relative, Path runtime_locations::DevTree::*tree_copy) {
  // The member pointer names which DevTree file stands in when the working folder has no copy. The
  // working folder is tried first, so a checkout Quillo is started from wins over the tree it was
  // built from.
  if (!env.dev) return std::nullopt;
  auto hit = first_existing(env.dev->working_dir / relative, (*env.dev).*tree_copy);
  if (!hit) return std::nullopt;
  std::error_code ec;
  Path canonical = fs::canonical(*hit, ec);
  // A path that cannot be canonicalised is still a file that was found, so it is returned as it
  // stands.
  return ec ? *hit : canonical;
}

// The Google runtime's files: resource-relative and source-tree-relative paths.
struct RuntimeFile {
  const char* resource;
  // The dev path is joined to app_dir, not to the source root.
  const char* dev;
};
constexpr RuntimeFile kNode{"node/node", "binaries/node-dist/node"};
constexpr RuntimeFile kGeminiBundle{"gemini/bundle/gemini.js", "binaries/gemini-dist/bundle/gemini.js"};
// The control script lies outside app/, hence the climb: with app_dir /src/app it becomes
// /src/app/../sidecar/src/gemini-control.ts.
constexpr RuntimeFile kGeminiControl{"sidecar/src/gemini-control.ts", "../sidecar/src/gemini-control.ts"};

PathOutcome runtime_file(const Environment& env, RuntimeFile file) {
  return gemini_runtime_file(env, file.resource, file.dev);
}

// An absolute regular file, or the Google runtime's error.
PathOutcome google_file(std::optional<Path> p) {
  // The absolute test matters for bun_binary's last resort: a bare "bun" is refused here, even if
  // the working folder happens to hold a file of that name.
  if (p && p->is_absolute() && regular_file(*p)) return PathOutcome::ok(std::move(*p));
  return PathOutcome::fail(kGeminiRuntimeUnavailable);
}

PathOutcome located(std::optional<Path> p, const char* error) {
  return p ? PathOutcome::ok(std::move(*p)) : PathOutcome::fail(error);
}

}  // namespace

std::optional<Path> first_existing(const Path& a, const Path& b) {
  if (regular_file(a)) return a;
  if (regular_file(b)) return b;
  return std::nullopt;
}

Path bun_binary(const Environment& env) {
  if (auto value = override_of(env, "QUILLO_BUN_BIN")) return *value;
  // The order of insertion is the order of preference. Nothing is tested until the loop below, so
  // adding a candidate earlier changes which bun wins.
  std::vector<Path> candidates;
  if (auto p = staged(env, "bun/bun")) candidates.push_back(*p);
  for (const Path& folder : quillo_core::accounts::path_folders(env.var("PATH"))) candidates.push_back(folder / "bun");
  for (const Path& folder : env.system.bin) candidates.push_back(folder / "bun");
  if (auto home = env.home()) candidates.push_back(*home / ".bun/bin/bun");
  for (const Path& p : candidates) {
    if (regular_file(p)) return p;
  }
  return "bun";
}

PathOutcome sidecar_main(const Environment& env) {
  if (auto value = override_of(env, "QUILLO_SIDECAR_MAIN")) return PathOutcome::ok(*value);
  // A staged script without node_modules beside it is passed over, and the search goes on to the
  // developer copy instead of failing at once.
  if (auto p = staged(env, "sidecar/src/main.ts"); p && regular_file(*p)) {
    std::error_code ec;
    auto root = sidecar_root(*p);
    if (root && fs::is_directory(*root / "node_modules", ec)) return PathOutcome::ok(*p);
  }
  return located(dev_copy(env, "sidecar/src/main.ts", &runtime_locations::DevTree::sidecar_main), kSidecarNotFound);
}

std::optional<Path> sidecar_root(const Path& main_script) {
  // Works on the text of the path alone: /opt/q/sidecar/src/main.ts gives /opt/q/sidecar, while
  // src/main.ts gives an empty path and so none.
  Path root = main_script.parent_path().parent_path();
  if (root.empty()) return std::nullopt;
  return root;
}

PathOutcome gemini_runtime_file(const Environment& env, const Path& resource_path, const Path& dev_path) {
  // A known resource folder settles the matter: a file missing there is an error, and the source
  // tree is not tried even in a developer build.
  if (env.resource_dir) return google_file(*env.resource_dir / resource_path);
  if (env.dev) return google_file(env.dev->app_dir / dev_path);
  return google_file(std::nullopt);
}

PathOutcome gemini_bun(const Environment& env) {
  // With a known resource folder QUILLO_BUN_BIN has no effect here, unlike in bun_binary. Without
  // one, bun_binary's answer still has to pass google_file.
  return google_file(env.resource_dir ? *env.resource_dir / "bun/bun" : bun_binary(env));
}

quillo_core::util::Outcome<quillo_core::gemini_account::ControlRuntime> gemini_control_runtime(
    const Environment& env) {
  using Result = quillo_core::util::Outcome<quillo_core::gemini_account::ControlRuntime>;
  PathOutcome bun = gemini_bun(env);
  QUILLO_TRY(bun);
  PathOutcome control = runtime_file(env, kGeminiControl);
  QUILLO_TRY(control);
  PathOutcome node = runtime_file(env, kNode);
  QUILLO_TRY(node);
  PathOutcome bundle = runtime_file(env, kGeminiBundle);
  QUILLO_TRY(bundle);
  // The four values are placed by position, so this order has to match the fields of
  // ControlRuntime.
  return Result::ok({*bun, *control, *node, *bundle});
}

PathOutcome claude_binary(const Environment& env) {
  auto arches = quillo_core::accounts::linux_arches();
  auto sdk_package = [](const auto& arch) { return "claude-agent-sdk-" + std::string(arch.npm); };

  // Folders that may hold a node_modules with the tool's native package. A folder can appear
  // twice, for example when sidecar_main picks the staged script, whose root is the resource
  // folder's sidecar.
  std::vector<Path> host_folders;
  if (env.resource_dir) host_folders.push_back(*env.resource_dir / "sidecar");
  // A failed sidecar lookup is not an error here; it only leaves one folder out.
  if (auto main = sidecar_main(env)) {
    if (auto root = sidecar_root(*main)) host_folders.push_back(*root);
  }
  if (env.dev) {
    host_folders.push_back(env.dev->working_dir / "sidecar");
    host_folders.push_back(env.dev->sidecar_dir);
  }

  // Candidates run from the resource folder's own copies to the packages under each host folder,
  // with every architecture tried in one folder before the next. Two architectures and three host
  // folders give 2 + 6 = 8 candidates when the resource folder is known.
  std::vector<Path> first;
  if (env.resource_dir) {
    for (const auto& arch : arches) first.push_back(*env.resource_dir / "claude" / sdk_package(arch) / "claude");
  }
  for (const Path& folder : host_folders) {
    for (const auto& arch : arches) {
      first.push_back(folder / "node_modules/@anthropic-ai" / sdk_package(arch) / "claude");
    }
  }
  return located(quillo_core::accounts::runtime_binary(env.vars, "QUILLO_CLAUDE_BIN", "claude", first, env.var("PATH"),
                                                       env.home(), env.system),
                 kClaudeNotInstalled);
}

PathOutcome codex_binary(const Environment& env) {
  std::vector<Path> first;
  // Only a staged copy that exists is put ahead of the general search.
  if (auto p = staged(env, "codex/codex")) first.push_back(*p);
  return located(quillo_core::accounts::runtime_binary(env.vars, "QUILLO_CODEX_BIN", "codex", first, env.var("PATH"),
                                                       env.home(), env.system),
                 kCodexNotInstalled);
}

PathOutcome pi_binary(const Environment& env) {
  if (auto value = override_of(env, "QUILLO_PI_BIN")) return PathOutcome::ok(*value);
  // staged checks existence only; the inventory adds the test for a regular file.
  return located(staged(env, "pi-dist/pi"), kPiNotFound);
}

PathOutcome pi_extension(const Environment& env) {
  if (auto value = override_of(env, "QUILLO_PI_EXT")) return PathOutcome::ok(*value);
  // Unlike the sidecar script, a staged extension needs no node_modules beside it to be chosen.
  if (auto p = staged(env, "pi-ext/quillo-tools.ts")) return PathOutcome::ok(*p);
  return located(dev_copy(env, "sidecar/pi/quillo-tools.ts", &runtime_locations::DevTree::pi_extension),
                 kPiExtensionNotFound);
}

// These overloads take a new snapshot on each call, so a resource folder recorded after one call
// is seen by the next.
Path bun_binary() { return bun_binary(Environment::current()); }
PathOutcome sidecar_main() { return sidecar_main(Environment::current()); }
PathOutcome gemini_runtime_file(const Path& resource_path, const Path& dev_path) {
  return gemini_runtime_file(Environment::current(), resource_path, dev_path);
}
PathOutcome gemini_bun() { return gemini_bun(Environment::current()); }
quillo_core::util::Outcome<quillo_core::gemini_account::ControlRuntime> gemini_control_runtime() {
  return gemini_control_runtime(Environment::current());
}
PathOutcome claude_binary() { return claude_binary(Environment::current()); }
PathOutcome codex_binary() { return codex_binary(Environment::current()); }
PathOutcome pi_binary() { return pi_binary(Environment::current()); }
PathOutcome pi_extension() { return pi_extension(Environment::current()); }

namespace runtime_locations {

namespace {

Entry entry(std::string name, PathOutcome outcome, bool must_be_file) {
  if (!outcome) return Entry{std::move(name), std::nullopt, std::move(outcome.error)};
  // A locator can succeed with a path nobody has tested. When bun_binary falls back to the bare
  // name and the working folder has no such file, the entry reads "not found (a spawn would try
  // bun)".
  if (must_be_file && !regular_file(*outcome)) {
    return Entry{std::move(name), std::nullopt, "not found (a spawn would try " + outcome->string() + ")"};
  }
  return Entry{std::move(name), std::move(*outcome), {}};
}

}  // namespace

Inventory inventory(const Environment& env) {
  // The flag is true where the locator may return an untested override, fallback or staged entry.
  // For node and gemini it is false because google_file has already made that test; claude and
  // codex are reported as runtime_binary gives them.
  Inventory inv;
  inv.push_back(entry("bun", PathOutcome::ok(bun_binary(env)), true));
  inv.push_back(entry("sidecar", sidecar_main(env), true));
  inv.push_back(entry("node", runtime_file(env, kNode), false));
  inv.push_back(entry("gemini", runtime_file(env, kGeminiBundle), false));
  inv.push_back(entry("claude", claude_binary(env), false));
  inv.push_back(entry("codex", codex_binary(env), false));
  inv.push_back(entry("pi", pi_binary(env), true));
  inv.push_back(entry("pi_extension", pi_extension(env), true));
  return inv;
}

Inventory inventory() { return inventory(Environment::current()); }

}  // namespace runtime_locations

}  // namespace quillo_app
