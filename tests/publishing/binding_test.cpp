/*
 * Checks how the publishing records are read and written as JSON, and which operations
 * check_operation accepts for a binding. Compact JSON constants are read either through decode, as
 * a service answer would be, or inside a whole binding through binding_from_text; writing them
 * back must give the same bytes. Most refusals are made by changing one thing in a copy of a valid
 * record, so the change explains the result. The last test sets a draft id on an otherwise empty
 * binding and alters a sound operation field by field, also pairing faults to pin the order of the
 * checks.
 */
#include "core/publishing/binding.h"

#include <gtest/gtest.h>

#include <string>

#include "core/publishing/decode.h"
#include "core/util/json.h"

namespace {

using namespace quillo_core::publishing;
using quillo_core::util::json;

// Written without spaces and in declared key order, because the text is compared byte for byte
// with what binding_text produces.
const char* const kReservation =
    R"({"idempotency_key":"6f1c3b0e-2a4d-4c8e-9b7a-1d2e3f405162","request_hash":"aa","method":"POST",)"
    R"("path":"/api/quillo/v1/drafts","operation_id":null,"publication_request":null})";
// cms_committed is false here, not null, so that a reader mixing up false and absent would be
// noticed.
const char* const kOperation =
    R"({"operation_id":"op_1","draft_id":"d1","revision_id":"r1","state":"verified","cms_committed":false,)"
    R"("media_effects":"uploaded","uploaded_asset_ids":["a1","a2"],"permalink":"https://example.test/a",)"
    R"("remote_revision":"rr","inventory_status":"registered","error_code":null,"updated_at":"now"})";
const char* const kReceipt =
    R"({"asset_id":"a1","draft_id":"d1","status":"ready","sha256":"bb","bytes":10,"mime":"image/png",)"
    R"("width":2,"height":3})";

// The arguments are pasted in as raw JSON, so each must be a complete value. With the defaults
// both maps are empty and there is no last operation, the smallest binding the tests start from.
std::string binding_json(const std::string& reservations = "{}", const std::string& assets = "{}",
                         const std::string& last_operation = "null") {
  return R"({"schema_version":1,"vault_identity":"/v","document_id":"a.md",)"
         R"("client_document_uuid":"6f1c3b0e-2a4d-4c8e-9b7a-1d2e3f405162","origin":"https://orvane.test",)"
         R"("organization_id":"org","actor_id":"me","site_id":"s1","publish_target_id":"t1","draft_id":null,)"
         R"("last_local_hash":null,"last_uploaded_hash":null,"revision_id":null,"operation_id":null,)"
         R"("operation_key":null,"last_verified_remote_revision":null,"reservations":)" +
         reservations + R"(,"assets":)" + assets + R"(,"last_operation":)" + last_operation + "}";
}

// The record read from a value, as a service answer is.
template <class Read>
bool readable(const json& value, Read read) {
  return bool(decode(value, read));
}

TEST(BindingRecords, ReadAndWriteEveryKeyInDeclaredOrder) {
  auto operation = decode(json::parse(kOperation), read_operation);
  ASSERT_TRUE(operation);
  // The field is optional, and an empty optional does not equal false, so this also shows that a
  // value was read.
  EXPECT_EQ(operation->cms_committed, false);
  EXPECT_EQ(quillo_core::util::dump(to_record(*operation)), kOperation);
  auto receipt = decode(json::parse(kReceipt), read_receipt);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(quillo_core::util::dump(to_record(*receipt)), kReceipt);

  // The reservation is filed under its request_hash and the receipt under its sha256.
  const std::string text = binding_json(std::string(R"({"aa":)") + kReservation + "}",
                                        std::string(R"({"bb":)") + kReceipt + "}", kOperation);
  auto binding = binding_from_text(text);
  ASSERT_TRUE(binding) << binding.error;
  EXPECT_EQ(binding_text(*binding), text);
  // The operation read from inside the binding must equal the one decoded on its own, so both
  // paths give the same record.
  EXPECT_EQ(binding->last_operation, *operation);
  EXPECT_EQ(binding->assets.at("bb"), *receipt);

  // For replies the same keys come in ascending order.
  EXPECT_EQ(quillo_core::util::dump(to_value(*receipt)),
            R"({"asset_id":"a1","bytes":10,"draft_id":"d1","height":3,"mime":"image/png","sha256":"bb",)"
            R"("status":"ready","width":2})");
}

TEST(BindingRecords, RecordRules) {
  // Parses the constant anew on each call, so changes do not pile up. Assigning by key replaces a
  // present key and adds an absent one, which serves both the wrong values and the undeclared key.
  auto with = [](const char* text, const char* key, json value) {
    json record = json::parse(text);
    record[key] = std::move(value);
    return record;
  };
  auto without = [](const char* text, const char* key) {
    json record = json::parse(text);
    record.erase(key);
    return record;
  };
  const json binding = json::parse(binding_json());
  auto read_binding_value = [](const json& value) { return readable(value, read_binding); };

  // One extra key refuses every record.
  EXPECT_FALSE(readable(with(kReservation, "debug", 1), read_reservation));
  EXPECT_FALSE(readable(with(kOperation, "debug", 1), read_operation));
  EXPECT_FALSE(readable(with(kReceipt, "debug", 1), read_receipt));
  json extra = binding;
  extra["debug"] = 1;
  EXPECT_FALSE(read_binding_value(extra));

  // A missing required key refuses; a missing optional reads as a null one.
  EXPECT_FALSE(readable(without(kReservation, "method"), read_reservation));
  EXPECT_FALSE(readable(without(kOperation, "updated_at"), read_operation));
  auto unknown = decode(without(kOperation, "cms_committed"), read_operation);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->cms_committed, std::nullopt);
  EXPECT_EQ(*decode(without(kReservation, "publication_request"), read_reservation),
            *decode(json::parse(kReservation), read_reservation));
  json no_draft = binding;
  no_draft.erase("draft_id");
  EXPECT_EQ(*decode(no_draft, read_binding), *decode(binding, read_binding));

