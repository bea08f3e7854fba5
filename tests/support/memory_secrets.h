#pragma once
// The in-memory secret store that every test program installs before its tests run
// (tests/support/test_main.cpp), so no test ever reaches the desktop's keyring. Tests
// reach it through memory_secrets() to look at what was stored, to put values in
// directly, and to make the next operations fail.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/secrets/secrets.h"

namespace quillo_test {

class MemorySecrets : public quillo_core::secrets::SecretBackend {
 public:
  enum class Op { Get, Set, Remove };
  using Kind = quillo_core::secrets::SecretError::Kind;
  using SecretKey = quillo_core::secrets::SecretKey;

  std::optional<std::string> get(const SecretKey& key) override;
  void set(const SecretKey& key, std::string_view value) override;
  void remove(const SecretKey& key) override;

  // Every later call of `op` throws a SecretError of `kind` with `text`, until
  // succeed() or reset().
  void fail(Op op, std::string text, Kind kind = Kind::Failed);
  void fail_unreachable(Op op, std::string text = "Cannot autolaunch D-Bus without X11 $DISPLAY") {
    fail(op, std::move(text), Kind::Unreachable);
  }
  void succeed(Op op);
  // While true, set() succeeds without keeping the value.
  void keep_nothing(bool on);

  // What is stored under the key, bypassing every failure; and a value put in
  // directly (any bytes, for values the real store could hand back).
  std::optional<std::string> stored(const SecretKey& key) const;
  void put(const SecretKey& key, std::string value);
  std::size_t size() const;

  // Empty, and every operation succeeding again.
  void reset();

 private:
  struct Failure {
    std::string text;
    Kind kind;
  };
  void check(Op op) const;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> values_;
  std::map<Op, Failure> failures_;
  bool keep_nothing_ = false;
};

// Makes the store and installs it as the process's secret backend (once, from the
// test programs' main function).
void install_memory_secrets();
// The installed store.
MemorySecrets& memory_secrets();

}  // namespace quillo_test
