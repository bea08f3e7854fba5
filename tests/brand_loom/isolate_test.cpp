// Conversation isolation on a temporary vault: which requests keep their
// conversation, which move to a new generation without history, the boundary record
// each writes, and the texts of the failures (which write nothing).
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/brand_loom/authorize.h"
#include "core/brand_loom/scope.h"
#include "core/company/error.h"
#include "core/state/state.h"
#include "core/util/json.h"
#include "core/util/sha256.h"
#include "core/util/uuid.h"
#include "tests/support/company_records.h"
#include "tests/support/errors.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::brand_loom::BrandLoomScope;
using quillo_core::brand_loom::isolate_conversation;
using quillo_core::conversation::ConversationRequest;
using quillo_core::util::sha256_hex;

constexpr const char* kDoc = "notes/a.md";
constexpr const char* kId = "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";
// The history is not empty, so a request left alone can be told from one moved to a new
// generation, whose history is dropped.
const ConversationRequest kRequest{kId, "user: earlier turns"};

class Isolate : public testing::Test {
 protected:
  // The boundary record's file for `doc` and the conversation `kId`.
  fs::path record_path(const std::string& doc = kDoc) const {
    // The file name holds the lower-case spelling of the id, whatever spelling the request used.
    return vault_.path() / ".quillo/state/document-context" / sha256_hex(doc) / (std::string("conversation-") + kId);
  }
  std::optional<std::string> record(const std::string& doc = kDoc) const {
    if (!fs::exists(record_path(doc))) return std::nullopt;
    return quillo_test::read_file(record_path(doc));
  }
  // The folders are made first because a test may store a record before isolate has run and
  // created them.
  void store(const std::string& text) const {
    fs::create_directories(record_path().parent_path());
    vault_.write(fs::relative(record_path(), vault_.path()).string(), text);
  }
  ConversationRequest isolate(const std::optional<BrandLoomScope>& scope, const ConversationRequest& request = kRequest,
                              const std::string& doc = kDoc) const {
    return isolate_conversation(vault_.path(), doc, request, scope);
  }
  // The exact bytes expected on disk: generation first, then signature, with no spaces. The
  // signature is the SHA-256 of the scope's text, or of the word disabled for a null scope, so
  // switching company context off changes the signature like any other change.
  static std::string record_of(const std::string& generation, const BrandLoomScope* scope) {
    const std::string signature = sha256_hex(scope ? to_text(*scope) : std::string("disabled"));
    return R"({"generation":")" + generation + R"(","signature":")" + signature + R"("})";
  }

  quillo_test::TempDir vault_;
  const BrandLoomScope scope_ = quillo_test::sample_scope(false);
};

TEST_F(Isolate, AConversationWithoutCompanyContextIsLeftAlone) {
  // With neither a scope nor an earlier record the request comes back whole, history included, and
  // no record is made.
  EXPECT_EQ(isolate(std::nullopt), kRequest);
  EXPECT_FALSE(fs::exists(vault_.path() / ".quillo/state/document-context"));
}

TEST_F(Isolate, CompanyContextGivesAGenerationThatLastsWhileTheScopeStaysTheSame) {
  const ConversationRequest first = isolate(scope_);
  EXPECT_TRUE(quillo_core::util::is_lower_uuid(first.id)) << first.id;
  EXPECT_NE(first.id, kId);
  EXPECT_EQ(first.history, "");
  // The new id is saved as the generation, which lets the next request with the same scope find it
  // again.
  EXPECT_EQ(record(), record_of(first.id, &scope_));

  // The same scope keeps the generation, and the record is written again (here it
  // was stored with other spacing and key order).
  store(R"( {"signature": ")" + sha256_hex(to_text(scope_)) + R"(", "generation": ")" + first.id + "\"} ");
  // The request still carries the old id and its history, yet the result has the kept generation
  // and an empty history. Keeping a generation does not bring earlier turns back.
  EXPECT_EQ(isolate(scope_), (ConversationRequest{first.id, ""}));
  EXPECT_EQ(record(), record_of(first.id, &scope_));

  // Brand Loom set again: a new preference revision, so a new generation.
  BrandLoomScope again = scope_;
  // Just the revision differs, and that is enough to change the scope's text and with it the
  // signature.
  again.preference.revision = "2a9d3c4b-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
  const ConversationRequest second = isolate(again);
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(second.history, "");

  // Switched off after being on: a new generation, which then stays, history or not.
  const ConversationRequest off = isolate(std::nullopt);
  // Unlike the first test, a record exists here. Its signature is that of a scope and not of
  // disabled, so the missing scope counts as a change.
  EXPECT_NE(off.id, second.id);
  EXPECT_EQ(off.history, "");
  EXPECT_EQ(record(), record_of(off.id, nullptr));
  EXPECT_EQ(isolate(std::nullopt), (ConversationRequest{off.id, ""}));
}

