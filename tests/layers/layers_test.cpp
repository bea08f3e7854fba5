// The layers, checked on the source tree: nothing under core/ includes app/ or a
// desktop toolkit header (GTK, GDK, GLib, WebKit, libsecret), nothing of app/
// outside app/platform/ includes GTK, GDK, WebKit or libsecret, the vault's locked
// state (core/documents/vault_state.h) is included only inside core/documents/ and by
// the tests' helper for it in tests/support/, and neither the modules of core/ (its
// folders) nor the folders of app/ include each other in a cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDesktop[] = {"gtk/", "gdk/", "gdk-pixbuf/", "webkit2/", "webkit/", "jsc/", "libsecret/"};
constexpr std::string_view kGlib[] = {"glib.h", "glib/", "glib-unix.h", "gio/", "gobject/", "glib-object.h"};

// The header of the vault's locked state, and the folders that may include it.
constexpr std::string_view kVaultState = "core/documents/vault_state.h";
constexpr std::string_view kVaultStateReaders[] = {"core/documents/", "tests/support/"};

bool starts_with_any(std::string_view header, std::span<const std::string_view> prefixes) {
  for (std::string_view p : prefixes) {
    if (header.starts_with(p)) return true;
  }
  return false;
}

// The headers a source file includes, as written between the quotes or brackets.
std::vector<std::string> includes_of(const fs::path& file) {
  static const std::regex kInclude(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_search(line, m, kInclude)) out.push_back(m[1]);
  }
  return out;
}

// Every include of the tree at `root` that crosses a layer, as "file: header".
std::vector<std::string> violations(const fs::path& root) {
  std::vector<std::string> found;
  for (std::string_view layer : {"core", "app", "tests", "bench", "fuzz"}) {
    if (!fs::exists(root / layer)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) continue;
      const std::string rel = fs::relative(path, root).generic_string();
      const bool core = layer == "core";
      const bool app = layer == "app";
      const bool platform = rel.starts_with("app/platform/");
      const bool reads_vault_state = starts_with_any(rel, kVaultStateReaders);
      for (const std::string& header : includes_of(path)) {
        bool crosses = header == kVaultState && !reads_vault_state;
        if (core) crosses = crosses || header.starts_with("app/") || starts_with_any(header, kDesktop) || starts_with_any(header, kGlib);
        else if (app && !platform) crosses = crosses || starts_with_any(header, kDesktop);
        if (crosses) found.push_back(rel + ": " + header);
      }
    }
  }
  return found;
}

// The folder right under `layer` that `rel` (a path from the root) lies in, or ""
// for a file directly in the layer or outside it.
std::string module_of(std::string_view rel, std::string_view layer) {
  if (!rel.starts_with(layer) || rel.size() <= layer.size() || rel[layer.size()] != '/') return "";
  rel.remove_prefix(layer.size() + 1);
  const std::size_t slash = rel.find('/');
  return slash == std::string_view::npos ? "" : std::string(rel.substr(0, slash));
}

// Every cycle of includes between the folders of `layer` ("core" or "app") of the tree
// at `root`. For each folder that lies on a cycle, the shortest cycle through it,
// each cycle once, written from its first folder in byte order as
// "a -> b [file of a: header of b] -> a [file of b: header of a]", with the first
// include (by file path, then line) that makes each arrow.
std::vector<std::string> include_cycles(const fs::path& root, std::string_view layer) {
  if (!fs::exists(root / layer)) return {};
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
    const fs::path& path = entry.path();
    if (entry.is_regular_file() && (path.extension() == ".h" || path.extension() == ".cpp")) files.push_back(path);
  }
  std::sort(files.begin(), files.end());
  // arrows[a][b]: the first include by which folder a includes folder b.
  std::map<std::string, std::map<std::string, std::string>> arrows;
  for (const fs::path& path : files) {
    const std::string rel = fs::relative(path, root).generic_string();
    const std::string from = module_of(rel, layer);
    if (from.empty()) continue;
    for (const std::string& header : includes_of(path)) {
      const std::string to = module_of(header, layer);
      if (!to.empty() && to != from) arrows[from].try_emplace(to, rel + ": " + header);
    }
  }
  std::set<std::string> cycles;
  for (const auto& outgoing : arrows) {
    const std::string& start = outgoing.first;
    // Breadth first from `start` until an arrow leads back to it.
    std::map<std::string, std::string> came_from;
    std::deque<std::string> queue{start};
    std::string last;
    while (!queue.empty() && last.empty()) {
      const std::string at = queue.front();
      queue.pop_front();
      for (const auto& arrow : arrows[at]) {
        const std::string& next = arrow.first;
        if (next == start) {
          last = at;
          break;
        }
        if (came_from.try_emplace(next, at).second) queue.push_back(next);
      }
    }
    if (last.empty()) continue;
    std::vector<std::string> chain{start};
    for (std::string at = last; at != start; at = came_from[at]) chain.insert(chain.begin() + 1, at);
    std::rotate(chain.begin(), std::min_element(chain.begin(), chain.end()), chain.end());
    std::string text = chain.front();
    for (std::size_t i = 0; i < chain.size(); ++i) {
      const std::string& from = chain[i];
      const std::string& to = chain[(i + 1) % chain.size()];
      text += " -> " + to + " [" + arrows[from][to] + "]";
    }
    cycles.insert(text);
  }
  return {cycles.begin(), cycles.end()};
}

