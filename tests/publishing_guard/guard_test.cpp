// The document guard of the delivery commands on real application state, and the
// publishing context as the command table decodes it.
#include "app/documents/document_guard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/documents/vault_core.h"
#include "core/documents/document_service.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vault_state.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_core::publishing;
using quillo_app::captured_guard;
using quillo_test::TempDir;
using json = quillo_core::util::json;

struct Guard : testing::Test {
  quillo_test::Headless h;
  TempDir vault;
  TempDir other;

  void SetUp() override {
    vault.write("a.md", "# A\n");
    other.write("b.md", "# B\n");
    open(vault);
  }
  void open(const TempDir& dir) {
    auto opened = h.dispatch("open_vault", {{"path", dir.path().string()}});
    ASSERT_TRUE(opened.ok()) << opened.error();
  }
  PublishingContext context(const fs::path& expected) const {
    return {expected.string(), "a.md", std::string(64, 'a'), "site", "target"};
  }
  Delivery<void> ask(const fs::path& expected) {
    auto guard = captured_guard(h.services().documents, context(expected));
    if (!guard) return Delivery<void>::fail(guard.error);
    return guard->check();
  }
};

TEST_F(Guard, AnotherVaultFailsItWhileTheSameFolderReopenedPasses) {
  auto guard = captured_guard(h.services().documents, context(vault.path()));
  ASSERT_TRUE(guard);
  EXPECT_TRUE(guard->check());
  open(vault);  // what the front end does after every change event
  EXPECT_TRUE(guard->check());
  open(other);
  EXPECT_EQ(guard->check().error, failure(kVaultChangedReturnToDocument));
  open(vault);  // back again: another vault core all the same
  EXPECT_EQ(guard->check().error, failure(kVaultChangedReturnToDocument));
}

TEST_F(Guard, ComparesTheCanonicalFolders) {
  fs::create_directory_symlink(vault.path(), other / "link");
  EXPECT_TRUE(ask(other / "link"));
  EXPECT_TRUE(ask(vault / "." / ".." / vault.path().filename()));
  // An existing folder that is not the open vault: captured, then refused.
  EXPECT_EQ(ask(other.path()).error, failure(kVaultChangedDuringDelivery));
  EXPECT_EQ(captured_guard(h.services().documents, context(other / "missing")).error, failure(kVaultUnavailable));
}

TEST_F(Guard, NoVaultOpen) {
  auto guard = captured_guard(h.services().documents, context(vault.path()));
  ASSERT_TRUE(guard);
  auto closed = h.services().documents->install({});
  EXPECT_EQ(guard->check().error, failure(kVaultChangedDuringDelivery));
  EXPECT_EQ(captured_guard(h.services().documents, context(vault.path())).error, failure(kNoDocumentOpen));
  h.services().documents->install(closed);
}

TEST_F(Guard, ReadsTheSavedDocumentWithoutComparingItsHash) {
  auto guard = captured_guard(h.services().documents, context(vault.path()));
  ASSERT_TRUE(guard);
  vault.write("a.md", "# Changed\n");
  EXPECT_TRUE(guard->check());
  fs::remove(vault / "a.md");
  EXPECT_EQ(guard->check().error, failure(kFileMissing));
}

TEST_F(Guard, APoisonedVaultLockMakesTheFolderUnavailable) {
  auto guard = captured_guard(h.services().documents, context(vault.path()));
  ASSERT_TRUE(guard);
  auto core = h.services().documents->pinned();
  quillo_test::poison_vault(core);
  ASSERT_TRUE(core.poisoned());
  EXPECT_EQ(guard->check().error, failure(kLocalFolderUnavailable));
}

TEST(PublishingContextArgument, IsDecodedBeforeTheBodyInEitherForm) {
  quillo_test::Headless h;
  const json five = json::array({"/v", "a.md", "h", "s", "t"});

  auto number = h.dispatch("publishing_binding", {{"context", 5}});
  EXPECT_EQ(number.error_text(),
            "invalid args `context` for command `publishing_binding`: invalid type: integer `5`, expected struct "
            "PublishingContext");
  // The context is judged before the request is found missing.
  auto short_array = h.dispatch("publishing_revise", {{"context", json::array({"/v", "a.md", "h", "s"})}});
  EXPECT_EQ(short_array.error_text(),
            "invalid args `context` for command `publishing_revise`: invalid length 4, expected struct "
            "PublishingContext with 5 elements");
  auto sixth = h.dispatch("publishing_binding", {{"context", {{"expected_vault", "/v"}, {"extra", "x"}}}});
  EXPECT_EQ(sixth.error_text().rfind("invalid args `context` for command `publishing_binding`: unknown field `extra`",
                                     0),
            0u);

  // Read in either form, the call reaches the body.
  auto array = h.dispatch("publishing_binding", {{"context", five}});
  EXPECT_EQ(array.error()["code"], "NO_DOCUMENT");  // no vault is open
  auto missing_request = h.dispatch("publishing_revise", {{"context", five}});
  EXPECT_EQ(missing_request.error_text(),
            "invalid args `request` for command `publishing_revise`: command publishing_revise missing required key "
            "request");
}

}  // namespace
