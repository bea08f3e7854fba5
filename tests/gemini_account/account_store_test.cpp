// The Google account store over real folders: what it reads back, what it writes,
// what it deletes, and every path it refuses.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/gemini_account/account_store.h"
#include "core/gemini_account/storage.h"
#include "core/util/uuid.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::gemini_account;
using quillo_core::util::Outcome;
using quillo_test::mode_of;
using quillo_test::TempDir;
using quillo_test::UmaskGuard;

// In the canonical form, lower case with hyphens and no braces. The same value in upper case or in
// braces is refused further down. Being fixed, it lets a test build a store by hand, without
// prepare.
constexpr const char* kEpoch = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
// The files a disconnect must remove from an epoch's .gemini folder. A connection counts as signed
// in by oauth_creds.json alone.
constexpr const char* kCredentialNames[] = {"oauth_creds.json", "google_accounts.json", "mcp-oauth-tokens.json"};

// `project` is raw JSON, so a caller passes the quotes along with the name. The key order and the
// lack of spaces matter, because activate's output is compared with this text byte for byte.
std::string active_text(const std::string& epoch, const std::string& project = "null") {
  return R"({"epoch":")" + epoch + R"(","project_id":)" + project + "}";
}

// A connection read back as one text: its identity, "none", or the error.
std::string shown(const Outcome<std::optional<Connection>>& read) {
  if (!read) return read.error;
  return *read ? (*read)->identity() : "none";
}
// Success becomes an empty text, so a failed comparison prints the error itself.
std::string failure(const Outcome<void>& done) { return done ? "" : std::string(done.error); }

// The layout on disk: gemini-account/active.json names the current epoch and its project, and
// epochs/<epoch>/.gemini holds that epoch's credential files. The path helpers here spell it out
// independently of the store.
class GeminiStore : public ::testing::Test {
 protected:
  // The order of these members matters: each is initialised from the one before it, from the
  // temporary folder to the store.
  TempDir tmp;
  // The test folder without links on its way ($TMPDIR may pass through one).
  fs::path real = fs::canonical(tmp.path());
  // Not created here, so a test can tell from its absence that an operation wrote nothing.
  fs::path config = real / "config";
  AccountStore store{config};

  fs::path root() const { return config / "gemini-account"; }
  fs::path home(const std::string& epoch) const { return root() / "epochs" / epoch; }
  fs::path runtime(const std::string& epoch) const { return home(epoch) / ".gemini"; }

  // Writes `bytes` to `path` (its folders made as needed) and gives it `mode`.
  static void put(const fs::path& path, const std::string& bytes, mode_t mode = 0600) {
    fs::create_directories(path.parent_path());
    // Removing first means a new file is made. Opening an existing path for writing would follow a
    // link and change its target.
    fs::remove(path);
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    // Set explicitly because the mode of a file made by fopen depends on the umask.
    fs::permissions(path, fs::perms(mode));
  }
  // A signed-in connection of kEpoch saved in active.json as `active`.
  void seed(const std::string& active) {
    // Any content will do: the store asks that the file be private and not empty.
    put(runtime(kEpoch) / "oauth_creds.json", "{}");
    put(root() / "active.json", active);
  }
};

// A project has 6 to 30 characters, starts with a lower-case letter, goes on with lower-case
// letters, digits or hyphens, and does not end in a hyphen. White space around it is trimmed
// before the check, and a blank input means no project rather than an error.
TEST(GoogleProject, ValidationTable) {
  struct Case {
    std::optional<std::string> input;
    std::string expected;  // the project, "none", or the error
  };
  // 1 + 29 = 30 characters, the longest accepted; one more "9" makes 31 and is refused.
  const std::string thirty = "a" + std::string(29, '9');
  const Case cases[] = {
      {"abc123", "abc123"},
      {thirty, thirty},
      {"my-project-42", "my-project-42"},
      {"abcde", kInvalidProject},
      {thirty + "9", kInvalidProject},
      {"1abcdef", kInvalidProject},
      {"abcdef-", kInvalidProject},
      {"abCdef", kInvalidProject},
      {"abc_def", kInvalidProject},
      {"my project", kInvalidProject},
      {"  my-project\t\n", "my-project"},
      {"\u00a0my-project\u2003", "my-project"},  // Unicode white space is trimmed too
      {" \t\n", "none"},
      {"", "none"},
      {std::nullopt, "none"},
  };
  for (const Case& c : cases) {
    auto result = validate_project(c.input);
    std::string got = !result ? std::string(result.error) : result->value_or("none");
    EXPECT_EQ(got, c.expected) << (c.input ? *c.input : "(no input)");
  }
}

