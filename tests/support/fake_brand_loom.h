#pragma once
// A scripted company-knowledge backend for tests: one answer per operation (a
// function, so a test can also act while the "service" works), and a log of every
// call. A script answers with its value, or fails by throwing BrandLoomError (its
// text becomes the operation's error). Without a script an operation fails like an
// unreachable service. Safe to share between threads.
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/company/error.h"
#include "core/orvane/company_search.h"

namespace quillo_test {

class FakeBrandLoom : public quillo_core::orvane::BrandLoomSearch {
 public:
  template <class T>
  using Outcome = quillo_core::orvane::SearchOutcome<T>;
  using Connection = quillo_core::orvane::QuilloConnection;
  using PolicyResponse = quillo_core::company::ProviderPolicyResponse;
  using Manifest = quillo_core::company::WorkflowManifest;

  using ConnectionScript = std::function<Connection()>;
  using SearchScript = std::function<quillo_core::company::BrandLoomResult(std::string_view query)>;
  using PolicyScript = std::function<PolicyResponse(std::string_view provider, std::string_view auth_mode)>;
  using WorkflowScript =
      std::function<Manifest(std::string_view site_id, std::string_view provider, std::string_view auth_mode)>;
  using SiteScript = std::function<void(std::string_view site_id)>;
  using ReadScript = std::function<quillo_core::util::json(std::string_view site_id, std::string_view tool)>;

  static constexpr const char* kNoScript = "The fake company service has no answer scripted.";

  // Scripts; set them before the backend is shared.
  ConnectionScript on_connection;
  SearchScript on_search;
  PolicyScript on_provider_policy;
  WorkflowScript on_workflow;
  SiteScript on_validate_workflow_site;
  ReadScript on_workflow_read;

  Outcome<Connection> connection() override {
    note("connection");
    return run(on_connection);
  }
  Outcome<quillo_core::company::BrandLoomResult> search(std::string_view query) override {
    note("search " + std::string(query));
    return run(on_search, query);
  }
  Outcome<PolicyResponse> provider_policy(std::string_view provider, std::string_view auth_mode) override {
    note("provider_policy " + std::string(provider) + " " + std::string(auth_mode));
    return run(on_provider_policy, provider, auth_mode);
  }
  Outcome<Manifest> workflow(std::string_view site_id, std::string_view provider,
                             std::string_view auth_mode) override {
    note("workflow " + std::string(site_id) + " " + std::string(provider) + " " + std::string(auth_mode));
    return run(on_workflow, site_id, provider, auth_mode);
  }
  Outcome<void> validate_workflow_site(std::string_view site_id) override {
    note("validate_workflow_site " + std::string(site_id));
    return run(on_validate_workflow_site, site_id);
  }
  Outcome<quillo_core::util::json> workflow_read(std::string_view site_id, std::string_view tool) override {
    note("workflow_read " + std::string(site_id) + " " + std::string(tool));
    return run(on_workflow_read, site_id, tool);
  }

  // Every call so far, oldest first: the operation's name and its arguments, each
  // after one space ("connection", "search {query}", "workflow_read {site} {tool}").
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

 private:
  template <class Script, class... Args>
  static auto run(const Script& script, Args... args) -> Outcome<decltype(script(args...))> {
    using T = decltype(script(args...));
    using quillo_core::orvane::RequestError;
    using quillo_core::orvane::RequestKind;
    if (!script) return Outcome<T>::fail(RequestError(RequestKind::Failed, kNoScript));
    try {
      if constexpr (std::is_void_v<T>) {
        script(args...);
        return Outcome<T>::ok();
      } else {
        return Outcome<T>::ok(script(args...));
      }
    } catch (const quillo_core::company::BrandLoomError& e) {
      return Outcome<T>::fail(RequestError(RequestKind::Failed, e.what()));
    }
  }

  void note(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mu_;
  std::vector<std::string> calls_;
};

}  // namespace quillo_test
