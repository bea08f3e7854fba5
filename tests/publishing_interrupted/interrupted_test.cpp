// A delivery command whose work throws: the command's INTERRUPTED answer, and the
// delivery lock left failed for the commands that take it.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "app/commands/publishing.h"
#include "tests/publishing_commands/world.h"

namespace {

using namespace publishing_test;
namespace delivery = quillo_core::publishing;

struct ThrowingTransport final : delivery::PublishingTransport {
  delivery::Delivery<delivery::PublishingIdentity> identity() override { throw std::runtime_error("transport broke"); }
  delivery::Delivery<json> request(const delivery::PublishingIdentity&, std::string_view, std::string_view,
                                   const std::optional<json>&, const std::optional<std::string>&) override {
    throw std::runtime_error("transport broke");
  }
  delivery::Delivery<void> upload(const delivery::PublishingIdentity&, const delivery::AssetGrant&,
                                  std::string_view) override {
    throw std::runtime_error("transport broke");
  }
};

json interrupted(std::string_view message) {
  return {{"code", "INTERRUPTED"}, {"message", message}, {"retryable", false}, {"request_id", nullptr},
          {"operation_id", nullptr}};
}

TEST(DeliveryInterrupted, AThrowingDeliveryLeavesTheLockFailedUntilRestart) {
  World w;
  namespace commands = quillo_app::publishing;
  auto throwing = [](delivery::DeliveryCredentials&) { return std::make_unique<ThrowingTransport>(); };
  w.send_through("publishing_capabilities", commands::capabilities, throwing);
  w.send_through("publishing_create_draft", commands::action, throwing);
  EXPECT_EQ(w.call("publishing_capabilities").error(), interrupted("Delivery status was interrupted."));
  EXPECT_EQ(w.act("publishing_create_draft", {{"content", article()}}).error(),
            interrupted("Delivery was interrupted. Reopen the panel to check its saved status."));
  w.send_through("publishing_capabilities", commands::capabilities, commands::orvane_transport);
  w.send_through("publishing_create_draft", commands::action, commands::orvane_transport);

  // The capabilities take no delivery lock; the document's delivery state stays closed.
  EXPECT_TRUE(w.call("publishing_capabilities").ok());
  const json unsafe = {{"code", "LOCAL_STATE_UNAVAILABLE"},
                       {"message", "Could not safely read or save this document's delivery state."},
                       {"retryable", false},
                       {"request_id", nullptr},
                       {"operation_id", nullptr}};
  EXPECT_EQ(w.call("publishing_binding", {{"context", w.context()}}).error(), unsafe);
  EXPECT_EQ(w.act("publishing_create_draft", {{"content", article()}}).error(), unsafe);
}

}  // namespace