// The last field stays empty without a project, but its separator remains. Two connections of one
// epoch with different projects are therefore different connections.
TEST(GoogleConnection, IdentityAndEquality) {
  Connection with{kEpoch, "my-project"};
  Connection without{kEpoch, std::nullopt};
  EXPECT_EQ(with.identity(), std::string("google-gemini-cli|Oauth|") + kEpoch + "|my-project");
  EXPECT_EQ(without.identity(), std::string("google-gemini-cli|Oauth|") + kEpoch + "|");
  EXPECT_NE(with, without);
  EXPECT_EQ(with, (Connection{kEpoch, "my-project"}));
}

TEST_F(GeminiStore, NoStoreReadsAsNoneAndDisconnectCreatesNothing) {
  EXPECT_EQ(shown(store.saved()), "none");
  EXPECT_EQ(shown(store.connected()), "none");
  EXPECT_EQ(failure(store.disconnect()), "");
  // Checked last, so it covers both reads as well as the disconnect.
  EXPECT_FALSE(fs::exists(config));
}

// saved() answers from active.json alone, while connected() also looks at the credentials. So a
// missing or empty oauth_creds.json changes only the second result, to "none", and one readable by
// the group makes only the second fail. A fault in active.json itself shows in both.
TEST_F(GeminiStore, SavedAndConnectedReadTheDiskAsItIs) {
  const std::string id = std::string("google-gemini-cli|Oauth|") + kEpoch + "|";
  const std::string good = active_text(kEpoch, R"("my-project")");
  // Spaces after the object are valid JSON, so only the size differs between the 4,096 and 4,097
  // byte cases. `size` must not be below the length of `good`, or the unsigned subtraction would
  // wrap around.
  auto padded = [&](std::size_t size) { return good + std::string(size - good.size(), ' '); };
  struct Case {
    const char* name;
    std::string active;
    mode_t active_mode;
    std::optional<std::string> creds;  // none: no credentials file
    mode_t creds_mode;
    std::string saved;
    std::string connected;
  };
  // The error tells which check failed: the file's mode, then its size and JSON shape, then the
  // epoch's form, then the project. A stored project must already be trimmed, so " my-project " is
  // an error here although validate_project would accept it.
  const Case cases[] = {
      {"signed in", good, 0600, "{}", 0600, id + "my-project", id + "my-project"},
      {"project id missing", "{\"epoch\":\"" + std::string(kEpoch) + "\"}", 0600, "{}", 0600, id, id},
      {"white space around", " \n" + active_text(kEpoch) + "\n ", 0600, "{}", 0600, id, id},
      {"4,096 bytes", padded(4096), 0600, "{}", 0600, id + "my-project", id + "my-project"},
      {"no credentials file", good, 0600, std::nullopt, 0600, id + "my-project", "none"},
      {"empty credentials", good, 0600, "", 0600, id + "my-project", "none"},
      {"credentials readable by the group", good, 0600, "{}", 0640, id + "my-project", kFileUnsafe},
      {"active.json readable by all", good, 0644, "{}", 0600, kFileUnsafe, kFileUnsafe},
      {"4,097 bytes", padded(4097), 0600, "{}", 0600, kMetadataInvalid, kMetadataInvalid},
      {"an extra key", R"({"epoch":")" + std::string(kEpoch) + R"(","project_id":null,"email":"a@b.c"})", 0600,
       "{}", 0600, kMetadataInvalid, kMetadataInvalid},
      {"a repeated key", R"({"epoch":")" + std::string(kEpoch) + R"(","epoch":")" + kEpoch + R"("})", 0600, "{}",
       0600, kMetadataInvalid, kMetadataInvalid},
      {"no epoch", R"({"project_id":null})", 0600, "{}", 0600, kMetadataInvalid, kMetadataInvalid},
      {"an epoch that is a number", R"({"epoch":7,"project_id":null})", 0600, "{}", 0600, kMetadataInvalid,
       kMetadataInvalid},
      {"trailing text", good + " x", 0600, "{}", 0600, kMetadataInvalid, kMetadataInvalid},
      {"an upper-case epoch", active_text("1B4E28BA-2FA1-41D2-883F-0016D3CCA427"), 0600, "{}", 0600, kEpochInvalid,
       kEpochInvalid},
      {"a braced epoch", active_text("{1b4e28ba-2fa1-41d2-883f-0016d3cca427}"), 0600, "{}", 0600, kEpochInvalid,
       kEpochInvalid},
      {"a project id with spaces around", active_text(kEpoch, R"(" my-project ")"), 0600, "{}", 0600,
       kProjectMetadataInvalid, kProjectMetadataInvalid},
      {"an invalid project id", active_text(kEpoch, R"("My_Project")"), 0600, "{}", 0600, kInvalidProject,
       kInvalidProject},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row starts from an empty store; otherwise credentials left by an earlier row would make
    // "no credentials file" look connected.
    fs::remove_all(root());
    put(root() / "active.json", c.active, c.active_mode);
    fs::create_directories(runtime(kEpoch));
    if (c.creds) put(runtime(kEpoch) / "oauth_creds.json", *c.creds, c.creds_mode);
    EXPECT_EQ(shown(store.saved()), c.saved);
    EXPECT_EQ(shown(store.connected()), c.connected);
  }
}

