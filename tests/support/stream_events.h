#pragma once
// Waiting for a runtime's next stream event in a test.
#include <gtest/gtest.h>

#include <chrono>

#include "core/rpc/stream_event.h"

namespace quillo_test {

// The next event; a test that waits 30 s for one has failed (an empty event then).
inline quillo_core::rpc::StreamEvent next_stream_event(quillo_core::rpc::StreamReceiver& receiver) {
  auto event = receiver.receive_for(std::chrono::seconds(30));
  if (!event) {
    ADD_FAILURE() << "no stream event";
    return {};
  }
  return *event;
}

}  // namespace quillo_test
