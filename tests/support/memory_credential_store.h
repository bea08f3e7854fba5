#pragma once
// A double of the Orvane credential store for tests of its callers (the client
// holds one store per instance): entries in memory, failures injected per
// operation and account, calls counted, and a snapshot of what is stored.
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/orvane/credential_store.h"

namespace quillo_test {

class MemoryCredentialStore : public quillo_core::orvane::CredentialStore {
 public:
  enum class Op { Get, Put, Remove };

  quillo_core::util::Outcome<std::optional<std::string>> get(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (auto error = attempt(Op::Get, account)) {
      return quillo_core::util::Outcome<std::optional<std::string>>::fail(*error);
    }
    auto found = entries_.find(std::string(account));
    std::optional<std::string> value;
    if (found != entries_.end()) value = found->second;
    return quillo_core::util::Outcome<std::optional<std::string>>::ok(std::move(value));
  }

  quillo_core::util::Outcome<void> put(std::string_view account, std::string_view value) override {
    std::lock_guard lock(mutex_);
    if (auto error = attempt(Op::Put, account)) return quillo_core::util::Outcome<void>::fail(*error);
    entries_[std::string(account)] = std::string(value);
    return quillo_core::util::Outcome<void>::ok();
  }

  quillo_core::util::Outcome<void> remove(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (auto error = attempt(Op::Remove, account)) return quillo_core::util::Outcome<void>::fail(*error);
    entries_.erase(std::string(account));
    return quillo_core::util::Outcome<void>::ok();
  }

  // From now on, `op` on `account` fails with `error` (the store's own texts are
  // in core/orvane/credential_store.h); an empty account means every account.
  void fail(Op op, std::string account, std::string error) {
    std::lock_guard lock(mutex_);
    failures_[{op, std::move(account)}] = std::move(error);
  }
  void stop_failing() {
    std::lock_guard lock(mutex_);
    failures_.clear();
  }

  // Stores a value without counting a call.
  void seed(std::string account, std::string value) {
    std::lock_guard lock(mutex_);
    entries_[std::move(account)] = std::move(value);
  }

  // How many times `op` was called, failed calls included.
  std::size_t calls(Op op) const {
    std::lock_guard lock(mutex_);
    auto found = calls_.find(op);
    return found == calls_.end() ? 0 : found->second;
  }

  // A copy of every entry, by account name.
  std::map<std::string, std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  // Counts the call and gives the injected error, if any.
  std::optional<std::string> attempt(Op op, std::string_view account) {
    ++calls_[op];
    for (const std::string& key : {std::string(account), std::string()}) {
      if (auto found = failures_.find({op, key}); found != failures_.end()) return found->second;
    }
    return std::nullopt;
  }

  mutable std::mutex mutex_;
  std::map<std::string, std::string> entries_;
  std::map<std::pair<Op, std::string>, std::string> failures_;
  std::map<Op, std::size_t> calls_;
};

}  // namespace quillo_test