// Follows a sign-in through the store: prepare makes a new epoch and its folders, the runtime
// writes its credentials there, and activate then records the epoch in active.json. Until that
// last step succeeds there is no saved connection.
TEST_F(GeminiStore, PrepareThenActivate) {
  UmaskGuard umask(0);  // the folders' modes must come from the store, not the umask
  auto first = store.prepare("  my-project\t");
  ASSERT_TRUE(first) << first.error;
  EXPECT_TRUE(quillo_core::util::is_lower_uuid(first->epoch));
  EXPECT_EQ(first->project_id, "my-project");
  // With the umask at 0, a folder made without an explicit mode would come out open to everyone.
  // Each of the four levels is checked, since the parents are made along the way.
  for (const fs::path& dir : {root(), root() / "epochs", home(first->epoch), runtime(first->epoch)}) {
    EXPECT_EQ(mode_of(dir), fs::perms::owner_all) << dir;
  }
  EXPECT_EQ(*store.home(*first), home(first->epoch));

  // The runtime left nothing, then an empty file: no connection yet.
  EXPECT_EQ(failure(store.activate(*first)), kNoCredentials);
  put(runtime(first->epoch) / "oauth_creds.json", "");
  EXPECT_EQ(failure(store.activate(*first)), kNoCredentials);
  // Neither failed activation may leave an active.json behind.
  EXPECT_FALSE(fs::exists(root() / "active.json"));

  put(runtime(first->epoch) / "oauth_creds.json", "{\"token\":1}");
  ASSERT_EQ(failure(store.activate(*first)), "");
  EXPECT_EQ(quillo_test::read_file(root() / "active.json"), active_text(first->epoch, R"("my-project")"));
  EXPECT_EQ(mode_of(root() / "active.json"), fs::perms::owner_read | fs::perms::owner_write);
  // No temporary file may stay behind next to the finished active.json.
  EXPECT_EQ(quillo_test::temp_files(root()), 0);
  EXPECT_EQ(*store.saved(), *first);
  EXPECT_EQ(*store.connected(), *first);

  // A second connection without a project replaces the first in active.json.
  auto second = store.prepare(std::nullopt);
  ASSERT_TRUE(second) << second.error;
  // Each prepare gives a new epoch, so a second sign-in does not write into the first one's
  // folder.
  EXPECT_NE(second->epoch, first->epoch);
  put(runtime(second->epoch) / "oauth_creds.json", "{}");
  ASSERT_EQ(failure(store.activate(*second)), "");
  EXPECT_EQ(quillo_test::read_file(root() / "active.json"), active_text(second->epoch));
  EXPECT_EQ(*store.connected(), *second);
}

TEST_F(GeminiStore, RefusedInputWritesNothing) {
  // The project is validated before any folder is made. This has to run before the seeding below,
  // which creates the configuration folder.
  auto refused = store.prepare("Not_A_Project");
  ASSERT_FALSE(refused);
  EXPECT_EQ(std::string(refused.error), kInvalidProject);
  EXPECT_FALSE(fs::exists(config));

  // An active.json that is not private blocks the write and stays as it was.
  const std::string old = active_text(kEpoch);
  seed(old);
  fs::permissions(root() / "active.json", fs::perms(0644));
  EXPECT_EQ(failure(store.activate(Connection{kEpoch, std::nullopt})), kFileUnsafe);
  EXPECT_EQ(quillo_test::read_file(root() / "active.json"), old);
  EXPECT_EQ(quillo_test::temp_files(root()), 0);

  // A connection whose metadata is not canonical never names a folder.
  EXPECT_EQ(std::string(store.home(Connection{"../../elsewhere", std::nullopt}).error), kEpochInvalid);
  // activate does not trim as prepare does: prepare turns "  my-project\t" into "my-project", but
  // a connection that already carries a leading space is refused.
  EXPECT_EQ(failure(store.activate(Connection{kEpoch, " my-project"})), kProjectMetadataInvalid);
}

