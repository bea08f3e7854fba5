#pragma once
// The publishing context every delivery command about a document carries: the vault
// folder the front end has open, the document, the hash of its saved content as the
// front end prepared it, the site and the site's publication target.
//
// Reading it checks only shape and types; `canonical_root` applies the content
// rules when an operation starts.
#include <filesystem>
#include <string>

#include "core/publishing/errors.h"
#include "core/util/json.h"
#include "core/util/outcome.h"

namespace quillo_core::publishing {

struct PublishingContext {
  std::string expected_vault;
  std::string document_id;
  std::string document_hash;
  std::string site_id;
  std::string publish_target_id;

  bool operator==(const PublishingContext&) const = default;
};

// Reads a context from a JSON object of exactly the five keys, each a string
// (members in ascending key order, the first bad one ends the reading, a missing key
// is named after all members were read), or from an array of exactly five strings in
// declaration order. The error is the reader's text, such as "unknown field `x`,
// expected one of `expected_vault`, ...", "missing field `site_id`", "invalid type:
// integer `5`, expected a string", "invalid length 4, expected struct
// PublishingContext with 5 elements" or "invalid type: null, expected struct
// PublishingContext".
util::Outcome<PublishingContext> read_context(const util::json& value);

// Checks the context against the file system and the content rules, in this order,
// and gives the canonical vault root every delivery file access starts from:
// `expected_vault` resolves (realpath) to a folder, else kLocalStateUnsafe;
// `document_id` is a vault document id, else kLocalStateUnsafe, and not under
// ".quillo/", else kNotOriginalDocument; `site_id` and `publish_target_id` are
// resource ids, else kInvalidResourceId; `document_hash` is 64 lower-case hex
// digits, else kSaveBeforeDelivery.
Delivery<std::filesystem::path> canonical_root(const PublishingContext& context);

// The canonical absolute form of `path` (every link, "." and ".." resolved), or
// nothing when it cannot be resolved.
std::optional<std::filesystem::path> canonical_path(const std::string& path);

}  // namespace quillo_core::publishing
