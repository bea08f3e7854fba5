/*
 * Turns the JSON that names a document and its destination into a PublishingContext, then checks
 * it against the disk. read_context works from one table of field names and one matching list of
 * member pointers, so the object form, the array form and the error texts share a single order. It
 * accepts any strings, empty ones included; canonical_root then refuses unusable values and hands
 * back the resolved folder rather than the text it was given.
 */
#include "core/publishing/context.h"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>

#include "core/publishing/files.h"
#include "core/util/file.h"
#include "core/vault/vault.h"

namespace quillo_core::publishing {

namespace {

// The order must match slot below: an index found here picks the member there, and position alone
// decides in the array form.
constexpr std::array<std::string_view, 5> kFields = {"expected_vault", "document_id", "document_hash", "site_id",
                                                     "publish_target_id"};
constexpr std::string_view kExpected = "struct PublishingContext";

// No range check is made, so callers keep index below kFields.size().
std::string* slot(PublishingContext& context, std::size_t index) {
  std::string* slots[] = {&context.expected_vault, &context.document_id, &context.document_hash, &context.site_id,
                          &context.publish_target_id};
  return slots[index];
}

std::string unknown_field(std::string_view key) {
  std::string text = "unknown field `" + std::string(key) + "`, expected one of ";
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    text += (i > 0 ? ", `" : "`") + std::string(kFields[i]) + "`";
  }
  return text;
}

}  // namespace

util::Outcome<PublishingContext> read_context(const util::json& value) {
  using Result = util::Outcome<PublishingContext>;
  PublishingContext context;
  if (value.is_array()) {
    // Types are checked before the length: ["a", 5] reports the 5, not a length of 2. Elements
    // past the fifth are never looked at, so five strings and a number report length 6.
    for (std::size_t i = 0; i < value.size() && i < kFields.size(); ++i) {
      if (!value[i].is_string()) return Result::fail(util::invalid_type(value[i], {}, "a string"));
      *slot(context, i) = value[i].get<std::string>();
    }
    if (value.size() < kFields.size()) {
      return Result::fail("invalid length " + std::to_string(value.size()) + ", expected " + std::string(kExpected) +
                          " with 5 elements");
    }
    if (value.size() > kFields.size()) {
      return Result::fail("invalid length " + std::to_string(value.size()) + ", expected fewer elements in array");
    }
    return Result::ok(std::move(context));
  }
  if (!value.is_object()) return Result::fail(util::invalid_type(value, {}, kExpected));
  std::array<bool, 5> seen{};
  for (const auto& [key, member] : value.items()) {  // ascending key order
    std::size_t index = 0;
    while (index < kFields.size() && kFields[index] != key) ++index;
    if (index == kFields.size()) return Result::fail(unknown_field(key));
    if (!member.is_string()) return Result::fail(util::invalid_type(member, {}, "a string"));
    *slot(context, index) = member.get<std::string>();
    seen[index] = true;
  }
  // Runs in declaration order, so an empty object reports expected_vault.
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (!seen[i]) return Result::fail("missing field `" + std::string(kFields[i]) + "`");
  }
  return Result::ok(std::move(context));
}

std::optional<std::filesystem::path> canonical_path(const std::string& path) {
  // c_str() would end at the first NUL, and realpath would then resolve a shorter path than the
  // one given.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  // With a null buffer realpath allocates the result, which has to be released with free.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return std::filesystem::path(resolved.get());
}

Delivery<std::filesystem::path> canonical_root(const PublishingContext& context) {
  using Result = Delivery<std::filesystem::path>;
  std::optional<std::filesystem::path> root = canonical_path(context.expected_vault);
  if (!root) return Result::fail(failure(kLocalStateUnsafe));
  const std::optional<struct stat> status = util::file_status(*root);
  if (!status || !S_ISDIR(status->st_mode)) return Result::fail(failure(kLocalStateUnsafe));
  if (!vault::DocId::valid(context.document_id)) return Result::fail(failure(kLocalStateUnsafe));
  if (context.document_id.starts_with(".quillo/")) return Result::fail(failure(kNotOriginalDocument));
  QUILLO_TRY(id(context.site_id));
  QUILLO_TRY(id(context.publish_target_id));
  if (!lower_hex_digest(context.document_hash)) return Result::fail(failure(kSaveBeforeDelivery));
  return Result::ok(std::move(*root));
}

}  // namespace quillo_core::publishing
