// The bounded channel: a send waits while it is full, and ends when the receiver goes.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "core/util/channel.h"

namespace {

using quillo_core::util::bounded_channel;

TEST(BoundedChannel, KeepsOrderWhileSendersWaitForRoom) {
  auto [tx, rx] = bounded_channel<int>(2);
  std::thread producer([tx = std::move(tx)] {
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(tx.send(i));
  });
  for (int i = 0; i < 200; ++i) EXPECT_EQ(rx.receive(), i);
  producer.join();
  EXPECT_EQ(rx.receive(), std::nullopt);  // the only sender is gone
}

TEST(BoundedChannel, AWaitingSendFailsWhenTheReceiverGoes) {
  auto [tx, rx] = bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::optional<bool> second;
  std::thread sender([&, tx2 = tx] { second = tx2.send(2); });  // the channel is full: it waits
  { auto gone = std::move(rx); }
  sender.join();
  EXPECT_EQ(second, false);
  EXPECT_FALSE(tx.send(3));
}

}  // namespace
