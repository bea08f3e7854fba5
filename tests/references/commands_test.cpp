// The reference commands: the bodies over a vault folder (replies, defaults, base64,
// the expected-vault check), then the commands through the dispatcher.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/commands/references.h"
#include "app/documents/vault_core.h"
#include "core/util/base64.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace cmd = quillo_app::references;
using quillo_app::json;
using quillo_app::Reply;
using quillo_test::TempDir;
using namespace std::string_literals;

json value_of(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Kind::Value) << r.json_text;
  return json::parse(r.json_text);
}
std::string error_of(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Kind::Error) << r.json_text;
  return r.kind == Reply::Kind::Error ? json::parse(r.json_text).get<std::string>() : "";
}

class ReferenceCommands : public testing::Test {
 protected:
  json add(std::string mime, std::string bytes, std::optional<std::string> text = std::nullopt) {
    return value_of(cmd::add_reference(tmp_.path(), "doc/frame-1", "n.txt", mime,
                                       quillo_core::util::base64_encode(bytes), text, std::nullopt));
  }
  TempDir tmp_;
};

TEST_F(ReferenceCommands, AddListReadRemove) {
  json added = add("text/plain", "hello", "hello");
  const std::string path = added["path"];
  EXPECT_EQ(added["kind"], "text");
  EXPECT_EQ(added["text_chars"], 5);
  EXPECT_FALSE(added.contains("extraction"));

  json listed = value_of(cmd::list_references(tmp_.path(), "doc/frame-1"));
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], added);
  EXPECT_EQ(value_of(cmd::list_references(tmp_.path(), "doc/frame-2")), json::array());

  Reply bytes = cmd::read_reference(tmp_.path(), path);
  ASSERT_EQ(bytes.kind, Reply::Kind::Binary);
  EXPECT_EQ(std::string(bytes.bytes.begin(), bytes.bytes.end()), "hello");

  EXPECT_EQ(cmd::remove_reference(tmp_.path(), path).kind, Reply::Kind::Value);
  EXPECT_EQ(cmd::remove_reference(tmp_.path(), path).json_text, "null");  // already gone
  EXPECT_EQ(error_of(cmd::read_reference(tmp_.path(), path)), "no such reference");
  EXPECT_EQ(error_of(cmd::list_references(tmp_.path(), "Doc")),
            "not a frame key (expected lowercase words separated by /)");
}

TEST_F(ReferenceCommands, Base64MustBeCanonicalStandardText) {
  const std::string mismatch = "the file does not match the type it was attached as";
  // "hi??" in the standard alphabet is "aGk/Pw==".
  for (const char* bad : {"aGk_Pw==", "aGk/Pw", "aGk/Pw=", "aGk-Pw=="}) {
    EXPECT_EQ(error_of(cmd::add_reference(tmp_.path(), "a", "n", "text/plain", bad, std::nullopt, std::nullopt)),
              mismatch)
        << bad;
  }
  EXPECT_EQ(error_of(cmd::add_reference(tmp_.path(), "a", "n", "text/plain", std::string(13'982'037, 'A'),
                                        std::nullopt, std::nullopt)),
            "a reference must be smaller than 10485760 bytes");
  EXPECT_FALSE(fs::exists(tmp_ / ".quillo"));
  EXPECT_EQ(value_of(cmd::add_reference(tmp_.path(), "a", "n", "text/plain", "aGk/Pw==", std::nullopt,
                                        std::nullopt))["bytes"],
            4);
}

