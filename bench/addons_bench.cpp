// The add-on scan that runs before every agent prompt, over a full tree: 256 entries in
// the skills folder, 32 of them accepted skills of 4 KiB (the others refused early:
// plain text files and folders without SKILL.md), and 64 extensions; then the skills
// block built from the accepted skills. The tree is generated in a temporary folder,
// removed at the end; runs are timed with a warm cache.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/addons/addons.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::addons;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct Tree {
  Tree() {
    std::string tmpl = (fs::temp_directory_path() / "quillo-addons-bench-XXXXXX").native();
    root = fs::path(::mkdtemp(tmpl.data())) / "addons";
    for (int i = 0; i < 256; ++i) {
      const std::string n = std::to_string(1000 + i);
      if (i < 32) {
        write(root / "skills" / ("skill-" + n + ".md"),
              "---\nname: Skill " + n + "\ndescription: A skill of the benchmark\n---\n" + std::string(4'000, 's'));
      } else if (i % 2 == 0) {
        write(root / "skills" / ("note-" + n + ".txt"), "not a skill");
      } else {
        fs::create_directories(root / "skills" / ("folder-" + n));
      }
    }
    for (int i = 0; i < 64; ++i) {
      const std::string id = "ext-" + std::to_string(100 + i);
      write(root / "extensions" / id / "manifest.json",
            R"({"apiVersion":1,"id":")" + id + R"(","name":"Extension","entry":"dist/index.js"})");
      write(root / "extensions" / id / "dist/index.js", "export {};\n");
    }
  }
  ~Tree() { fs::remove_all(root.parent_path()); }
  fs::path root;
};

Tree& tree() {
  static Tree t;
  return t;
}

void BM_LoadCatalog(benchmark::State& state) {
  for (auto _ : state) {
    AddonCatalog catalog = load_catalog(tree().root);
    if (catalog.skills.size() != 32 || catalog.extensions.size() != 64) state.SkipWithError("unexpected catalog");
    benchmark::DoNotOptimize(catalog);
  }
}
BENCHMARK(BM_LoadCatalog)->Unit(benchmark::kMillisecond);

void BM_SkillsPrompt(benchmark::State& state) {
  const AddonCatalog catalog = load_catalog(tree().root);
  for (auto _ : state) benchmark::DoNotOptimize(skills_prompt(catalog.skills));
}
BENCHMARK(BM_SkillsPrompt)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
