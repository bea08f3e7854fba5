// Article images: what the header reader accepts and reads, the limits read_asset
// holds a file to, and which document texts refer to an image.
#include "core/publishing/images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/publishing/files.h"
#include "tests/article_images/image_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::publishing;
using namespace article_images_test;
using quillo_test::TempDir;

// Keeps the first `size` bytes, so a case can end a well-formed file at an exact offset. A size
// beyond the end returns the bytes unchanged.
std::string cut(std::string bytes, std::size_t size) { return bytes.substr(0, size); }

// Each format has a minimum length that must be present: 24 bytes for PNG and 30 for WebP. A JPEG
// frame must lie wholly inside the file. Cut to 12 bytes, frame(3, 2) still holds its height at
// offsets 7 to 8 and its width at 9 to 10, but its declared length of 11 runs to offset 15, so
// nothing is read.
TEST(ImageHeader, ReadsEachFormatInsideItsCheckedLength) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<ImageHeader> expected;
  };
  // At 40 bytes this is longer than the 24 and 30 bytes the other formats need, so the refusal
  // comes from the format and not from a short file.
  const std::string gif = "GIF89a" + std::string(34, '\0');
  // The WebP sizes sit on the edge of their bit fields. VP8L stores width minus one in 14 bits, so
  // 16384 becomes 0x3FFF and fills the field. VP8 keeps only the low 14 bits of its 16-bit width,
  // so 0x7123 must read as 0x3123. Among the JPEG cases, 0xC4 must be skipped as a table while
  // 0xCF counts as a frame.
  const Case cases[] = {
      {"png", png(8000, 5000), ImageHeader{"image/png", 8000, 5000}},
      {"png of 24 bytes", cut(png(7, 9), 24), ImageHeader{"image/png", 7, 9}},
      {"png of 23 bytes", cut(png(7, 9), 23), std::nullopt},
      {"gif", gif, std::nullopt},
      {"jpeg", jpeg({frame(640, 480)}), ImageHeader{"image/jpeg", 640, 480}},
      // Fill bytes, an application segment, a table and a too-short frame header come first.
      {"jpeg after other segments",
       jpeg({std::string("\xFF\xFF", 2) + segment(0xE0, 16, "JFIF"), segment(0xC4, 4), segment(0xC2, 6),
             frame(3, 2, 0xCF)}),
       ImageHeader{"image/jpeg", 3, 2}},
      {"jpeg with a scan before any frame", jpeg({segment(0xE0, 16), segment(0xDA, 8), frame(3, 2)}), std::nullopt},
      {"jpeg ending before any frame", "\xFF\xD8" + segment(0xE0, 4) + "\xFF\xD9", std::nullopt},
      {"jpeg segment past the end", cut(jpeg({segment(0xE0, 40)}), 20), std::nullopt},
      {"jpeg frame past the end", cut(jpeg({frame(3, 2)}), 12), std::nullopt},
      {"jpeg segment length below 2", jpeg({segment(0xE0, 1), frame(3, 2)}), std::nullopt},
      {"jpeg without a marker byte", std::string("\xFF\xD8\x00\xC0", 4) + frame(3, 2), std::nullopt},
      {"webp VP8X", webp_vp8x(16384, 300), ImageHeader{"image/webp", 16384, 300}},
      {"webp VP8L", webp_vp8l(16384, 5), ImageHeader{"image/webp", 16384, 5}},
      {"webp VP8", webp_vp8(0x7123, 90), ImageHeader{"image/webp", 0x3123, 90}},
      {"webp VP8X of 29 bytes", cut(webp_vp8x(4, 4), 29), std::nullopt},
      {"webp VP8L of 29 bytes", cut(webp_vp8l(4, 4), 29), std::nullopt},
      {"webp VP8 of 29 bytes", cut(webp_vp8(4, 4), 29), std::nullopt},
      {"webp VP8L without its signature byte", webp("VP8L", std::string(5, '\x2E')), std::nullopt},
      {"webp VP8 without its start code", webp("VP8 ", std::string(6, '\x9D')), std::nullopt},
      {"webp with another chunk", webp("ALPH", ""), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(image_header(c.bytes), c.expected) << c.what;
}

struct ReadAsset : testing::Test {
  TempDir dir;
  // Must stay below `dir`, since members are initialized in order of declaration. The canonical
  // form has no symbolic links left in it, so a link met later under the root is one the test
  // made.
  fs::path root = fs::canonical(dir.path());
};

// The file holds JPEG bytes under a .png name. The type has to come from the content, while the
// reported name is still the last part of the path.
TEST_F(ReadAsset, IdentifiesByContentAndHashes) {
  const std::string bytes = jpeg({frame(1200, 800)});
  dir.write("photos/photo.png", bytes);
  auto image = read_asset(root, "photos/photo.png");
  ASSERT_TRUE(image) << image.error.message;
  EXPECT_EQ(image->mime, "image/jpeg");
  EXPECT_EQ(image->name, "photo.png");
  EXPECT_EQ(image->width, 1200u);
  EXPECT_EQ(image->height, 800u);
  EXPECT_EQ(image->bytes, bytes);
  EXPECT_EQ(image->sha256, digest(bytes));
}

TEST_F(ReadAsset, RefusesWhatIsNotADeliverableImage) {
  dir.write("big.png", png(8001, 5000));
  dir.write("flat.png", png(0, 5000));
  // The product of these sides is 2^64 - 2^33 + 1. It fits in 64 unsigned bits, but in 32 bits it
  // would wrap to 1 and look like a tiny image.
  dir.write("huge.png", png(0xFFFFFFFF, 0xFFFFFFFF));
  dir.write("tall.webp", webp_vp8x(10000, 4001));
  dir.write("anim.gif", "GIF89a" + std::string(40, '\0'));
  // The 2 by 3 header is acceptable, so only the one byte above the size limit can cause the
  // refusal.
  dir.write("over.png", png(2, 3, kMaxImageBytes + 1));
  fs::create_directories(root / "folder.png");
  TempDir outside;
  outside.write("x.png", png());
  fs::create_symlink(outside / "x.png", root / "escape.png");
  fs::create_directory_symlink(outside.path(), root / "linked");
  struct Case {
    std::string path;
    ErrorText expected;
  };
  // The two symbolic links fail differently: a linked file outside the root counts as missing, a
  // linked folder as unsafe state. The last three paths are refused for their form, before any
  // lookup: the root has no x.png, yet the answer is not the one for a missing file, and the
  // absolute path names a file that does exist.
  const Case cases[] = {
      {"big.png", kImageTooManyPixels},
      {"flat.png", kImageTooManyPixels},
      {"huge.png", kImageTooManyPixels},
      {"tall.webp", kImageTooManyPixels},
      {"anim.gif", kImageFormat},
      {"over.png", kFileNotRegularOrTooLarge},
      {"folder.png", kFileNotRegularOrTooLarge},
      {"missing.png", kFileMissing},
      {"escape.png", kFileMissing},
      {"linked/x.png", kLocalStateUnsafe},
      {"./x.png", kChooseRegularFile},
      {(outside / "x.png").string(), kChooseRegularFile},
      {"../x.png", kChooseRegularFile},
  };
  for (const Case& c : cases) {
    auto image = read_asset(root, c.path);
    ASSERT_FALSE(image) << c.path;
    EXPECT_EQ(image.error, failure(c.expected)) << c.path;
  }
  // 8000 × 5000 is 40,000,000 pixels and passes, while 8001 × 5000 above, at 40,005,000, does not.
  // The limit itself is still allowed.
  dir.write("wide.png", png(8000, 5000));
  EXPECT_TRUE(read_asset(root, "wide.png"));
}

TEST(ReferencesImage, CountsImageAndLinkTargetsOnly) {
  const std::string path = "images/cover.png";
  struct Case {
    std::string text;
    bool expected;
  };
  // The target is compared as written: neither a longer name that starts with the path nor the
  // same file spelled with a leading ./ counts. Unclosed angle brackets, missing quotes and
  // mismatched quotes make no target either.
  const Case cases[] = {
      {"# Title\n\n![Cover](images/cover.png)\n", true},
      {"![Cover](images/cover.png \"The cover\")", true},
      {"![Cover](<images/cover.png>)", true},
      {"[the cover](images/cover.png)", true},
      {"<img alt=\"c\" src=\"images/cover.png\">", true},
      {"<img src='images/cover.png' />", true},
      {"See images/cover.png for the cover.", false},
      {"![Cover](images/cover.png.bak)", false},
      {"![Cover](./images/cover.png)", false},
      {"![Cover](<images/cover.png)", false},
      {"<img src=images/cover.png>", false},
      {"<img src=\"images/cover.png'>", false},
  };
  for (const Case& c : cases) EXPECT_EQ(references_image(c.text, path), c.expected) << c.text;
}

}  // namespace
