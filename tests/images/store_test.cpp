/*
 * Checks the image store from the inside out: the error texts, the PNG header rules, the form of
 * an asset path, and then storing and reading files in a temporary vault. Bytes pass the PNG check
 * before a folder or file is made, and reading judges the path, the folder, the file's type, its
 * size and its content. Storing and reading answer with an Outcome that holds only a text, while
 * the import, the check and write_png throw ImageError, so two kind_of helpers bring both back to
 * a kind. Tests that expect a refusal also check what is left on disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/images/images.h"
#include "core/util/base64.h"
#include "tests/images/png_bytes.h"
#include "tests/support/errors.h"
#include "core/util/uuid.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::images;
using images_test::names_in;
using images_test::png;
using Kind = ImageError::Kind;
using quillo_test::error_of;
using quillo_test::mode_of;
using quillo_test::read_file;
using quillo_test::temp_files;
using quillo_test::TempDir;
using quillo_test::UmaskGuard;

constexpr fs::perms kOwnerOnly = fs::perms::owner_read | fs::perms::owner_write;
// A lower-case version 4 UUID, used to name files that a test puts in place itself.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// A call that throws nothing comes back as Storage. No caller here expects that kind, so an
// unexpected success fails the comparison.
Kind kind_of(const std::function<void()>& f) {
  auto e = error_of<ImageError>(f);
  return e ? e->kind() : Kind::Storage;
}

// The same for a call that answers an Outcome (store_png, read_asset): the kind whose
// fixed text the failure is; Storage for any other text or none.
template <class T>
Kind kind_of(const quillo_core::util::Outcome<T>& answer) {
  if (answer) return Kind::Storage;
  // The list holds the kinds these tests expect from storing and reading. A further kind has to be
  // added, or its text will come back as Storage.
  for (Kind kind : {Kind::NotPng, Kind::TooLarge, Kind::InvalidAssetPath, Kind::AssetNotFound, Kind::AssetsNotDirectory,
                    Kind::AssetNotPlainFile, Kind::NotAVault}) {
    if (answer.error == ImageError(kind).what()) return kind;
  }
  return Kind::Storage;
}
template <class T>
std::string text_of(const quillo_core::util::Outcome<T>& answer) {
  // Success gives an empty text, which differs from any expected message.
  return answer ? "" : answer.error;
}

TEST(ImageErrorTest, DisplayTexts) {
  const std::vector<std::pair<ImageError, std::string>> cases = {
      {ImageError(Kind::MissingApiKey), "add an OpenAI API key in provider settings to generate images"},
      {ImageError(Kind::KeychainUnavailable),
       "the credential store could not be read -- unlock your login keyring and try again"},
      {ImageError(Kind::InvalidApiKey), "that API key cannot be sent in a request header"},
      {ImageError(Kind::EmptyPrompt), "the image prompt is empty"},
      {ImageError(Kind::PromptTooLong), "the image prompt is longer than 4000 characters"},
      {ImageError(Kind::ProviderUnreachable), "the image provider could not be reached"},
      {ImageError::provider_status(401), "the image provider answered HTTP 401"},
      {ImageError(Kind::NoImageInAnswer), "the image provider's answer was not a single generated image"},
      {ImageError(Kind::NotPng), "that file is not a PNG image"},
      {ImageError(Kind::TooLarge), "the image is larger than 12582912 bytes"},
      {ImageError(Kind::InvalidAssetPath), "not a generated image path (expected .quillo/assets/generated-<uuid>.png)"},
      {ImageError(Kind::AssetNotFound), "no such generated image"},
      {ImageError(Kind::AssetsNotDirectory), ".quillo/assets' is not a plain directory in this vault"},
      {ImageError(Kind::AssetNotPlainFile), "that generated image is not a plain file in this vault"},
      {ImageError(Kind::NotAVault), "not a vault directory"},
      {ImageError::storage("could not pick an unused asset name"),
       "image storage failed: could not pick an unused asset name"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.what(), text);
  // The status is kept as a number as well as in the text, so callers need not parse the message.
  EXPECT_EQ(ImageError::provider_status(401).status(), 401);
  // An error code from the system becomes a storage error with the system's own message after the
  // fixed prefix.
  EXPECT_EQ(storage(std::make_error_code(std::errc::permission_denied)).what(),
            std::string("image storage failed: Permission denied"));
}

// Takes a valid image and breaks one rule at a time. 16384 is the longest side allowed, and the
// size cap itself is still accepted.
TEST(PngCheckTest, HeaderRules) {
  EXPECT_EQ(check_png(png(2, 3)).width, 2u);
  EXPECT_EQ(check_png(png(2, 3)).height, 3u);
  EXPECT_NO_THROW(check_png(png(16384, 16384)));
  EXPECT_NO_THROW(check_png(png(1, 1, kMaxImageBytes)));

  struct Case {
    std::string name;
    std::string bytes;
    Kind kind;
  };
  std::string bad_signature = png();
  // Byte 1 is the "P" of the signature.
  bad_signature[1] = 'p';
  std::string long_header = png();
  // The chunk length fills bytes 8 to 11 with the highest byte first, so this turns the 13 that a
  // header must have into 14.
  long_header[11] = 0x0E;
  std::string other_first_chunk = png();
  // Bytes 12 to 15 hold the type of the first chunk, directly after its length.
  other_first_chunk.replace(12, 4, "IDAT");
  std::string broken_end = png();
  // Changes the last byte of the end chunk's checksum: the closing bytes are compared, although
  // the header's checksum is not.
  broken_end.back() = 0;
  // The 44-byte case leaves out byte 33, the first byte of the end chunk, so header and signature
  // stay whole and just the length is short. The JPEG has 66 bytes, so there it is the content
  // that decides.
  const std::vector<Case> cases = {
      {"44 bytes", png().substr(0, 33) + png().substr(34), Kind::NotPng},
      {"one byte over the cap", png(1, 1, kMaxImageBytes + 1), Kind::TooLarge},
      {"signature", bad_signature, Kind::NotPng},
      {"header length", long_header, Kind::NotPng},
      {"first chunk not IHDR", other_first_chunk, Kind::NotPng},
      {"damaged end chunk", broken_end, Kind::NotPng},
      {"data after the end chunk", png() + "x", Kind::NotPng},
      {"width 0", png(0, 3), Kind::NotPng},
      {"height 0", png(2, 0), Kind::NotPng},
      {"width 16385", png(16385, 3), Kind::NotPng},
      {"height 16385", png(2, 16385), Kind::NotPng},
      {"a JPEG", std::string("\xff\xd8\xff\xe0") + std::string(60, 'j') + "\xff\xd9", Kind::NotPng},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind_of([&] { check_png(c.bytes); }), c.kind) << c.name;
  }
}

TEST(AssetPathTest, OnlyTheGeneratedImageForm) {
  const std::string good = std::string(".quillo/assets/generated-") + kUuid + ".png";
  // 15 characters for the folders, 10 for "generated-", 36 for the UUID and 4 for ".png".
  EXPECT_EQ(good.size(), 65u);
  EXPECT_TRUE(is_asset_path(good));
  // These differ from the good form in letter case, folder, prefix, dashes or ending. Some of them
  // would lead to the same file on disk, but one image has just one accepted spelling.
  for (const std::string& bad : {
           std::string(".quillo/assets/generated-0F8FAD5B-D9CB-469F-A165-70867728950E.png"),
           std::string(".quillo/assets/generated-") + kUuid + ".PNG",
           std::string(".quillo/assets/../assets/generated-") + kUuid + ".png",
           std::string(".quillo/assets/sub/generated-") + kUuid + ".png",
           std::string("./.quillo/assets/generated-") + kUuid + ".png",
           std::string("/.quillo/assets/generated-") + kUuid + ".png",
           std::string(".quillo/refs/generated-") + kUuid + ".png",
           std::string(".quillo/assets/image-") + kUuid + ".png",
           std::string(".quillo/assets/generated-0f8fad5bd9cb469fa16570867728950e.png"),
           std::string(".quillo/assets/generated-") + kUuid + ".png/",
           std::string(".quillo/assets/"),
           std::string(""),
       }) {
    EXPECT_FALSE(is_asset_path(bad)) << bad;
  }
  EXPECT_TRUE(quillo_core::util::is_lower_uuid(kUuid));
  // One digit short, then an underscore in place of a dash, then a "g", which is no hexadecimal
  // digit.
  EXPECT_FALSE(quillo_core::util::is_lower_uuid("0f8fad5b-d9cb-469f-a165-70867728950"));
  EXPECT_FALSE(quillo_core::util::is_lower_uuid("0f8fad5b-d9cb-469f-a165_70867728950e"));
  EXPECT_FALSE(quillo_core::util::is_lower_uuid("0f8fad5g-d9cb-469f-a165-70867728950e"));
}

// Provides an empty vault. The .quillo folder is not created, so a test can see whether a call
// made it.
class ImageStoreTest : public testing::Test {
 protected:
  ImageStoreTest() { fs::create_directory(root()); }
  fs::path root() const { return tmp_ / "vault"; }
  fs::path assets() const { return root() / ".quillo/assets"; }

  TempDir tmp_;
};

TEST_F(ImageStoreTest, StoresAnOwnerOnlyFileAndReadsItBack) {
  // A fixed umask makes the folder modes predictable: 0777 without 022 is 0755. The image file
  // must be 0600 all the same.
  UmaskGuard umask(022);
  const std::string bytes = png(640, 480, 1000);
  GeneratedImage image = *store_png(root(), bytes);

  EXPECT_THAT(image.path, testing::MatchesRegex(R"(\.quillo/assets/generated-[0-9a-f-]{36}\.png)"));
  EXPECT_TRUE(is_asset_path(image.path));
  EXPECT_EQ(image.mime, "image/png");
  EXPECT_EQ(image.bytes, 1000u);
  EXPECT_EQ(image.width, 640u);
  EXPECT_EQ(image.height, 480u);
  // Version 4 UUIDs.
  EXPECT_EQ(image.path[39], '4');

  const fs::path file = root() / image.path;
  EXPECT_EQ(read_file(file), bytes);
  EXPECT_EQ(mode_of(file), kOwnerOnly);
  EXPECT_EQ(mode_of(root() / ".quillo"), fs::perms(0755));
  EXPECT_EQ(mode_of(assets()), fs::perms(0755));
  EXPECT_EQ(names_in(assets()).size(), 1u);
  EXPECT_EQ(temp_files(root()), 0);

  AssetRead read = *read_asset(root(), image.path);
  EXPECT_EQ(read.path, image.path);
  EXPECT_EQ(read.mime, "image/png");
  EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), bytes);

  // A second store gets a name of its own.
  GeneratedImage second = *store_png(root(), bytes);
  // The bytes are the same as before, so the name is not derived from the content and nothing is
  // merged.
  EXPECT_NE(second.path, image.path);
  EXPECT_EQ(names_in(assets()).size(), 2u);
}

TEST_F(ImageStoreTest, SizeLimitsOnStoreAndRead) {
  GeneratedImage largest = *store_png(root(), png(1, 1, kMaxImageBytes));
  EXPECT_EQ(largest.bytes, kMaxImageBytes);
  EXPECT_EQ(read_asset(root(), largest.path)->bytes.size(), kMaxImageBytes);

  EXPECT_EQ(kind_of(store_png(root(), png(1, 1, kMaxImageBytes + 1))), Kind::TooLarge);

  // A stored file that grew past the cap is refused on reading.
  const std::string path = std::string(".quillo/assets/generated-") + kUuid + ".png";
  tmp_.write("vault/" + path, png());
  // The file starts as a valid 45-byte PNG and is extended with zeros, which also spoils its
  // ending. The expected TooLarge therefore shows that the size is judged before the content.
  fs::resize_file(root() / path, kMaxImageBytes + 1);
  EXPECT_EQ(kind_of(read_asset(root(), path)), Kind::TooLarge);
}

TEST_F(ImageStoreTest, BadBytesTouchNothing) {
  // 66 bytes, long enough for the length rule, so the signature is what fails. No folder may exist
  // afterwards, as the check comes before anything is created.
  EXPECT_EQ(kind_of(store_png(root(), std::string("GIF89a") + std::string(60, '\0'))), Kind::NotPng);
  EXPECT_FALSE(fs::exists(root() / ".quillo"));
  EXPECT_EQ(kind_of([&] { import_generated_png(root(), "not base64!"); }), Kind::NoImageInAnswer);
  EXPECT_FALSE(fs::exists(root() / ".quillo"));
}

TEST_F(ImageStoreTest, ImportTakesOnlyCanonicalBase64) {
  std::string bytes = png(7, 9, 100);
  // Bytes 40 to 45 lie in the filler, so the image stays valid. Bytes 42 to 44 form a whole base64
  // group of 0xff and become "////". 100 is 33 * 3 + 1, which gives the "==" at the end.
  bytes.replace(40, 6, 6, '\xff');  // so the text holds '/' (and padding: 100 bytes)
  const std::string b64 = quillo_core::util::base64_encode(bytes);
  GeneratedImage image = import_generated_png(root(), b64);
  EXPECT_EQ(image.width, 7u);
  EXPECT_EQ(image.bytes, 100u);
  EXPECT_EQ(read_file(root() / image.path), bytes);

  std::string unpadded = b64;
  while (unpadded.back() == '=') unpadded.pop_back();
  ASSERT_NE(unpadded, b64);
  std::string wrapped = b64;
  // 76 characters is the usual line length of wrapped base64 in mail.
  wrapped.insert(76, "\r\n");
  std::string url_safe = b64;
  std::replace(url_safe.begin(), url_safe.end(), '+', '-');
  std::replace(url_safe.begin(), url_safe.end(), '/', '_');
  ASSERT_NE(url_safe, b64);
  // A lenient decoder would get the right bytes from these, yet they are refused because only the
  // exact standard encoding counts.
  for (const std::string& bad : {unpadded, wrapped, url_safe, b64 + "\n", " " + b64}) {
    EXPECT_EQ(kind_of([&] { import_generated_png(root(), bad); }), Kind::NoImageInAnswer) << bad;
  }
  // This text is proper base64, so it passes the decoder and is refused by the PNG check instead.
  EXPECT_EQ(kind_of([&] { import_generated_png(root(), quillo_core::util::base64_encode("\xff\xd8\xff")); }),
            Kind::NotPng);
  EXPECT_EQ(kind_of([&] { import_generated_png(root(), std::string(kMaxBase64Chars + 1, 'A')); }),
            Kind::TooLarge);
  // Just the first import left a file.
  EXPECT_EQ(names_in(assets()).size(), 1u);
}

TEST_F(ImageStoreTest, LinkedAssetsFolderIsRefused) {
  const fs::path elsewhere = tmp_ / "elsewhere";
  // The link target holds a valid PNG under the very name asked for, so reading through a link
  // would succeed and be noticed.
  fs::create_directories(elsewhere / "assets");
  const std::string path = std::string(".quillo/assets/generated-") + kUuid + ".png";
  tmp_.write("elsewhere/assets/generated-" + std::string(kUuid) + ".png", png());

  // `.quillo` itself a link.
  fs::create_directory_symlink(elsewhere, root() / ".quillo");
  EXPECT_EQ(text_of(store_png(root(), png())), ".quillo/assets' is not a plain directory in this vault");
  EXPECT_EQ(kind_of(read_asset(root(), path)), Kind::AssetsNotDirectory);

  // `assets` a link.
  fs::remove(root() / ".quillo");
  // Removing a link leaves its target alone, so the folder outside still stands. Now .quillo is a
  // real folder and the link sits one level deeper.
  fs::create_directory(root() / ".quillo");
  fs::create_directory_symlink(elsewhere / "assets", assets());
  EXPECT_EQ(kind_of(store_png(root(), png())), Kind::AssetsNotDirectory);
  // The folder is checked before the provider is asked, so this fails without an answer from the
  // network.
  EXPECT_EQ(kind_of([&] { generate_image(root(), "sk-test", "a cat"); }), Kind::AssetsNotDirectory);
  EXPECT_EQ(kind_of(read_asset(root(), path)), Kind::AssetsNotDirectory);

  // `assets` a file.
  fs::remove(assets());
  tmp_.write("vault/.quillo/assets", "x");
  EXPECT_EQ(kind_of(store_png(root(), png())), Kind::AssetsNotDirectory);
  // Still the single file from the start: nothing was written through either link.
  EXPECT_EQ(names_in(elsewhere / "assets").size(), 1u);
}

TEST_F(ImageStoreTest, ReadRefusals) {
  const std::string path = std::string(".quillo/assets/generated-") + kUuid + ".png";
  // No folder: not found, and nothing is created.
  EXPECT_EQ(kind_of(read_asset(root(), path)), Kind::AssetNotFound);
  EXPECT_FALSE(fs::exists(root() / ".quillo"));
  fs::create_directories(assets());
  EXPECT_EQ(kind_of(read_asset(root(), path)), Kind::AssetNotFound);

  // The path's form is judged first, so a wrong ending is an invalid path and not a missing file.
  EXPECT_EQ(kind_of(read_asset(root(), std::string(".quillo/assets/generated-") + kUuid + ".PNG")),
            Kind::InvalidAssetPath);
  EXPECT_EQ(kind_of(read_asset(root(), "../outside.png")), Kind::InvalidAssetPath);

  // A link named like an image, even to a valid PNG inside the vault.
  GeneratedImage real = *store_png(root(), png());
  // The target is a good image in the same folder, but a link is refused whatever it points to.
  fs::create_symlink(root() / real.path, root() / path);
  EXPECT_EQ(kind_of(read_asset(root(), path)), Kind::AssetNotPlainFile);
  fs::remove(root() / path);
  // Cutting the 15 characters of ".quillo/assets/" leaves the bare file name, which resolves
  // inside the folder.
  fs::create_symlink(real.path.substr(15), root() / path);  // relative link in the folder
  EXPECT_EQ(kind_of(read_asset(root(), path)), Kind::AssetNotPlainFile);

  // A folder named like an image.
  fs::remove(root() / path);
  fs::create_directory(root() / path);
  EXPECT_EQ(kind_of(read_asset(root(), path)), Kind::AssetNotPlainFile);

  // A plain file that is no PNG.
  fs::remove(root() / path);
  // A regular file passes the path and type checks, so its content is what gets it refused. The
  // text is longer than the 45 bytes of the smallest PNG.
  tmp_.write("vault/" + path, "just text, long enough to pass the length rule of the check.....");
  EXPECT_EQ(kind_of(read_asset(root(), path)), Kind::NotPng);
}

TEST_F(ImageStoreTest, VaultRootMustBeAFolder) {
  EXPECT_EQ(kind_of(store_png(tmp_ / "missing", png())), Kind::NotAVault);
  tmp_.write("file", "x");
  EXPECT_EQ(kind_of(store_png(tmp_ / "file", png())), Kind::NotAVault);
  // The image path is well formed, so the error can come only from the root being a file.
  EXPECT_EQ(kind_of(read_asset(tmp_ / "file", std::string(".quillo/assets/generated-") + kUuid + ".png")),
            Kind::NotAVault);
  // A vault reached through a link is fine: the root is resolved first.
  fs::create_directory_symlink(root(), tmp_ / "via-link");
  GeneratedImage image = *store_png(tmp_ / "via-link", png());
  // Looked up through the real path, which shows that the image landed in the vault behind the
  // link.
  EXPECT_TRUE(fs::exists(root() / image.path));
}

// Calls write_png directly with its own source of names, to make collisions happen on purpose.
// Eight names may be drawn for one image, and an existing file must survive each collision.
TEST_F(ImageStoreTest, TakenNamesAreNeverReplaced) {
  // write_png expects the folder to exist, so the test makes it itself.
  fs::create_directories(assets());
  std::vector<std::string> taken;
  for (int i = 0; i < 8; ++i) {
    taken.push_back("00000000-0000-4000-8000-00000000000" + std::to_string(i));
    tmp_.write("vault/.quillo/assets/generated-" + taken.back() + ".png", "old " + std::to_string(i));
  }
  const std::string fresh = "00000000-0000-4000-8000-0000000000ff";

  // Seven taken names, then a free one.
  std::vector<std::string> script(taken.begin(), taken.begin() + 7);
  // The free name comes eighth, on the last draw allowed.
  script.push_back(fresh);
  std::size_t drawn = 0;
  // at() throws when the list runs out, so a ninth draw would show up as a different failure.
  GeneratedImage image = write_png(assets(), png(), [&] { return script.at(drawn++); });
  EXPECT_EQ(drawn, 8u);
  EXPECT_EQ(image.path, ".quillo/assets/generated-" + fresh + ".png");

  // Eight taken names in a row.
  drawn = 0;
  auto error = error_of<ImageError>([&] { write_png(assets(), png(), [&] { return taken.at(drawn++); }); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::Storage);
  EXPECT_STREQ(error->what(), "image storage failed: could not pick an unused asset name");
  EXPECT_EQ(drawn, 8u);

  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(read_file(assets() / ("generated-" + taken[i] + ".png")), "old " + std::to_string(i));
  }
  // The eight old files and the one stored under the fresh name; the failed attempt added nothing.
  EXPECT_EQ(names_in(assets()).size(), 9u);
  EXPECT_EQ(temp_files(root()), 0);
}

TEST_F(ImageStoreTest, FileSystemFailuresAreStorageErrors) {
  // The missing folder is not created here; the system's error is passed on as a storage error,
  // with its message after the prefix.
  auto error = error_of<ImageError>([&] { write_png(root() / "no-such-folder", png()); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->kind(), Kind::Storage);
  EXPECT_THAT(error->what(), testing::StartsWith("image storage failed: No such file or directory"));
  EXPECT_EQ(temp_files(root()), 0);
}

}  // namespace
