#pragma once
// The state of the fake Orvane's delivery mode (fake_orvane.h, serve_delivery):
// what the service keeps of drafts, images and operations. Only the fake's own
// sources include this.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/util/json.h"
#include "tests/support/fake_orvane.h"

namespace quillo_test {

struct FakeOrvane::Delivery {
  struct Draft {
    std::string organization_id;
    std::vector<quillo_core::util::json> revisions;  // oldest first; the last is current
    std::map<std::string, quillo_core::util::json> previews;
    std::map<std::string, std::size_t> preview_reads;  // answers given per preview
    std::vector<quillo_core::util::json> reviews;        // oldest first
    std::vector<std::string> operations;                 // ids, oldest first
    bool follow_up = false;
    std::optional<std::string> follow_up_due;
  };
  struct Asset {
    std::string draft_id;
    std::string mime;
    std::optional<std::string> bytes;  // what arrived at the grant's address
  };
  std::map<std::string, Draft> drafts;
  std::map<std::string, Asset> assets;
  std::map<std::string, quillo_core::util::json> operations;  // by id
  std::uint64_t issued = 0;
};

}  // namespace quillo_test
