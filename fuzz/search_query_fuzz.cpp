// libFuzzer target for the search query parser: a query either parses or is refused
// with a query error, and a parsed query nests no deeper than the parser's cap.
#include <cstddef>
#include <cstdint>

#include "core/search/error.h"
#include "core/search/query.h"
#include "fuzz/fuzz_input.h"

namespace {

namespace query = quillo_core::search::query;

int depth(const query::Node& node) {
  int deepest = 0;
  for (const query::Clause& clause : node.clauses) {
    int below = depth(clause.node);
    if (below > deepest) deepest = below;
  }
  return node.kind == query::Node::Kind::Bool ? deepest + 1 : deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quillo_core::search::SearchError;
  try {
    auto parsed = query::parse(quillo_fuzz::as_text(data, size));
    // Every group is a Bool node; the whole query and each OR and AND chain add one.
    if (parsed && depth(*parsed) > 3 * (query::kMaxDepth + 1)) __builtin_trap();
  } catch (const SearchError& e) {
    if (e.kind() != SearchError::Kind::Query) __builtin_trap();
  }
  return 0;
}
