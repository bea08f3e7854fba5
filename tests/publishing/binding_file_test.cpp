// The publishing context's reader and checks, and the binding file: where it lives,
// what loading and saving accept, and that a failed save leaves the old file alone.
#include "core/publishing/binding_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/publishing/files.h"
#include "core/util/uuid.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::publishing;
using quillo_core::util::json;
using quillo_test::TempDir;

// Sixty-four lower-case letters meet the hash rule of canonical_root; the cases below show the
// same length in capitals and a length of 63 both giving kSaveBeforeDelivery.
const std::string kHash(64, 'a');

// Opened in binary mode so that files compare byte for byte. A file that cannot be opened reads as
// an empty string, not as an error.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Only the user id varies. It is one of the seven texts behind the file name, so
// identity("user-2") leads to a different binding file while origin and organization stay the
// same.
PublishingIdentity identity(std::string user = "user-1") {
  return {"https://orvane.example", {"conn-1", {std::move(user), "Ann"}, {"org-1", "Acme"}, {"website:read"}}, 3};
}

// ---- Context ------------------------------------------------------------------------

TEST(ContextReader, ReadsTheObjectAndTheArrayAlike) {
  // The valid base that the faulty objects below are copied from. The array form carries the same
  // five values by position, in the order the error texts list the fields.
  const json object = {{"expected_vault", "/v"}, {"document_id", "a.md"}, {"document_hash", "h"},
                       {"site_id", "s"},         {"publish_target_id", "t"}};
  auto from_object = read_context(object);
  auto from_array = read_context(json::array({"/v", "a.md", "h", "s", "t"}));
  ASSERT_TRUE(from_object);
  ASSERT_TRUE(from_array);
  EXPECT_EQ(*from_object, (PublishingContext{"/v", "a.md", "h", "s", "t"}));
  EXPECT_EQ(*from_array, *from_object);

  struct Case {
    json value;
    std::string error;
  };
  json sixth = object;
  sixth["extra"] = "x";
  json numeric = object;
  numeric["site_id"] = 5;
  // Two fields are gone but one is reported: the reader stops at document_id, the earlier of the
  // two in declared order, whatever the order of the erase calls.
  json missing = object;
  missing.erase("site_id");
  missing.erase("document_id");
  // Two faults in one object, an unknown key and a wrong type. The expected text names the unknown
  // key `aaa`, which also sorts before `site_id`.
  json both = object;
  both["aaa"] = 1;
  both["site_id"] = 5;
  const Case cases[] = {
      {sixth,
       "unknown field `extra`, expected one of `expected_vault`, `document_id`, `document_hash`, `site_id`, "
       "`publish_target_id`"},
      {numeric, "invalid type: integer `5`, expected a string"},
      {missing, "missing field `document_id`"},
      {both, "unknown field `aaa`, expected one of `expected_vault`, `document_id`, `document_hash`, `site_id`, "
             "`publish_target_id`"},
      {json::array({"/v", "a.md", "h", "s"}), "invalid length 4, expected struct PublishingContext with 5 elements"},
      {json::array({"/v", "a.md", "h", "s", "t", "u"}), "invalid length 6, expected fewer elements in array"},
      {json::array({"/v", true, "h", "s", "t"}), "invalid type: boolean `true`, expected a string"},
      {json("text"), "invalid type: string \"text\", expected struct PublishingContext"},
      {json(nullptr), "invalid type: null, expected struct PublishingContext"},
  };
  for (const Case& c : cases) {
    auto read = read_context(c.value);
    ASSERT_FALSE(read) << c.value;
    EXPECT_EQ(read.error, c.error) << c.value;
  }
}

