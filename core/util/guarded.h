#pragma once
// A value behind one mutex that remembers a failed holder: a scope that is left by an
// exception while it holds the lock marks the lock poisoned. The value stays reachable
// after that; callers that must refuse a poisoned lock ask poisoned().
//
// A lock may carry a rank. Ranked locks are taken in ascending rank only: in debug and
// sanitizer builds, waiting for a lock whose rank is not above every ranked lock this
// thread already holds aborts the process, naming both locks, instead of risking a
// deadlock that only shows under load. A lock-free attempt (try_lock) cannot deadlock
// and is not checked.
//
// A reservation (Reservation) is the right to one transition at a time, for a
// transition that spans waits (for a child process to end, say). It is ranked like
// the locks, but it is never waited for without end: it is taken with a refusal
// (try_take) or with a wait of at most a given time (take_within).
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace quillo_core::util {

// The ranks of the process's locks, lowest first. Gaps leave room for the locks of
// later subsystems.
enum class LockRank : int {
  Unranked = 0,
  Delivery = 10,          // one delivery action at a time; taken before the agent runtime's
  GoogleTransition = 18,  // the Google account's transition (a reservation); before the agent runtime's
  AgentRuntime = 22,      // the agent runtime's state
  ProfileWrite = 30,  // writes of the profile file and of API keys
  OrvaneRefresh = 35, // the Orvane client's token refresh and revocation; before its state lock
  OrvaneClient = 40,  // the Orvane client's connection state and keyring calls
  WebsiteStore = 45,  // sole use of the website store's files, for one website command
  VaultCore = 50,     // vault, index and proposals; the tool server takes only this one
};

const char* lock_rank_name(LockRank rank);

namespace detail {
// Ranked locks held by this thread (debug and sanitizer builds only).
void note_acquiring(LockRank rank);
void note_acquired(LockRank rank);
void note_released(LockRank rank);
}  // namespace detail

template <class T, LockRank Rank = LockRank::Unranked>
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
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_.store(true);
      detail::note_released(Rank);
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    // True when some holder failed while holding the lock (this one included).
    bool poisoned() const { return owner_->poisoned(); }

   private:
    friend class Guarded;
    Guard(Guarded& owner, std::unique_lock<std::mutex> lock)
        : owner_(&owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {
      detail::note_acquired(Rank);
    }

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  template <class... A>
  explicit Guarded(A&&... args) : value_(std::forward<A>(args)...) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Waits for the lock.
  Guard lock() {
    detail::note_acquiring(Rank);
    return Guard(*this, std::unique_lock<std::mutex>(mu_));
  }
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

// The right to one transition at a time, ranked like a lock. The holder may wait while
// it holds it (for a stopped process, say); whoever wants it meanwhile is refused at
// once (try_take) or after at most a given time (take_within), never kept waiting
// without end. Given back when its Held ends, on the thread that took it.
template <LockRank Rank>
class Reservation {
 public:
  class Held {
   public:
    Held(Held&& other) noexcept = default;
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      if (lock_.owns_lock()) detail::note_released(Rank);
    }

   private:
    friend class Reservation;
    explicit Held(std::unique_lock<std::timed_mutex> lock) : lock_(std::move(lock)) { detail::note_acquired(Rank); }

    std::unique_lock<std::timed_mutex> lock_;
  };

  Reservation() = default;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  // The reservation when it is free now; none while another holds it. Never waits.
  std::optional<Held> try_take() {
    std::unique_lock<std::timed_mutex> lock(mu_, std::try_to_lock);
    if (!lock.owns_lock()) return std::nullopt;
    return Held(std::move(lock));
  }

  // The reservation once it is free, waiting at most `limit`; none when another held it
  // all that time. Checked against the ranks this thread holds, as a lock's wait is.
  std::optional<Held> take_within(std::chrono::milliseconds limit) {
    detail::note_acquiring(Rank);
    std::unique_lock<std::timed_mutex> lock(mu_, limit);
    if (!lock.owns_lock()) return std::nullopt;
    return Held(std::move(lock));
  }

 private:
  std::timed_mutex mu_;
};

// Runs f(guard) under the lock of `guarded` and gives back its result. An error that
// f throws is an answer, not a failed holder: the lock is released first and the
// error then passes on, so it does not mark the lock poisoned. For holders whose
// failures leave the value whole (each operation either happens or throws).
template <class T, LockRank Rank, class F>
decltype(auto) with_lock(Guarded<T, Rank>& guarded, F&& f) {
  using Result = std::invoke_result_t<F&, typename Guarded<T, Rank>::Guard&>;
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
