/*
 * Checks how the app finds and unpacks its embedded web files, using one table built from the
 * fixture folder and one empty table. resolve maps a request to an entry and falls back to the
 * index page, find takes an exact path, and unpack turns an entry's stored bytes back into the
 * file. The results are compared with the fixture files in the source tree, so that folder and the
 * embedded table must stay in step.
 */
#include "app/bridge/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

// The two tables the build embeds for this test (tests/assets/CMakeLists.txt).
extern const quillo_app::assets::Table& quillo_assets_test_table();
extern const quillo_app::assets::Table& quillo_assets_test_empty();

namespace {

using namespace quillo_app::assets;

// `rel` starts with a slash because it is appended straight to the folder name. Binary mode keeps
// line ends untouched for the byte comparison.
std::string fixture(const std::string& rel) {
  std::ifstream in(std::string(QUILLO_SOURCE_DIR) + "/tests/assets/fixture" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Assets, RequestPathsResolveLikeThePage) {
  const Table& t = quillo_assets_test_table();
  struct Case {
    const char* request;
    const char* served;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},  // one trailing slash is dropped
      {"/about", "/about.html"},
      {"/sub", "/sub/index.html"},
      {"/sub/", "/sub/index.html"},
      {"/with%20space.txt", "/with space.txt"},
      {"/%61ssets/app.js", "/assets/app.js"},
      {"/settings/providers", "/index.html"},  // a front-end route shows the page
      {"/missing.js", "/index.html"},
      {"/%zz", "/index.html"},
      {"/.gitkeep", "/.gitkeep"},
  };
  for (const auto& c : cases) {
    const Entry* e = resolve(t, c.request);
    ASSERT_NE(e, nullptr) << c.request;
    EXPECT_STREQ(e->path, c.served) << c.request;
  }
}

TEST(Assets, FilesAreServedUnpackedWithTheirType) {
  const Table& t = quillo_assets_test_table();
  for (const char* path : {"/index.html", "/assets/app.js", "/fonts/poppins/Test-Regular.ttf", "/.gitkeep"}) {
    const Entry* e = find(t, path);
    ASSERT_NE(e, nullptr) << path;
    auto bytes = unpack(*e);
    ASSERT_TRUE(bytes.has_value()) << path;
    EXPECT_EQ(*bytes, fixture(path)) << path;
    EXPECT_EQ(e->unpacked, bytes->size());
  }
  // An empty file unpacks to an engaged optional of size 0, which differs from the nullopt of a
  // failed unpack.
  EXPECT_EQ(unpack(*find(t, "/.gitkeep"))->size(), 0u);

  EXPECT_EQ(content_type("/index.html", ""), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("/assets/index-BZ1eLBfc.js", ""), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type("/assets/index.CSS", ""), "text/css; charset=utf-8");
  EXPECT_EQ(content_type("/fonts/poppins/Poppins-Bold.ttf", ""), "font/ttf");
  EXPECT_EQ(content_type("/fonts/poppins/p.woff2", ""), "font/woff2");
  // With no extension the type comes from the content, after leading blanks.
  EXPECT_EQ(content_type("/page", "  <!DOCTYPE html><html>"), "text/html; charset=utf-8");
  EXPECT_EQ(content_type("/.gitkeep", ""), "text/plain; charset=utf-8");
  // The length is given because the text starts with a zero byte, where a C string would end.
  EXPECT_EQ(content_type("/blob", std::string("\x00\x01", 2)), "application/octet-stream");
}

TEST(Assets, CorruptStreamAndMissingIndex) {
  const unsigned char junk[] = {0xff, 0xff, 0xff};
  Entry bad{"/x", junk, sizeof junk, 10};
  EXPECT_FALSE(unpack(bad).has_value());

  const Table& empty = quillo_assets_test_empty();
  // Without an index page the fallback has nothing to return.
  EXPECT_EQ(resolve(empty, "/"), nullptr);
}

}  // namespace
