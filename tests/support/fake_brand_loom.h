#pragma once
// A scripted company-knowledge backend for tests: one answer per operation (a
// function, so a test can also act while the "service" works), and a log of every
// call. Without a script an operation fails like an unreachable service. Safe to
// share between threads.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/brand_loom/error.h"
#include "core/brand_loom/search.h"

namespace quillo_test {

class FakeBrandLoom : public quillo_core::brand_loom::BrandLoomSearch {
 public:
  using SearchScript = std::function<quillo_core::brand_loom::BrandLoomResult(std::string_view query)>;
  using ReadScript = std::function<quillo_core::util::json(std::string_view site_id, std::string_view tool)>;

  static constexpr const char* kNoScript = "The fake company service has no answer scripted.";

  // Scripts; set them before the backend is shared.
  SearchScript on_search;
  ReadScript on_workflow_read;

  quillo_core::brand_loom::BrandLoomResult search(std::string_view query) override {
    note("search " + std::string(query));
    if (!on_search) throw quillo_core::brand_loom::BrandLoomError(kNoScript);
    return on_search(query);
  }

  quillo_core::util::json workflow_read(std::string_view site_id, std::string_view tool) override {
    note("workflow_read " + std::string(site_id) + " " + std::string(tool));
    if (!on_workflow_read) throw quillo_core::brand_loom::BrandLoomError(kNoScript);
    return on_workflow_read(site_id, tool);
  }

  // Every call so far, oldest first: "search {query}" or "workflow_read {site} {tool}".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  void note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace quillo_test