  // Unsigned integers only, in range.
  EXPECT_FALSE(readable(with(kReceipt, "width", -1), read_receipt));
  EXPECT_FALSE(readable(with(kReceipt, "width", 1.5), read_receipt));
  // The record itself takes any unsigned 64-bit width; only a service answer is
  // bounded to 2^53 - 1 first.
  EXPECT_EQ(quillo_core::util::read_record_value(with(kReceipt, "width", UINT64_MAX), read_receipt).width,
            UINT64_MAX);
  EXPECT_FALSE(readable(with(kReceipt, "width", UINT64_MAX), read_receipt));
  json version = binding;
  // 256 needs nine bits and would become 0 if cut to one byte; the reader refuses it instead.
  version["schema_version"] = 256;
  EXPECT_FALSE(read_binding_value(version));

  // Both maps are required; an empty object is a valid one.
  for (const char* map : {"reservations", "assets"}) {
    json missing = binding;
    missing.erase(map);
    EXPECT_FALSE(read_binding_value(missing)) << map;
  }
  // The unchanged binding has two empty maps and passes, so the refusals in the loop come from the
  // erased map alone.
  EXPECT_TRUE(read_binding_value(binding));
}

TEST(BindingRecords, BindingTextFollowsTheStrictReader) {
  // Whitespace after the closing brace is accepted, but a second value after it is not.
  EXPECT_TRUE(binding_from_text(binding_json() + " \n"));
  EXPECT_FALSE(binding_from_text(binding_json() + " {}"));
  std::string repeated = binding_json();
  // Index 1 is just behind the opening brace, so the object now names actor_id twice with
  // different values. An ordinary JSON parse would keep one and drop the other unnoticed.
  repeated.insert(1, R"("actor_id":"other",)");
  EXPECT_FALSE(binding_from_text(repeated));
  // A key repeated inside a map is refused as well.
  std::string twice = std::string(R"({"bb":)") + kReceipt + R"(,"bb":)" + kReceipt + "}";
  EXPECT_FALSE(binding_from_text(binding_json("{}", twice)));
  // Hostile nesting in the kept request body is refused before it becomes a value.
  std::string reservation = kReservation;
  // The 26 characters replaced are the key, its colon and null. The 200 opening and 200 closing
  // brackets balance, so the text is well formed and the depth is what gets it refused.
  reservation.replace(reservation.find("\"publication_request\":null"), 26,
                      "\"publication_request\":" + std::string(200, '[') + std::string(200, ']'));
  EXPECT_FALSE(binding_from_text(binding_json(R"({"aa":)" + reservation + "}")));
}

