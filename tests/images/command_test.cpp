// read_asset through the headless dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/images/images.h"
#include "tests/images/png_bytes.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quillo_test::Headless;
using quillo_test::TempDir;

TEST(ReadAssetCommandTest, AnswersTheBytesOfAStoredImage) {
  TempDir tmp;
  Headless h;
  const std::string missing = ".quillo/assets/generated-0f8fad5b-d9cb-469f-a165-70867728950e.png";
  // A well-formed and a malformed path get the same answer, so the vault is looked for before the
  // path is judged.
  EXPECT_EQ(h.dispatch("read_asset", {{"path", missing}}).error_text(), "no vault open");
  EXPECT_EQ(h.dispatch("read_asset", {{"path", "../x.png"}}).error_text(), "no vault open");

  ASSERT_TRUE(h.dispatch("open_vault", {{"path", (tmp / "v").string()}}).ok());
  // Before anything is stored the folder is missing, and reading does not make it.
  EXPECT_EQ(h.dispatch("read_asset", {{"path", missing}}).error_text(), "no such generated image");
  EXPECT_FALSE(fs::exists(tmp / "v/.quillo/assets"));

  const std::string bytes = images_test::png(4, 4, 300);
  auto image = *quillo_core::images::store_png(tmp / "v", bytes);
  auto r = h.dispatch("read_asset", {{"path", image.path}});
  ASSERT_TRUE(r.ok()) << r.error_text();
  // The image must come back as raw bytes. The test image holds zero bytes, hence the comparison
  // over the full range.
  EXPECT_EQ(r.reply.kind, quillo_app::Reply::Kind::Binary);
  EXPECT_EQ(std::string(r.bytes().begin(), r.bytes().end()), bytes);

  // The folder exists by now, and the answer for an unknown image stays the same.
  EXPECT_EQ(h.dispatch("read_asset", {{"path", missing}}).error_text(), "no such generated image");
  EXPECT_EQ(h.dispatch("read_asset", {{"path", "../x.png"}}).error_text(),
            "not a generated image path (expected .quillo/assets/generated-<uuid>.png)");
  // The stored file gives way to a link with the same valid name. Its target was never created, so
  // the answer shows that the link itself is judged: following it would have ended in a missing
  // file.
  fs::remove(tmp / "v" / image.path);
  fs::create_symlink(tmp / "elsewhere.png", tmp / "v" / image.path);
  EXPECT_EQ(h.dispatch("read_asset", {{"path", image.path}}).error_text(),
            "that generated image is not a plain file in this vault");
}

}  // namespace
