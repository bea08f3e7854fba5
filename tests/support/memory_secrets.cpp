/*
 * Keeps secrets in a map and serves as the process's secret backend, so tests can inspect and
 * steer it. The backend operations consult the injected failures before touching the map, while
 * direct access by tests skips them. One mutex guards the values, the failures and the
 * keep-nothing switch. Installation must come first, because tests reach the store through a
 * pointer set there.
 */
#include "tests/support/memory_secrets.h"

#include <memory>
#include <stdexcept>

namespace quillo_test {

namespace {
std::pair<std::string, std::string> slot_of(const MemorySecrets::SecretKey& key) { return {key.service, key.account}; }

// Does not own the store; the installed unique_ptr does.
MemorySecrets* g_installed = nullptr;
}  // namespace

void install_memory_secrets() {
  auto secrets = std::make_unique<MemorySecrets>();
  // Taken before the move, which leaves `secrets` empty.
  MemorySecrets* raw = secrets.get();
  quillo_core::secrets::install(std::move(secrets));
  g_installed = raw;
}

MemorySecrets& memory_secrets() {
  if (g_installed == nullptr) throw std::logic_error("the in-memory secret store is not installed");
  return *g_installed;
}

// The caller must hold mutex_; locking it again here would deadlock.
void MemorySecrets::check(Op op) const {
  auto it = failures_.find(op);
  if (it != failures_.end()) throw quillo_core::secrets::SecretError(it->second.kind, it->second.text);
}

std::optional<std::string> MemorySecrets::get(const SecretKey& key) {
  std::lock_guard lock(mutex_);
  check(Op::Get);
  auto it = values_.find(slot_of(key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemorySecrets::set(const SecretKey& key, std::string_view value) {
  std::lock_guard lock(mutex_);
  check(Op::Set);
  // An injected failure has already thrown by now, so it wins over keep_nothing_. When nothing is
  // kept, an older value under the key stays.
  if (!keep_nothing_) values_[slot_of(key)] = std::string(value);
}

void MemorySecrets::remove(const SecretKey& key) {
  std::lock_guard lock(mutex_);
  check(Op::Remove);
  values_.erase(slot_of(key));
}

void MemorySecrets::fail(Op op, std::string text, Kind kind) {
  std::lock_guard lock(mutex_);
  // A second failure for the same operation replaces the first.
  failures_.insert_or_assign(op, Failure{std::move(text), kind});
}

void MemorySecrets::succeed(Op op) {
  std::lock_guard lock(mutex_);
  failures_.erase(op);
}

void MemorySecrets::keep_nothing(bool on) {
  std::lock_guard lock(mutex_);
  keep_nothing_ = on;
}

std::optional<std::string> MemorySecrets::stored(const SecretKey& key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(slot_of(key));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemorySecrets::put(const SecretKey& key, std::string value) {
  std::lock_guard lock(mutex_);
  values_[slot_of(key)] = std::move(value);
}

std::size_t MemorySecrets::size() const {
  std::lock_guard lock(mutex_);
  return values_.size();
}

void MemorySecrets::reset() {
  std::lock_guard lock(mutex_);
  values_.clear();
  failures_.clear();
  keep_nothing_ = false;
}

}  // namespace quillo_test
