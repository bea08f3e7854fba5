#pragma once
// A temporary machine for the runtime locators: a resource folder, a home folder,
// PATH folders, system folders and a source tree, all below one temporary folder.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "app/agents/runtime_locations.h"
#include "tests/support/temp_dir.h"

namespace runtime_test {

namespace fs = std::filesystem;

class Machine {
 public:
  Machine() {
    env.vars.set("HOME", (tmp / "home").native());
    env.vars.set("PATH", (tmp / "path1").native() + ":" + (tmp / "path2").native());
    env.system.global_node_modules = {tmp / "usr-local/lib/node_modules", tmp / "usr/lib/node_modules"};
    env.system.bin = {tmp / "usr-local/bin", tmp / "usr/bin"};
  }

  fs::path res() const { return tmp / "res"; }
  void with_resources() { env.resource_dir = res(); }
  void with_dev_tree() {
    fs::path src = tmp / "src";
    env.dev = quillo_app::runtime_locations::DevTree{tmp / "cwd", src / "app", src / "sidecar", src / "sidecar/src/main.ts",
                                           src / "sidecar/pi/quillo-tools.ts"};
  }

  // A native program (an ELF header), mode 0755.
  fs::path program(const fs::path& p) { return file(p, "\x7f" "ELF\x02\x01\x01", 0755); }
  // A script with the execute bit.
  fs::path script(const fs::path& p) { return file(p, "#!/bin/sh\nexit 0\n", 0755); }
  // Ordinary data, mode 0644.
  fs::path data(const fs::path& p) { return file(p, "console.log(1)\n", 0644); }

  fs::path file(const fs::path& p, std::string_view bytes, unsigned mode) {
    fs::path full = p.is_absolute() ? p : tmp.path() / p;
    fs::create_directories(full.parent_path());
    tmp.write(fs::relative(full, tmp.path()).native(), bytes);
    ::chmod(full.c_str(), mode);
    return full;
  }

  // Every runtime staged in the resource folder, as an installed application has them.
  void stage_everything() {
    with_resources();
    program("res/bun/bun");
    data("res/sidecar/src/main.ts");
    fs::create_directories(res() / "sidecar/node_modules");
    program("res/node/node");
    data("res/gemini/bundle/gemini.js");
    data("res/sidecar/src/gemini-control.ts");
    program(res() / "claude" / ("claude-agent-sdk-" + std::string(quillo_core::accounts::linux_arches()[0].npm)) /
            "claude");
    program("res/codex/codex");
    program("res/pi-dist/pi");
    data("res/pi-ext/quillo-tools.ts");
  }

  quillo_test::TempDir tmp;
  quillo_app::runtime_locations::Environment env;
};

}  // namespace runtime_test