TEST_F(Isolate, TheKeyIsTheLowerCaseIdAndTheTargetDocument) {
  const ConversationRequest lower = isolate(scope_);
  std::string upper = kId;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Upper case, braces and the URN form all name the same UUID, so each must find the record made
  // for the plain spelling.
  for (const std::string& spelling : {upper, "{" + upper + "}", std::string("urn:uuid:") + kId}) {
    EXPECT_EQ(isolate(scope_, {spelling, "h"}).id, lower.id) << spelling;
  }
  // One file in the folder shows that no spelling left a second record behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(record_path().parent_path()), fs::directory_iterator()), 1);

  // Two frames of one document: two records, two generations.
  const std::string frame1 = ".quillo/canvas/a/frame-1.md";
  const std::string frame2 = ".quillo/canvas/a/frame-2.md";
  const ConversationRequest one = isolate(scope_, kRequest, frame1);
  const ConversationRequest two = isolate(scope_, kRequest, frame2);
  EXPECT_NE(one.id, two.id);
  EXPECT_EQ(record(frame1), record_of(one.id, &scope_));
  EXPECT_EQ(record(frame2), record_of(two.id, &scope_));
}

TEST_F(Isolate, AStoredRecordDecidesByItsSignature) {
  const std::string signature = sha256_hex(to_text(scope_));
  const std::string kept = "0B7F9F7E-2C59-4A55-9A4B-1F0D3C7A9E11";  // kept exactly as stored
  struct Case {
    std::string stored;
    bool keeps;
  };
  // A matching signature keeps the stored generation. Another signature, one of the wrong type, or
  // JSON that is no object leads to a new generation and not to an error.
  const std::vector<Case> cases = {
      {R"({"generation":")" + kept + R"(","signature":")" + signature + "\"}", true},
      // A repeated member keeps its last value.
      {R"({"signature":"x","generation":")" + kept + R"(","signature":")" + signature + "\"}", true},
      {R"({"generation":")" + kept + R"(","signature":"other"})", false},
      {R"({"generation":")" + kept + R"(","signature":7})", false},
      {R"({"generation":7})", false},
      {"[]", false},
      {"null", false},
  };
  for (const Case& c : cases) {
    store(c.stored);
    const ConversationRequest got = isolate(scope_);
    EXPECT_EQ(got.id == kept, c.keeps) << c.stored;
    // parse_uuid is used here instead of is_lower_uuid because the kept generation is in upper
    // case.
    EXPECT_TRUE(quillo_core::util::parse_uuid(got.id)) << c.stored;
    EXPECT_EQ(record(), record_of(got.id, &scope_)) << c.stored;
  }
}

TEST_F(Isolate, FailuresEndTheRequestAndWriteNothing) {
  const std::string signature = sha256_hex(to_text(scope_));
  struct Case {
    std::optional<std::string> stored;  // nothing: a folder at the record's path
    std::string id;
    std::string error;
  };
  // The first two cases show that the id is checked before the record: the same empty record with
  // a valid id gives the unreadable text. A generation of 7 is an error here because the signature
  // matches, while in the test above, without a signature, it was simply replaced.
  const std::vector<Case> cases = {
      {"", "not-a-uuid", "Invalid conversation identity."},
      {"", "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4", "Invalid conversation identity."},
      {std::nullopt, kId, "Could not read the frame's remote context boundary."},
      {"{\"generation\":", kId, "The frame's remote context boundary is unreadable."},
      {"", kId, "The frame's remote context boundary is unreadable."},
      {R"({"generation":7,"signature":")" + signature + "\"}", kId, "Invalid remote context boundary."},
      {R"({"signature":")" + signature + "\"}", kId, "Invalid remote context boundary."},
      {R"({"generation":"g-1","signature":")" + signature + "\"}", kId, "Invalid remote context generation."},
  };
  for (const Case& c : cases) {
    // A case may leave a folder at the record's path, where the next store could not write its
    // file, so everything is removed first.
    fs::remove_all(vault_.path() / ".quillo");
    if (c.stored) {
      store(*c.stored);
    } else {
      fs::create_directories(record_path());
    }
    const std::string error = quillo_test::error_text<quillo_core::company::BrandLoomError>(
        [&] { (void)isolate(scope_, {c.id, "h"}); });
    EXPECT_EQ(error, c.error) << c.id;
    if (c.stored) {
      // The stored bytes must be as they were, broken or not. The folder case is left out because
      // there is no file to read.
      EXPECT_EQ(record(), c.stored) << c.error;
    }
  }
}

}  // namespace