// Only the second epoch is active, yet the first one's files must go as well. The third has no
// credential files, which shows that a missing file does not stop the removal.
TEST_F(GeminiStore, DisconnectRemovesEveryEpochsCredentialsAndKeepsTheFolders) {
  auto first = store.prepare(std::nullopt);
  auto second = store.prepare("my-project");
  auto bare = store.prepare(std::nullopt);  // an older epoch left without credentials
  ASSERT_TRUE(first && second && bare);
  for (const Connection* c : {&*first, &*second}) {
    for (const char* name : kCredentialNames) put(runtime(c->epoch) / name, "secret");
  }
  ASSERT_EQ(failure(store.activate(*second)), "");

  ASSERT_EQ(failure(store.disconnect()), "");
  for (const Connection* c : {&*first, &*second, &*bare}) {
    // is_empty throws when the folder is missing, so this also shows that the folder was kept.
    EXPECT_TRUE(fs::is_empty(runtime(c->epoch))) << c->epoch;
  }
  EXPECT_FALSE(fs::exists(root() / "active.json"));
  EXPECT_EQ(shown(store.connected()), "none");
  // Nothing left to remove is no error.
  EXPECT_EQ(failure(store.disconnect()), "");
}

TEST_F(GeminiStore, DisconnectStopsAtAnEntryThatIsNotAnEpoch) {
  seed(active_text(kEpoch));
  // "notes" does not have the form of an epoch. The disconnect gives up with active.json still in
  // place, so the connection stays recorded.
  fs::create_directories(root() / "epochs" / "notes");
  EXPECT_EQ(failure(store.disconnect()), kEpochInvalid);
  EXPECT_TRUE(fs::exists(root() / "active.json"));
}

TEST_F(GeminiStore, ClearingRefusesAFolderInPlaceOfACredentialFile) {
  put(runtime(kEpoch) / "google_accounts.json", "secret");
  // A folder stands where the credential file belongs. Clearing must refuse it and leave
  // google_accounts.json untouched, not stop with part of the files deleted.
  fs::create_directories(runtime(kEpoch) / "oauth_creds.json");
  EXPECT_EQ(failure(store.clear_epoch_credentials(Connection{kEpoch, std::nullopt})), kCleanupUnsafe);
  EXPECT_TRUE(fs::exists(runtime(kEpoch) / "google_accounts.json"));

  // With the folder gone, the same call succeeds and removes the remaining file.
  fs::remove(runtime(kEpoch) / "oauth_creds.json");
  EXPECT_EQ(failure(store.clear_epoch_credentials(Connection{kEpoch, std::nullopt})), "");
  EXPECT_TRUE(fs::is_empty(runtime(kEpoch)));
}

