// A save checked against the text it was based on, raced by another program that
// saves the same document by rename at the same moment.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "core/util/file.h"
#include "core/util/sha256.h"
#include "core/vault/vault.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::util::sha256_hex;
using quillo_core::vault::DocId;
using quillo_core::vault::Vault;
using quillo_test::read_file;
using quillo_test::temp_files;

TEST(SaveRace, AnOutsideSaveIsNeverWrittenOver) {
  quillo_test::TempDir tmp;
  Vault vault = Vault::open(tmp.path());
  const DocId id = DocId::make("note.md");
  const fs::path path = tmp / "note.md";

  // A save based on text that another program has replaced: refused, theirs kept.
  tmp.write("note.md", "base");
  tmp.write("theirs.md", "their text");
  fs::rename(tmp / "theirs.md", path);
  EXPECT_FALSE(vault.write_if(id, "my text", sha256_hex("base")));
  EXPECT_EQ(read_file(path), "their text");
  // Based on what is there, or on a file that is gone: written.
  ASSERT_TRUE(vault.write_if(id, "my text", sha256_hex("their text")));
  EXPECT_EQ(read_file(path), "my text");
  fs::remove(path);
  ASSERT_TRUE(vault.write_if(id, "again", sha256_hex("my text")));
  EXPECT_EQ(read_file(path), "again");

  // The race itself, many times over: the other program always saves once, so the
  // file must end with its text, whether its save came before ours (a conflict) or
  // after (it replaced ours). Our text at the end would mean theirs was lost.
  constexpr int kRaces = 1000;
  const std::string big(64 * 1024, 'x');
  int conflicts = 0;
  for (int race = 0; race < kRaces; ++race) {
    const std::string base = "base " + std::to_string(race) + (race % 10 == 0 ? big : "");
    const std::string theirs = "theirs " + std::to_string(race);
    tmp.write("note.md", base);
    tmp.write(".outside", theirs);
    std::atomic<bool> go{false};
    std::thread outsider([&] {
      while (!go.load()) {
      }
      for (int spin = 0; spin < race % 200; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
      fs::rename(tmp / ".outside", path);
    });
    go = true;
    if (!vault.write_if(id, "mine " + std::to_string(race), sha256_hex(base))) ++conflicts;
    outsider.join();
    ASSERT_EQ(read_file(path), theirs) << "race " << race;
  }
  EXPECT_EQ(temp_files(tmp.path()), 0);
  RecordProperty("conflicts", conflicts);
}

}  // namespace