TEST(BindingRecords, AnUnchangedBindingIsRewrittenToTheSameBytes) {
  PublicationBinding binding = *binding_from_text(binding_json());
  Reservation reservation = *decode(json::parse(kReservation), read_reservation);
  AssetReceipt receipt = *decode(json::parse(kReceipt), read_receipt);
  // Inserted out of order on purpose: the text must list aa, bb, cc, or saving an unchanged
  // binding could change its bytes.
  for (const char* key : {"cc", "aa", "bb"}) {
    reservation.request_hash = key;
    reservation.publication_request = json{{"z", 1}, {"a", {2, 3}}};
    binding.reservations[key] = reservation;
    // The same receipt, with sha256 "bb", goes under all three keys and still reads back, so the
    // reader does not compare an asset's key with its sha256.
    binding.assets[key] = receipt;
  }
  const std::string first = binding_text(binding);
  auto reread = binding_from_text(first);
  ASSERT_TRUE(reread) << reread.error;
  EXPECT_EQ(*reread, binding);
  EXPECT_EQ(binding_text(*reread), first);
  // The pattern ends in an opening brace, so it matches a map key and not the request_hash value
  // "aa". Reservations are written before assets, so find stops in the reservations map.
  EXPECT_LT(first.find(R"("aa":{)"), first.find(R"("bb":{)"));
  EXPECT_LT(first.find(R"("bb":{)"), first.find(R"("cc":{)"));
}

TEST(CheckOperation, RefusesInOrder) {
  PublicationBinding binding = *binding_from_text(binding_json());
  // Needed for the sound case: the operation belongs to d1, and a binding without a draft refuses
  // every operation tried here.
  binding.draft_id = "d1";
  const PublishOperation good = *decode(json::parse(kOperation), read_operation);
  EXPECT_TRUE(check_operation(good, binding));

  const PublishingError invalid = failure(kInvalidOrOversizedResponse);
  const PublishingError bad_id = failure(kInvalidResourceId);
  // Applies the change to a copy of the sound operation, so each check below starts from a passing
  // one.
  auto changed = [&](auto change) {
    PublishOperation operation = good;
    change(operation);
    return check_operation(operation, binding);
  };
  EXPECT_EQ(changed([](auto& o) { o.draft_id = "d2"; }).error, invalid);
  PublicationBinding no_draft = binding;
  no_draft.draft_id.reset();
  EXPECT_EQ(check_operation(good, no_draft).error, invalid);
  // The draft is checked before anything else.
  EXPECT_EQ(changed([](auto& o) {
              o.draft_id = "d2";
              o.operation_id = "bad id";
            }).error,
            invalid);

  // The listed words are matched with their case, so a capital letter is enough to refuse a state.
  EXPECT_EQ(changed([](auto& o) { o.state = "Verified"; }).error, invalid);
  EXPECT_EQ(changed([](auto& o) { o.media_effects = "some"; }).error, invalid);
  EXPECT_EQ(changed([](auto& o) { o.inventory_status = "Pending"; }).error, invalid);
  EXPECT_TRUE(changed([](auto& o) { o.state = "reconciling"; }));

  EXPECT_EQ(changed([](auto& o) { o.operation_id = std::string(129, 'o'); }).error, bad_id);
  // A full stop is not allowed in an id, and 129 characters are too many; both give the id error,
  // not the general one.
  EXPECT_EQ(changed([](auto& o) { o.revision_id = "r.1"; }).error, bad_id);
  // An id fault comes before a bad permalink.
  EXPECT_EQ(changed([](auto& o) {
              o.revision_id = "";
              o.permalink = "http://x";
            }).error,
            bad_id);

  EXPECT_EQ(changed([](auto& o) { o.permalink = "http://x"; }).error, invalid);
  // The scheme takes 8 characters, so 8 + 4089 = 4097 is refused and 8 + 4088 = 4096 on the next
  // line passes.
  EXPECT_EQ(changed([](auto& o) { o.permalink = "https://" + std::string(4089, 'a'); }).error, invalid);
  EXPECT_TRUE(changed([](auto& o) { o.permalink = "https://" + std::string(4088, 'a'); }));
  // Just the prefix and the length are tested: a bare scheme without a host passes.
  EXPECT_TRUE(changed([](auto& o) { o.permalink = "https://"; }));
  EXPECT_TRUE(changed([](auto& o) { o.permalink.reset(); }));
}

}  // namespace