// A symbolic link anywhere on a store path fails the operations that pass through it,
// and those only.
TEST_F(GeminiStore, ALinkOnThePathIsRefused) {
  struct Case {
    const char* name;
    fs::path config;                     // the configuration folder the store is made on
    std::function<void()> link;          // turns one place of a seeded store into a link
    std::set<std::string> refused;       // the operations that fail; the rest succeed
  };
  const fs::path real_config = real / "config";
  const fs::path linked_config = real / "linked-config";
  // "linked-parent" will point to the test folder itself, so this path leads to the same real
  // store through a link one level higher.
  const fs::path linked_parent = real / "linked-parent" / "config";
  const std::set<std::string> all = {"home", "saved", "connected", "credentials", "activate",
                                     "prepare", "clear", "disconnect"};
  // Moves the real entry aside and links to it from its old place. The content can still be
  // reached through the link, so a failure comes from the link and not from something missing.
  auto move_and_link = [&](const fs::path& place) {
    fs::rename(place, real / "moved");
    fs::create_symlink(real / "moved", place);
  };
  // The last two rows show how far a link reaches. With .gemini linked, home, saved and prepare
  // still work because they do not enter it; with active.json linked, so do home, credentials,
  // prepare and clear. A link at epochs stops everything, even saved, although active.json is not
  // below it.
  const Case cases[] = {
      {"the configuration folder", linked_config,
       [&] { fs::create_directory_symlink(real_config, linked_config); }, all},
      {"a parent of the configuration folder", linked_parent,
       [&] { fs::create_directory_symlink(real, real / "linked-parent"); }, all},
      {"epochs", real_config, [&] { move_and_link(root() / "epochs"); }, all},
      {".gemini", real_config, [&] { move_and_link(runtime(kEpoch)); },
       {"connected", "credentials", "activate", "clear", "disconnect"}},
      {"active.json", real_config, [&] { move_and_link(root() / "active.json"); },
       {"saved", "connected", "activate", "disconnect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous case. remove_all deletes a link itself and not what it points to.
    // "moved" has to go as well, because renaming another entry onto a folder that still has
    // content would fail.
    for (const fs::path& p : {real / "moved", linked_config, real / "linked-parent", root()}) fs::remove_all(p);
    // Seeded through the real path before the link is put in place, so each case begins with a
    // complete, connected store.
    seed(active_text(kEpoch));
    c.link();
    AccountStore linked(c.config);
    const Connection connection{kEpoch, std::nullopt};
    // Clearing and disconnecting come last: they remove the credentials the others need.
    const std::vector<std::pair<std::string, std::function<std::string()>>> operations = {
        {"home", [&] { auto r = linked.home(connection); return r ? "" : std::string(r.error); }},
        {"saved", [&] { auto r = linked.saved(); return r ? "" : std::string(r.error); }},
        {"connected", [&] { auto r = linked.connected(); return r ? "" : std::string(r.error); }},
        {"credentials", [&] { auto r = linked.credentials_present(connection); return r ? "" : std::string(r.error); }},
        {"activate", [&] { return failure(linked.activate(connection)); }},
        {"prepare", [&] { auto r = linked.prepare(std::nullopt); return r ? "" : std::string(r.error); }},
        {"clear", [&] { return failure(linked.clear_epoch_credentials(connection)); }},
        {"disconnect", [&] { return failure(linked.disconnect()); }},
    };
    // The operations share one store and run in the listed order. The epoch that prepare adds
    // holds no credentials, so the later disconnect simply passes over it.
    for (const auto& [name, run] : operations) {
      EXPECT_EQ(run(), c.refused.count(name) ? kStorageSymlink : "") << name;
    }
  }
}

TEST_F(GeminiStore, PathChecks) {
  put(real / "file", "x");
  // "." and ".." are refused as written, whatever is on disk. A path through a regular file cannot
  // be inspected, while missing parts are fine, since what does not exist is no link. The trailing
  // slash gives the path an empty last part, which must not count as unsafe.
  const std::pair<fs::path, std::string> walks[] = {
      {"relative/path", kPathNotAbsolute},
      {real / "a" / ".." / "b", kPathUnsafe},
      {real / "." / "b", kPathUnsafe},
      {real / "file" / "below", kStorageUninspectable},
      {real / "missing" / "deeper", ""},
      {real / "trailing/", ""},
  };
  for (const auto& [path, expected] : walks) EXPECT_EQ(failure(no_symlinks(path)), expected) << path;

  UmaskGuard umask(0);
  // A folder that already exists above the requested one keeps its 0755, while the two new ones
  // become 0700. Asked for directly, the existing folder is tightened to 0700 too.
  fs::create_directories(real / "open");
  fs::permissions(real / "open", fs::perms(0755));
  ASSERT_EQ(failure(private_dir(real / "open" / "new" / "deeper")), "");
  for (const fs::path& dir : {real / "open", real / "open" / "new", real / "open" / "new" / "deeper"}) {
    EXPECT_EQ(mode_of(dir), dir == real / "open" ? fs::perms(0755) : fs::perms::owner_all) << dir;
  }
  ASSERT_EQ(failure(private_dir(real / "open")), "");
  EXPECT_EQ(mode_of(real / "open"), fs::perms::owner_all);
  EXPECT_EQ(failure(private_dir(real / "file")), kStorageNotCreated);

  put(real / "private", "12345");
  auto status = secure_file(real / "private");
  // Two levels: the outcome says whether the check succeeded, and the optional inside says whether
  // the file exists. An absent file is therefore a success without a status, not an error.
  ASSERT_TRUE(status && *status);
  EXPECT_EQ((*status)->st_size, 5);
  EXPECT_TRUE(secure_file(real / "absent") && !*secure_file(real / "absent"));
  // Mode 0604 lets others read the file, which is enough to refuse it.
  put(real / "others", "x", 0604);
  ASSERT_EQ(::mkfifo((real / "fifo").c_str(), 0600), 0);
  // The fifo has mode 0600 and the folder is 0700 by now, so these two are refused for not being
  // regular files, whatever their modes.
  for (const fs::path& unsafe : {real / "others", real / "fifo", real / "open"}) {
    auto r = secure_file(unsafe);
    EXPECT_EQ(r ? "" : std::string(r.error), kFileUnsafe) << unsafe;
  }
}

}  // namespace
