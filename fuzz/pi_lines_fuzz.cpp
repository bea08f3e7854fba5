// libFuzzer target for the coding agent's output reader: the input is the agent's
// whole output while a session is relayed. The session must end exactly once, with
// "done" or "error" as its last event, and no event may name another session.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/pi_rpc/pi_rpc.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pi_rpc = quillo_core::pi_rpc;
  auto state = std::make_shared<pi_rpc::SessionState>();
  state->current = "s1";
  auto [events, received] = quillo_core::rpc::stream_channel();
  auto [acks, acked] = quillo_core::util::channel<pi_rpc::SessionAck>();
  pi_rpc::read_loop(quillo_fuzz::memory_file(quillo_fuzz::as_text(data, size)), state, std::move(events),
                    std::move(acks));
  std::size_t ends = 0;
  bool last_ends = false;
  while (auto event = received.receive()) {
    if (event->session_id != "s1") __builtin_trap();
    last_ends = event->kind == "done" || event->kind == "error";
    if (last_ends) ++ends;
  }
  if (ends != 1 || !last_ends) __builtin_trap();
  while (acked.receive()) {
  }
  return 0;
}
