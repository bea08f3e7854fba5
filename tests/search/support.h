#pragma once
// Helpers shared by the search tests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/search/search.h"

namespace search_test {

using quillo_core::search::Hit;
using quillo_core::search::SearchError;
using quillo_core::search::SearchIndex;
using quillo_core::vault::DocId;
using quillo_core::vault::parse_document;

inline void add(SearchIndex& index, const std::string& id, const std::string& raw) {
  index.add(parse_document(DocId::make(id), raw));
}

inline std::vector<std::string> ids(const std::vector<Hit>& hits) {
  std::vector<std::string> out;
  for (const Hit& h : hits) out.push_back(h.id.str());
  return out;
}

// Runs f, which must throw a SearchError, and returns it.
template <class F>
SearchError error_of(F&& f) {
  try {
    f();
  } catch (const SearchError& e) {
    return e;
  }
  ADD_FAILURE() << "no SearchError";
  return SearchError::index("");
}

}  // namespace search_test
