#include "core/util/parallel.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <utility>

namespace quillo_core::util {

namespace detail {

struct Shared {
  std::mutex mutex;
  std::condition_variable idle;
  std::function<void(std::size_t)> loop;
  std::size_t running = 0;
  bool closed = false;
};

}  // namespace detail

namespace {

// Grows this thread's allocator heap by about `bytes` and gives the memory back. The
// allocator grows a heap a page at a time, each step a call into the kernel that stops
// every other thread of the process taking a page fault meanwhile; a heap grown once
// keeps its size when its pages go back to the system.
void grow_heap(std::size_t bytes) {
  constexpr std::size_t kBlock = 64 * 1024 - 64;  // below the size the allocator maps apart
  std::vector<char*> blocks;
  blocks.reserve(bytes / kBlock + 1);
  for (std::size_t held = 0; held < bytes; held += kBlock) {
    auto* block = static_cast<char*>(std::malloc(kBlock));
    if (!block) break;
    block[0] = 0;
    blocks.push_back(block);
  }
  for (char* block : blocks) std::free(block);
}

// The helpers' threads, started once and kept: each keeps the allocator heap it was
// given, so the memory a build frees is there for the next one.
class Workers {
 public:
  static Workers& get(std::size_t heap_bytes = 0) {
    // Never destroyed: its threads wait for work until the process ends.
    static Workers* workers = new Workers(heap_bytes);
    return *workers;
  }

  std::size_t size() const { return threads_; }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    ready_.notify_one();
  }

 private:
  explicit Workers(std::size_t heap_bytes) : threads_(std::max(1u, usable_cores() - 1)) {
    for (std::size_t t = 0; t < threads_; ++t) {
      std::thread([this, heap_bytes] {
        if (heap_bytes > 0) grow_heap(heap_bytes);
        for (;;) {
          std::function<void()> task;
          {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return !tasks_.empty(); });
            task = std::move(tasks_.front());
            tasks_.pop_front();
          }
          task();
        }
      }).detach();
    }
  }

  const std::size_t threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

namespace detail {

std::shared_ptr<Shared> lend_helpers(std::size_t helpers, std::function<void(std::size_t)> loop) {
  auto shared = std::make_shared<Shared>();
  shared->loop = std::move(loop);
  Workers& workers = Workers::get();
  helpers = std::min(helpers, workers.size());
  for (std::size_t worker = 1; worker <= helpers; ++worker) {
    workers.post([shared, worker] {
      {
        std::lock_guard lock(shared->mutex);
        if (shared->closed) return;
        ++shared->running;
      }
      shared->loop(worker);
      {
        std::lock_guard lock(shared->mutex);
        --shared->running;
      }
      shared->idle.notify_all();
    });
  }
  return shared;
}

void finish(Shared& shared) {
  std::unique_lock lock(shared.mutex);
  shared.closed = true;
  shared.idle.wait(lock, [&] { return shared.running == 0; });
}

}  // namespace detail

void start_workers(std::size_t heap_bytes) { Workers::get(heap_bytes); }

}  // namespace quillo_core::util
