// The layers, checked on the source tree: nothing under core/ includes app/ or a
// desktop toolkit header (GTK, GDK, GLib, WebKit, libsecret), and nothing of app/
// outside app/platform/ includes GTK, GDK, WebKit or libsecret.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDesktop[] = {"gtk/", "gdk/", "gdk-pixbuf/", "webkit2/", "webkit/", "jsc/", "libsecret/"};
constexpr std::string_view kGlib[] = {"glib.h", "glib/", "glib-unix.h", "gio/", "gobject/", "glib-object.h"};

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
  for (std::string_view layer : {"core", "app"}) {
    if (!fs::exists(root / layer)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / layer)) {
      const fs::path& path = entry.path();
      if (!entry.is_regular_file() || (path.extension() != ".h" && path.extension() != ".cpp")) continue;
      const std::string rel = fs::relative(path, root).generic_string();
      const bool core = layer == "core";
      const bool platform = rel.starts_with("app/platform/");
      for (const std::string& header : includes_of(path)) {
        bool crosses = false;
        if (core) crosses = header.starts_with("app/") || starts_with_any(header, kDesktop) || starts_with_any(header, kGlib);
        else if (!platform) crosses = starts_with_any(header, kDesktop);
        if (crosses) found.push_back(rel + ": " + header);
      }
    }
  }
  return found;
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
  std::vector<std::string> found = violations(tree.path());
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"app/commands/c.cpp: gtk/gtk.h", "app/main.cpp: webkit2/webkit2.h",
                                              "core/a/a.cpp: app/bridge/call.h", "core/a/b.h: glib.h",
                                              "core/a/b.h: libsecret/secret.h"}));
}

}  // namespace