TEST_F(ReferenceCommands, TextWindowDefaultsAndNextOffset) {
  const std::string path = add("text/plain", "x", std::string(50'000, 'a'))["path"];
  json w = value_of(cmd::read_reference_text(tmp_.path(), path, std::nullopt, std::nullopt));
  EXPECT_EQ(w["text"].get<std::string>().size(), 20'000u);
  EXPECT_EQ(w["offset"], 0);
  EXPECT_EQ(w["next_offset"], 20'000);
  // Keys in this order.
  EXPECT_EQ(cmd::read_reference_text(tmp_.path(), path, 49'999, 5).json_text,
            R"({"text":"a","offset":49999,"next_offset":null})");

  w = value_of(cmd::read_reference_text(tmp_.path(), path, 5'000, 100'000));
  EXPECT_EQ(w["text"].get<std::string>().size(), 40'000u);
  EXPECT_EQ(w["next_offset"], 45'000);
  w = value_of(cmd::read_reference_text(tmp_.path(), path, 60'000, std::nullopt));
  EXPECT_EQ(w["text"], "");
  EXPECT_EQ(w["offset"], 50'000);
  EXPECT_EQ(w["next_offset"], nullptr);

  const std::string short_path = add("text/plain", "x", "short")["path"];
  w = value_of(cmd::read_reference_text(tmp_.path(), short_path, std::nullopt, std::nullopt));
  EXPECT_EQ(w["text"], "short");
  EXPECT_EQ(w["next_offset"], nullptr);
}

// The text of the error `work` throws, or "none".
template <class F>
std::string thrown(F&& work) {
  try {
    work();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "none";
}

TEST(ReferenceCommandArgs, ExtractionReport) {
  EXPECT_EQ(cmd::extraction_arg(json(), "add_reference"), std::nullopt);
  auto given = cmd::extraction_arg(json::parse(R"({"status":"unreadable","extra":true})"), "add_reference");
  ASSERT_TRUE(given);
  EXPECT_EQ(given->status, quillo_core::references::ExtractionStatus::Unreadable);
  EXPECT_EQ(thrown([] { (void)cmd::extraction_arg(json::parse(R"({"status":"fine"})"), "add_reference"); }),
            "invalid args `extraction` for command `add_reference`: unknown variant `fine`, expected one of "
            "`complete`, `partial`, `unreadable`");
}

TEST(ExpectedVault, SameFolderOnlyThroughAnyPath) {
  TempDir tmp;
  fs::create_directories(tmp / "vault/sub");
  fs::create_directories(tmp / "other");
  fs::create_directory_symlink(tmp / "vault", tmp / "link");
  const fs::path root = tmp / "vault";
  auto check = [](const fs::path& open, const fs::path& expected) {
    auto same = quillo_app::require_same_vault(open, expected, cmd::kVaultChanged);
    return same ? std::string("none") : std::string(same.error);
  };

  EXPECT_EQ(check(root, tmp / "link"), "none");
  EXPECT_EQ(check(root, tmp / "vault/sub/.."), "none");
  EXPECT_EQ(check(root, tmp / "other"), cmd::kVaultChanged);
  EXPECT_EQ(check(root, tmp / "vault/sub"), cmd::kVaultChanged);
  EXPECT_EQ(check(root, tmp / "missing"), "No such file or directory");
  EXPECT_EQ(check(tmp / "gone", root), "No such file or directory");
}

// ---- Through the dispatcher ------------------------------------------------------------

using quillo_test::Headless;

const std::string kChanged(cmd::kVaultChanged);

class ReferenceDispatch : public testing::Test {
 protected:
  void open(const fs::path& path) {
    auto r = h.dispatch("open_vault", {{"path", path.string()}});
    ASSERT_TRUE(r.ok()) << r.error_text();
  }
  json add_args(const std::string& bytes, std::optional<fs::path> expected = std::nullopt) {
    json args = {{"frame_key", "doc/frame-1"},
                 {"name", "notes.md"},
                 {"mime", "text/markdown"},
                 {"data_base64", quillo_core::util::base64_encode(bytes)},
                 {"text", bytes}};
    if (expected) args["expected_vault"] = expected->string();
    return args;
  }

  TempDir tmp;
  Headless h;
};

TEST_F(ReferenceDispatch, WithoutAVaultEveryCommandSaysSo) {
  const std::string path = ".quillo/refs/doc/frame-1/0f8fad5b-d9cb-469f-a165-70867728950e.md";
  const std::vector<std::pair<std::string, json>> calls = {
      {"add_reference", add_args("x")},
      {"list_references", {{"frame_key", "doc/frame-1"}}},
      {"read_reference", {{"path", path}}},
      {"read_reference_text", {{"path", path}}},
      {"remove_reference", {{"path", path}, {"expected_vault", tmp.path().string()}}},
  };
  for (const auto& [name, args] : calls) EXPECT_EQ(h.dispatch(name, args).error_text(), "no vault open") << name;

  // A malformed report is an argument error, found before the vault is looked for.
  json args = add_args("x");
  args["extraction"] = {{"pages_read", 2}};
  EXPECT_EQ(h.dispatch("add_reference", args).error_text(),
            "invalid args `extraction` for command `add_reference`: missing field `status`");
}

TEST_F(ReferenceDispatch, AttachListReadAndRemove) {
  open(tmp / "vault");
  json args = add_args("# Notes\n\nbody");
  args["extraction"] = {{"status", "complete"}, {"original_chars", 99}, {"reason", nullptr}};
  auto added = h.dispatch("add_reference", args);
  ASSERT_TRUE(added.ok()) << added.error_text();
  const json record = added.value();
  EXPECT_EQ(record["extraction"], (json{{"status", "partial"}, {"original_chars", 99}}));
  EXPECT_EQ(record["truncated"], true);
  const std::string path = record["path"];

  auto listed = h.dispatch("list_references", {{"frame_key", "doc/frame-1"}, {"expected_vault", nullptr}});
  EXPECT_EQ(listed.reply.json_text, "[" + added.reply.json_text + "]");

  auto bytes = h.dispatch("read_reference", {{"path", path}});
  ASSERT_TRUE(bytes.ok()) << bytes.error_text();
  EXPECT_EQ(std::string(bytes.bytes().begin(), bytes.bytes().end()), "# Notes\n\nbody");

  auto window = h.dispatch("read_reference_text", {{"path", path}, {"offset", nullptr}, {"limit", 4}});
  EXPECT_EQ(window.reply.json_text, R"({"text":"# No","offset":0,"next_offset":4})");

  EXPECT_EQ(h.dispatch("remove_reference", {{"path", path}}).reply.json_text, "null");
  EXPECT_EQ(h.dispatch("remove_reference", {{"path", path}}).reply.json_text, "null");
  EXPECT_EQ(h.dispatch("list_references", {{"frame_key", "doc/frame-1"}}).value(), json::array());
  EXPECT_EQ(h.dispatch("read_reference", {{"path", path}}).error_text(), "no such reference");
}

TEST_F(ReferenceDispatch, ExpectedVaultAfterAVaultSwitch) {
  fs::create_directories(tmp / "a");
  fs::create_directory_symlink(tmp / "a", tmp / "a-link");
  open(tmp / "a");
  auto added = h.dispatch("add_reference", add_args("first", tmp / "a-link"));  // the same folder by a link
  ASSERT_TRUE(added.ok()) << added.error_text();
  const std::string path = added.value()["path"];

  open(tmp / "b");
  const json in_a = {{"expected_vault", (tmp / "a").string()}};
  auto with = [&](json args) {
    args.update(in_a);
    return args;
  };
  EXPECT_EQ(h.dispatch("add_reference", add_args("second", tmp / "a")).error_text(), kChanged);
  EXPECT_EQ(h.dispatch("list_references", with({{"frame_key", "doc/frame-1"}})).error_text(), kChanged);
  EXPECT_EQ(h.dispatch("read_reference_text", with({{"path", path}})).error_text(), kChanged);
  EXPECT_EQ(h.dispatch("remove_reference", with({{"path", path}})).error_text(), kChanged);
  EXPECT_FALSE(fs::exists(tmp / "b/.quillo/refs"));
  EXPECT_TRUE(fs::exists(tmp / "a" / path));
  // Without an expected vault, reads go to the vault open now.
  EXPECT_EQ(h.dispatch("read_reference", {{"path", path}}).error_text(), "no such reference");
  EXPECT_EQ(h.dispatch("add_reference", add_args("x", tmp / "missing")).error_text(), "No such file or directory");

  open(tmp / "a");
  EXPECT_EQ(h.dispatch("list_references", with({{"frame_key", "doc/frame-1"}})).value().size(), 1u);
}

}  // namespace