TEST(Layers, NoIncludeCrossesALayer) {
  EXPECT_EQ(violations(QUILLO_SOURCE_DIR), std::vector<std::string>{});
}

TEST(Layers, TheCheckSeesEachKindOfCrossing) {
  quillo_test::TempDir tree;
  tree.write("core/a/a.cpp", "#include \"core/a/a.h\"\n#include \"app/bridge/call.h\"\n#include <vector>\n");
  tree.write("core/a/b.h", "#pragma once\n  #  include <glib.h>\n#include <libsecret/secret.h>\n");
  tree.write("app/commands/c.cpp", "#include <gtk/gtk.h>\n#include \"core/a/a.h\"\n#include <glib.h>\n");
  tree.write("app/platform/d.cpp", "#include <gtk/gtk.h>\n#include <webkit2/webkit2.h>\n");
  tree.write("app/main.cpp", "#include <webkit2/webkit2.h>\n");
  // The vault's locked state: only its own folder and the tests' helper may include it.
  const std::string state = "#include \"core/documents/vault_state.h\"\n";
  for (const char* file : {"core/documents/d.cpp", "tests/support/vault.h", "core/rpc/r.cpp", "app/agents/a.cpp",
                           "tests/rpc/r_test.cpp", "bench/b.cpp"}) {
    tree.write(file, state);
  }
  std::vector<std::string> found = violations(tree.path());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"app/agents/a.cpp: core/documents/vault_state.h",
                                              "app/commands/c.cpp: gtk/gtk.h", "app/main.cpp: webkit2/webkit2.h",
                                              "bench/b.cpp: core/documents/vault_state.h",
                                              "core/a/a.cpp: app/bridge/call.h", "core/a/b.h: glib.h",
                                              "core/a/b.h: libsecret/secret.h",
                                              "core/rpc/r.cpp: core/documents/vault_state.h",
                                              "tests/rpc/r_test.cpp: core/documents/vault_state.h"}));
}

TEST(Layers, CoreModulesIncludeEachOtherWithoutACycle) {
  EXPECT_EQ(include_cycles(QUILLO_SOURCE_DIR, "core"), std::vector<std::string>{});
}

// app's folders, each including only those below it:
//   commands   the command bodies and the command table that names them
//   platform   the desktop layer, filling in the handles and dialogs declared below
//   lifecycle  start-up and exit (which stops the agents), launch report, close guard
//   documents  opening a vault (which stops the agents of the one before)
//   agents     the agent runtime, whose requests reach the Orvane state
//   orvane     the Orvane state and its commands' frame
//   bridge     calls, replies, arguments, the registry, the running application's
//              handle, and services.h, which names the services by declaration only
//   system     the opener program
// main.cpp, outside every folder, puts them together.
TEST(Layers, AppFoldersIncludeEachOtherWithoutACycle) {
  EXPECT_EQ(include_cycles(QUILLO_SOURCE_DIR, "app"), std::vector<std::string>{});
}

TEST(Layers, TheCycleCheckSeesEachCycleAndAcceptsAChain) {
  quillo_test::TempDir tree;
  // Two modules in a cycle, one of them also including itself and a chain.
  tree.write("core/a/a.h", "#include \"core/a/own.h\"\n#include \"core/b/b.h\"\n#include \"core/f/f.h\"\n");
  tree.write("core/b/b.cpp", "#include \"core/b/b.h\"\n#include \"core/a/a.h\"\n");
  tree.write("core/b/b.h", "#include \"core/a/a.h\"\n");
  // Three modules in a cycle.
  tree.write("core/e/e.cpp", "#include \"core/c/c.h\"\n");
  tree.write("core/c/c.cpp", "#include \"core/d/d.h\"\n#include <vector>\n");
  tree.write("core/d/d.h", "#include \"core/e/e.h\"\n#include \"app/x/x.h\"\n");
  // A chain, and includes of files outside any module.
  tree.write("core/f/f.h", "#include \"core/g/g.h\"\n#include \"core/top.h\"\n");
  tree.write("core/g/g.h", "#include \"core/h/h.h\"\n");
  tree.write("core/h/h.h", "#include \"core/util/u.h\"\n");
  tree.write("core/top.h", "#include \"core/a/a.h\"\n");
  // The same check reads app's folders.
  tree.write("app/x/x.cpp", "#include \"app/y/y.h\"\n#include \"core/a/a.h\"\n");
  tree.write("app/y/y.h", "#include \"app/x/x.h\"\n");
  tree.write("app/main.cpp", "#include \"app/x/x.h\"\n");

  EXPECT_EQ(include_cycles(tree.path(), "core"),
            (std::vector<std::string>{"a -> b [core/a/a.h: core/b/b.h] -> a [core/b/b.cpp: core/a/a.h]",
                                      "c -> d [core/c/c.cpp: core/d/d.h] -> e [core/d/d.h: core/e/e.h] -> c "
                                      "[core/e/e.cpp: core/c/c.h]"}));
  EXPECT_EQ(include_cycles(tree.path(), "app"),
            (std::vector<std::string>{"x -> y [app/x/x.cpp: app/y/y.h] -> x [app/y/y.h: app/x/x.h]"}));
}

}  // namespace
