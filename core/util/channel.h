#pragma once
// A first-in-first-out channel between threads. Any number of senders (copies share
// the channel) and one receiver. The channel closes when the last sender is dropped:
// the receiver then takes what is still queued and sees the end. Sending fails
// quietly (false) once the receiver is gone.
//
// channel() is unbounded: a send never waits. bounded_channel(n) holds at most n
// items: a send waits while it is full, until the receiver takes one or is gone.
#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillo_core::util {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable ready;  // an item or the end
  std::condition_variable space;  // room in a bounded channel, or the receiver gone
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  int senders = 1;
  bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard lock(state_->mu);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { release(); }

  // Queues `item`, waiting for room in a bounded channel; false (and the item
  // dropped) when the receiver is gone.
  bool send(T item) const {
    if (!state_) return false;
    {
      std::unique_lock lock(state_->mu);
      if (state_->capacity > 0) {
        state_->space.wait(lock, [&] { return state_->receiver_gone || state_->items.size() < state_->capacity; });
      }
      if (state_->receiver_gone) return false;
      state_->items.push_back(std::move(item));
    }
    state_->ready.notify_one();
    return true;
  }

 private:
  void release() noexcept {
    if (!state_) return;
    bool last;
    {
      std::lock_guard lock(state_->mu);
      last = --state_->senders == 0;
    }
    if (last) state_->ready.notify_all();
    state_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { release(); }

  // The next item, waiting as long as it takes; nothing once the channel is closed
  // and empty.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mu);
    state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take();
  }

  // The same, waiting at most `timeout`: nothing when it ran out or the channel ended.
  template <class Rep, class Period>
  std::optional<T> receive_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(state_->mu);
    state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; });
    return take();
  }

  // True once every sender is gone and nothing is queued.
  bool closed() const {
    std::lock_guard lock(state_->mu);
    return state_->items.empty() && state_->senders == 0;
  }

 private:
  std::optional<T> take() {
    if (state_->items.empty()) return std::nullopt;
    std::optional<T> item(std::move(state_->items.front()));
    state_->items.pop_front();
    if (state_->capacity > 0) state_->space.notify_one();
    return item;
  }
  void release() noexcept {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mu);
      state_->receiver_gone = true;
      state_->items.clear();
    }
    state_->space.notify_all();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

// A channel that holds at most `capacity` items (at least one).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity > 0 ? capacity : 1;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quillo_core::util