// Several rows break more than one rule, so the error they get shows which check runs first:
// folder, document id, the .quillo folder, resource ids, then the hash.
TEST(CanonicalRoot, ChecksInItsOrder) {
  TempDir dir;
  dir.write("file.md", "x");
  fs::create_directories(dir / "vault");
  // The link serves the last row. Its path goes through link to vault, up by .. to the temporary
  // folder, and through link again, so it must resolve to vault.
  fs::create_symlink(dir / "vault", dir / "link");
  const std::string vault = (dir / "vault").string();
  struct Case {
    const char* label;
    PublishingContext context;
    std::optional<ErrorText> expected;
  };
  // Read the rows by what is left broken. The .quillo row also has empty ids and the hash "A", yet
  // gives kNotOriginalDocument; the bad site id row keeps the hash "A", yet gives
  // kInvalidResourceId. Reordering the checks in canonical_root would change these errors.
  const Case cases[] = {
      {"missing folder, and every later rule broken too", {(dir / "nope").string(), "../x", "A", "", ""},
       kLocalStateUnsafe},
      {"a file, not a folder", {(dir / "file.md").string(), "a.md", kHash, "s", "t"}, kLocalStateUnsafe},
      {"document id with ..", {vault, "a/../b.md", "A", "", ""}, kLocalStateUnsafe},
      {"document id not a document", {vault, "a.txt", kHash, "s", "t"}, kLocalStateUnsafe},
      {"inside .quillo", {vault, ".quillo/canvas/a.md", "A", "", ""}, kNotOriginalDocument},
      {"bad site id", {vault, "a.md", "A", "s/1", ""}, kInvalidResourceId},
      {"bad target id", {vault, "a.md", "A", "s", std::string(129, 't')}, kInvalidResourceId},
      {"upper-case hash", {vault, "a.md", std::string(64, 'A'), "s", "t"}, kSaveBeforeDelivery},
      {"short hash", {vault, "a.md", std::string(63, 'a'), "s", "t"}, kSaveBeforeDelivery},
      {"through a link and ..", {(dir / "link" / ".." / "link").string(), "d/a.md", kHash, "s-1", "t_1"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    auto root = canonical_root(c.context);
    if (c.expected) {
      ASSERT_FALSE(root) << c.label;
      EXPECT_EQ(root.error, failure(*c.expected)) << c.label;
    } else {
      ASSERT_TRUE(root) << c.label << ": " << root.error.message;
      // Compared with the canonical path because the temporary folder may itself be reached
      // through a link, in which case the plain joined path would differ.
      EXPECT_EQ(*root, fs::canonical(dir / "vault"));
    }
  }
}

// ---- Binding file -----------------------------------------------------------------

struct BindingFile : testing::Test {
  // The members are initialized in the order they are declared, and each builds on earlier ones:
  // root needs dir, and both context and folder need root. Keep this order.
  TempDir dir;
  fs::path root = fs::canonical(dir.path());
  PublishingContext context{root.string(), "notes/a.md", kHash, "site-1", "target-1"};
  fs::path folder = root / ".quillo" / "state" / "publishing";

  // The name is worked out anew on each call from root, context and the identity given, so a test
  // that changes context would get another path.
  fs::path file(const PublishingIdentity& id = identity()) const { return folder / filename(root, context, id); }
  // Leaves a valid binding on disk and returns the same value. The draft id marks it, so a later
  // load can be told from a fresh binding, which has none. The checks are EXPECT because gtest's
  // ASSERT macros need a function returning void.
  PublicationBinding saved() {
    auto binding = load_binding(root, context, identity());
    EXPECT_TRUE(binding);
    binding->draft_id = "draft-1";
    EXPECT_TRUE(save_binding(root, context, identity(), *binding));
    return *binding;
  }
};

TEST_F(BindingFile, AFreshLoadCreatesTheFoldersAndWritesNothing) {
  auto binding = load_binding(root, context, identity());
  ASSERT_TRUE(binding) << binding.error.message;
  // Fields not assigned here stay at their defaults, so the comparison also shows that a fresh
  // binding carries no draft id or other progress.
  PublicationBinding expected;
  expected.vault_identity = root.string();
  expected.document_id = "notes/a.md";
  // The UUID cannot be known beforehand, so it is copied from the result and its form is checked
  // separately below.
  expected.client_document_uuid = binding->client_document_uuid;
  expected.origin = "https://orvane.example";
  expected.organization_id = "org-1";
  expected.actor_id = "user-1";
  expected.site_id = "site-1";
  expected.publish_target_id = "target-1";
  EXPECT_EQ(*binding, expected);
  EXPECT_TRUE(quillo_core::util::is_lower_uuid(binding->client_document_uuid));
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_TRUE(fs::is_empty(folder));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds. What remains must be access for the
  // owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(BindingFile, SavesAndLoadsBackUnderItsName) {
  const PublicationBinding binding = saved();
  // The name is a digest of 64 characters followed by the five of ".json".
  EXPECT_EQ(file().filename().string().size(), 64u + 5u);
  auto loaded = load_binding(root, context, identity());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, binding);
  EXPECT_EQ(read_all(file()), binding_text(binding));
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Only the file itself is left: no temporary file.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

  // Another user of the same organization starts from a fresh binding in another file.
  auto other = load_binding(root, context, identity("user-2"));
  ASSERT_TRUE(other);
  EXPECT_NE(file(identity("user-2")), file());
  EXPECT_FALSE(other->draft_id);
}

TEST_F(BindingFile, RefusesFilesItCannotTrust) {
  const PublicationBinding binding = saved();
  const std::string text = binding_text(binding);
  auto load = [&] { return load_binding(root, context, identity()); };
  // Removing the file first makes the bytes land in a new file instead of the one save_binding
  // made. The stream is a temporary, so it is flushed and closed before load runs.
  auto rewrite = [&](const std::string& bytes) {
    fs::remove(file());
    std::ofstream(file(), std::ios::binary) << bytes;
  };

  // Trailing spaces keep the JSON valid, so size alone decides. For a text of 700 bytes, 2,097,152
  // - 700 = 2,096,452 spaces reach the limit exactly; the next case adds one more.
  rewrite(text + std::string(kMaxBindingBytes - text.size(), ' '));
  EXPECT_TRUE(load()) << "exactly 2 MiB";
  rewrite(text + std::string(kMaxBindingBytes + 1 - text.size(), ' '));
  EXPECT_EQ(load().error, failure(kLocalStateUnsafe)) << "2 MiB and one byte";

  std::string extra = text;
  // Position size() - 1 is just before the closing brace, so the key joins the outermost object
  // and the text is still valid JSON.
  extra.insert(extra.size() - 1, R"(,"extra":1)");
  rewrite(extra);
  EXPECT_EQ(load().error, failure(kLocalStateUnsafe)) << "an extra key";

  std::string schema = text;
  // The 18 replaced characters are the whole of "schema_version":1, quotation marks included. The
  // record still reads, so the error is the one for a binding that does not belong here.
  schema.replace(schema.find(R"("schema_version":1)"), 18, R"("schema_version":2)");
  rewrite(schema);
  EXPECT_EQ(load().error, failure(kBindingOtherDocument)) << "schema 2";

  std::string uuid = text;
  // The replacement has the same 36 characters but z is no hexadecimal digit, so the UUID check is
  // what fails.
  uuid.replace(uuid.find(binding.client_document_uuid), 36, std::string(36, 'z'));
  rewrite(uuid);
  EXPECT_EQ(load().error, failure(kBindingOtherDocument)) << "not a UUID";

  // A valid binding of another document, copied under this document's name.
  PublishingContext other_doc = context;
  other_doc.document_id = "notes/b.md";
  auto other = load_binding(root, other_doc, identity());
  ASSERT_TRUE(other);
  rewrite(binding_text(*other));
  EXPECT_EQ(load().error, failure(kBindingOtherDocument)) << "another document's file";

  fs::remove(file());
  // Opening a FIFO for reading normally blocks until a writer appears, so a loader that did a
  // plain open would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(load().error, failure(kLocalStateUnsafe)) << "a FIFO";

  fs::remove(file());
  // The link leads to text that loads when it sits in the real file, so the link itself is what is
  // refused.
  const fs::path elsewhere = dir.write("elsewhere.json", text);
  fs::create_symlink(elsewhere, file());
  EXPECT_EQ(load().error, failure(kLocalStateUnsafe)) << "a link to a valid binding";
}

TEST_F(BindingFile, LinkedFoldersAreRefusedAndNothingIsMadeBehindThem) {
  TempDir other;
  for (const char* level : {".quillo", ".quillo/state"}) {
    // remove_all deletes a link without following it, so the first round's link goes and the
    // folder behind it stays for the next round.
    fs::remove_all(root / ".quillo");
    // For .quillo the parent is root itself, which exists already; for .quillo/state a real
    // .quillo is made, so that just the second level is a link.
    fs::create_directories(root / fs::path(level).parent_path());
    fs::create_symlink(other.path(), root / level);
    EXPECT_EQ(load_binding(root, context, identity()).error, failure(kLocalStateUnsafe)) << level;
    EXPECT_EQ(save_binding(root, context, identity(), PublicationBinding{}).error, failure(kLocalStateUnsafe))
        << level;
    EXPECT_TRUE(fs::is_empty(other.path())) << level;
  }
}

TEST_F(BindingFile, AnOversizedSaveLeavesTheOldFileAsItWas) {
  PublicationBinding binding = saved();
  const std::string before = read_all(file());
  // The body alone has as many characters as the limit has bytes, so its quotation marks and the
  // rest of the binding push the text over.
  Reservation huge{std::string(36, 'k'), std::string(64, 'h'), "POST", "/p", std::nullopt,
                   json(std::string(kMaxBindingBytes, 'x'))};
  binding.reservations[huge.request_hash] = huge;
  EXPECT_EQ(save_binding(root, context, identity(), binding).error, failure(kLocalStateUnsafe));
  EXPECT_EQ(read_all(file()), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(BindingFileNames, AVaultPathThatIsNotUtf8RoundTrips) {
  TempDir dir;
  // The byte 0xFF never occurs in valid UTF-8, while a path may hold it.
  const fs::path vault = dir / "v\xff";
  fs::create_directories(vault);
  PublishingContext context{vault.string(), "a.md", kHash, "s", "t"};
  auto root = canonical_root(context);
  ASSERT_TRUE(root);
  auto fresh = load_binding(*root, context, identity());
  ASSERT_TRUE(fresh);
  // JSON text must be UTF-8, so the identity holds U+FFFD, the bytes EF BF BD, in place of 0xFF.
  // The load after the save must compare against the same replaced form, or the vault would refuse
  // its own file.
  EXPECT_NE(fresh->vault_identity.find("v\xEF\xBF\xBD"), std::string::npos);
  ASSERT_TRUE(save_binding(*root, context, identity(), *fresh));
  auto loaded = load_binding(*root, context, identity());
  ASSERT_TRUE(loaded) << loaded.error.message;
  EXPECT_EQ(*loaded, *fresh);
}

TEST(BindingFileNames, TheNameKeyIsTheCompactArrayOfTheSevenTexts) {
  // Quotation marks and control characters escaped, the slash and non-ASCII bytes as they are.
  const PublishingContext context{"/x", "d\"/\x01.md", kHash, "s", "t"};
  const std::string key =
      "[\"/v\xc3\xbf\",\"d\\\"/\\u0001.md\",\"https://orvane.example\",\"org-1\",\"user-1\",\"s\",\"t\"]";
  EXPECT_EQ(filename("/v\xc3\xbf", context, identity()), digest(key) + ".json");
}

}  // namespace
