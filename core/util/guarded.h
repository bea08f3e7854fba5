#pragma once
// A value behind one mutex that remembers a failed holder: a scope that is left by an
// exception while it holds the lock marks the lock poisoned. The value stays reachable
// after that; callers that must refuse a poisoned lock ask poisoned().
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillo_core::util {

template <class T>
class Guarded {
 public:
  // Holds the lock for its lifetime.
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)), exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // True when some holder failed while holding the lock (this one included).
    bool poisoned() const { return owner_->poisoned(); }

   private:
    friend class Guarded;
    Guard(Guarded& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock.
  Guard lock() { return Guard(*this, std::unique_lock<std::mutex>(mu_)); }
  // The lock if it is free now, else nothing.
  std::optional<Guard> try_lock() {
    std::unique_lock<std::mutex> lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Guard(*this, std::move(lock));
  }

  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

// Runs f(guard) under the lock of `guarded` and gives back its result. An error that
// f throws is an answer, not a failed holder: the lock is released first and the
// error then passes on, so it does not mark the lock poisoned. For holders whose
// failures leave the value whole (each operation either happens or throws).
template <class T, class F>
decltype(auto) with_lock(Guarded<T>& guarded, F&& f) {
  using Result = std::invoke_result_t<F&, typename Guarded<T>::Guard&>;
  std::exception_ptr failure;
  {
    auto guard = guarded.lock();
    try {
      if constexpr (std::is_void_v<Result>) {
        f(guard);
        return;
      } else {
        return static_cast<Result>(f(guard));
      }
    } catch (...) {
      failure = std::current_exception();
    }
  }
  std::rethrow_exception(failure);
}

}  // namespace quillo_core::util
