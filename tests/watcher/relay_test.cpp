// The relay of vault events through the application's event sink.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/documents/vault_events.h"

namespace {

using namespace std::chrono_literals;
using quillo_core::vault::DocId;
using quillo_core::watcher::event_channel;
using quillo_core::watcher::VaultEvent;

// A recording sink is handed to the relay, and the test checks what reaches it from a channel
// filled beforehand. Emitted outlives the sink because the test shares it, so the results can be
// read after the relay has let the sink go. Its mutex guards the flag and the list.
struct Emitted {
  std::mutex mu;
  bool fail_next = false;
  std::vector<std::pair<std::string, std::string>> events;
};

class RecordingSink final : public quillo_app::EventSink {
 public:
  explicit RecordingSink(std::shared_ptr<Emitted> out) : out_(std::move(out)) {}
  void emit(std::string_view name, std::string payload) override {
    std::lock_guard lock(out_->mu);
    // The exchange clears the flag as it reads it, so just one emission fails, and it throws
    // before anything is recorded.
    if (std::exchange(out_->fail_next, false)) throw std::runtime_error("the page is gone");
    out_->events.emplace_back(name, std::move(payload));
  }

 private:
  std::shared_ptr<Emitted> out_;
};

TEST(Relay, EmitsInOrderSkipsFailedEmissionsAndEndsWithTheChannel) {
  auto out = std::make_shared<Emitted>();
  out->fail_next = true;
  auto sink = std::make_shared<RecordingSink>(out);
  // The relay gets the test's own reference by move, so this expires once the relay has dropped
  // the sink, which is how its end is seen.
  std::weak_ptr<RecordingSink> held = sink;
  {
    auto [tx, rx] = event_channel();
    tx.send(VaultEvent::changed(DocId::make("lost.md")));
    tx.send(VaultEvent::changed(DocId::make("dir/a.md")));
    tx.send(VaultEvent::removed(DocId::make("b.html")));
    quillo_app::start_vault_relay(std::move(rx), std::move(sink));
  }  // the worker's end closes the channel: the relay empties it and ends

  for (auto deadline = std::chrono::steady_clock::now() + 2s;
       !held.expired() && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(held.expired()) << "the relay did not end";
  std::lock_guard lock(out->mu);
  EXPECT_EQ(out->events, (std::vector<std::pair<std::string, std::string>>{
                             {"vault:changed", R"({"id":"dir/a.md"})"},
                             {"vault:removed", R"({"id":"b.html"})"},
                         }));
}

}  // namespace
