#pragma once
// The captured design of a website page: the style sheets it used and the images
// and fonts they refer to, each embedded as a data URL, so the page can be shown
// later without the network. The front end assembles a package from asset fetches;
// the back end only reads, checks, stores and writes it, inside the page record.
//
// Reading goes through the record kit (core/util/record.h), from JSON text or from
// an already parsed value alike: each record is a JSON object with exactly its
// declared keys, or an array of its values in declared order; an unknown, missing
// or repeated key, or a value of another kind (`version` an integer 0-255,
// `captured_at` a non-negative 64-bit integer), fails the read with
// util::RecordError. Reading applies no limits; `validate` does. Writing gives
// every key, in declared order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"
#include "core/util/outcome.h"
#include "core/util/record.h"

namespace quillo_core::website_assets {

// The longest source name, in bytes.
inline constexpr std::size_t kMaxSourceBytes = 8192;

struct WebsiteStylesheet {
  std::string url;  // a source name (see `source_url`)
  std::string css;  // the sheet as captured, at most 16 MiB

  bool operator==(const WebsiteStylesheet&) const = default;
};

struct WebsiteDesignAsset {
  std::string url;        // a source name (see `source_url`)
  std::string mime_type;  // an accepted type (core/website_fetch/asset_rules.h), not "text/css"
  std::string data_url;   // "data:" + mime_type + ";base64," + the bytes in padded base64

  bool operator==(const WebsiteDesignAsset&) const = default;
};

struct WebsiteDesignPackage {
  std::uint8_t version = 1;
  std::uint64_t captured_at = 0;  // milliseconds since the Unix epoch, below 2^53
  std::vector<WebsiteDesignAsset> assets;        // at most 128
  std::vector<WebsiteStylesheet> stylesheets;    // at most 128
  std::vector<std::string> warnings;             // at most 256, each at most 2048 bytes

  // Success when the package keeps every rule; else the text of the first rule it
  // breaks, in this order:
  //  1. the bounds above, and version 1: "Invalid design package bounds";
  //  2. each asset in turn: a source name not seen among the assets before and an
  //     accepted type other than "text/css" ("Invalid design asset URL or MIME"); a
  //     data URL starting with exactly "data:" + mime_type + ";base64," ("Invalid
  //     embedded asset encoding"); at most 11,184,812 base64 characters ("Embedded
  //     asset too large"), checked before decoding; canonical padded base64
  //     ("Invalid asset base64"); bytes that pass validate_bytes (its own text);
  //  3. each sheet in turn: a source name not seen among the sheets before and at
  //     most 16 MiB of text: "Invalid stylesheet URL or size";
  //  4. at most 48 MiB of asset bytes and sheet text together: "Design package
  //     exceeds 48 MiB".
  // The same URL may name one asset and one sheet. One decoded asset is held at a time.
  [[nodiscard]] util::Outcome<void> validate() const;

  bool operator==(const WebsiteDesignPackage&) const = default;
};

// True when `text` (at most 8192 bytes) is an inline name, "quillo-inline:" followed
// by one or more ASCII digits, or an http(s) URL that website_fetch::validate_uri
// accepts (so never a private or local address).
bool source_url(std::string_view text);

// Readers, for a record at the root of JSON text (util::read_record_text) or of a
// parsed value (util::read_record_value), or inside an enclosing record.
WebsiteStylesheet read_stylesheet(const util::RecordNode& node);
WebsiteDesignAsset read_design_asset(const util::RecordNode& node);
WebsiteDesignPackage read_design_package(const util::RecordNode& node);

// Writers: every key, in declared order (util::record_text for compact JSON text).
util::ordered_json write_stylesheet(const WebsiteStylesheet& sheet);
util::ordered_json write_design_asset(const WebsiteDesignAsset& asset);
util::ordered_json write_design_package(const WebsiteDesignPackage& package);

}  // namespace quillo_core::website_assets
