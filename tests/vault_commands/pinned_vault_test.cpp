// The handle of one vault: each call answers for the vault it was taken on, also once
// another folder is open; a null handle has no vault, a poisoned lock refuses every
// call, and a failed call leaves the lock as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/documents/document_service.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vault_state.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::documents::PinnedVault;
using quillo_core::util::ErrorKind;
using quillo_core::util::Outcome;
using quillo_core::vault::DocId;

// One call of the handle, its answer written as a line: the value, or "error: " and
// the failure's text.
struct Call {
  const char* name;
  std::function<Outcome<std::string>(const PinnedVault&)> run;
};

template <class T, class F>
Outcome<std::string> written(Outcome<T> outcome, F&& write) {
  if (!outcome) return Outcome<std::string>::fail(outcome.error);
  return Outcome<std::string>::ok(write(*outcome));
}

std::vector<Call> calls() {
  return {
      {"root", [](const PinnedVault& v) { return written(v.root(), [](const fs::path& p) { return p.filename().string(); }); }},
      {"list",
       [](const PinnedVault& v) {
         return written(v.list(), [](const auto& docs) {
           std::string ids;
           for (const auto& doc : docs) ids += doc.id.str() + " ";
           return ids;
         });
       }},
      {"search",
       [](const PinnedVault& v) {
         return written(v.search("lighthouse", 10), [](const auto& hits) {
           std::string ids;
           for (const auto& hit : hits) ids += hit.id.str() + " ";
           return ids;
         });
       }},
      {"read", [](const PinnedVault& v) { return written(v.read(DocId::make("a.md")), [](const auto& d) { return d.raw; }); }},
      {"create", [](const PinnedVault& v) { return written(v.create("Gamma"), [](const DocId& id) { return id.str(); }); }},
      {"propose",
       [](const PinnedVault& v) {
         return written(v.propose(DocId::make("a.md"), "keeper", "guard"),
                        [](const auto& p) { return "proposal " + std::to_string(p.id); });
       }},
  };
}

TEST(PinnedVault, EachCallAnswersForItsOwnVaultOrRefuses) {
  quillo_test::TempDir tmp;
  tmp.write("v/a.md", "# Alpha\n\nThe lighthouse keeper.\n");
  tmp.write("w/a.md", "# Other\n");
  quillo_test::Headless h;
  auto& documents = *h.services().documents;
  ASSERT_TRUE(h.dispatch("open_vault", {{"path", (tmp / "v").string()}}).ok());
  const PinnedVault pinned = documents.pinned();
  ASSERT_TRUE(h.dispatch("open_vault", {{"path", (tmp / "w").string()}}).ok());

  // Another folder is open: the handle is no longer the open vault, and works on its own.
  EXPECT_FALSE(documents.is_open(pinned));
  EXPECT_FALSE(pinned.same_vault_as(documents.pinned()));
  EXPECT_TRUE(pinned.same_vault_as(PinnedVault(pinned)));
  const std::vector<std::string> own = {"v", "a.md ", "a.md ", "# Alpha\n\nThe lighthouse keeper.\n", "gamma.md",
                                        "proposal 0"};
  const std::vector<Call> table = calls();
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto answer = table[i].run(pinned);
    ASSERT_TRUE(answer) << table[i].name << ": " << answer.error;
    EXPECT_EQ(*answer, own[i]) << table[i].name;
  }
  EXPECT_TRUE(fs::exists(tmp / "v/gamma.md"));
  EXPECT_FALSE(fs::exists(tmp / "w/gamma.md"));

  // The vault's refusals are answers that leave the lock unpoisoned.
  EXPECT_EQ(pinned.read(DocId::make("gone.md")).error, "document not found: gone.md");
  EXPECT_EQ(pinned.propose(DocId::make("a.md"), "absent", "x").error.kind, ErrorKind::Failed);
  EXPECT_FALSE(pinned.poisoned());

  // No vault, then a poisoned lock: every call refuses with its own text and kind.
  struct Refusal {
    PinnedVault vault;
    std::string text;
    ErrorKind kind;
  };
  const PinnedVault poisoned = documents.pinned();
  quillo_test::poison_vault(poisoned);
  const Refusal refusals[] = {
      {PinnedVault(), "no vault open", ErrorKind::NotFound},
      {poisoned, "internal error: state lock poisoned", ErrorKind::Unavailable},
  };
  for (const Refusal& r : refusals) {
    for (const Call& call : table) {
      auto answer = call.run(r.vault);
      ASSERT_FALSE(answer) << call.name;
      EXPECT_EQ(answer.error, r.text) << call.name;
      EXPECT_EQ(answer.error.kind, r.kind) << call.name;
    }
  }
  EXPECT_FALSE(fs::exists(tmp / "w/gamma.md"));
  EXPECT_FALSE(PinnedVault());
  EXPECT_FALSE(PinnedVault().poisoned());
  // The bridge's calls on the open vault go on past a poisoned lock, as before.
  EXPECT_TRUE(documents.read("a.md"));
}

}  // namespace
