// libFuzzer target for the stream relay: the agent host's output lines as its output
// reader takes them, each `event.stream` notification made a stream event and relayed
// to a recording page. Each event reaches the page once, as the JSON of its three
// texts, except sign-in progress while a Google sign-in is reserved; the end of a
// request ("done", "error") stops that request's coding agents and ends its turn, and
// the host's bookkeeping takes the same request as ended. The first byte of the input
// says whether a Google sign-in is reserved; the rest is the host's output.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/agents/agent_runtime.h"
#include "app/agents/stream_relay.h"
#include "core/rpc/stream_event.h"
#include "core/sidecar/sidecar.h"
#include "core/tool_bridge/tool_bridge.h"
#include "core/util/child_process.h"
#include "core/util/strict_json.h"
#include "core/util/utf8.h"
#include "core/watcher/recursive_watch.h"
#include "core/watcher/watcher.h"
#include "fuzz/fuzz_input.h"
#include "tests/support/agent_runtime_probe.h"

// The agent runtime's records can hold coding-agent tool sockets, and what they reach
// a vault watcher, which this target never makes: their ends are left out of the build, and reaching one is
// a fault of the target.
quillo_core::tool_bridge::ToolBridge::~ToolBridge() { __builtin_trap(); }
quillo_core::watcher::VaultWatcher::~VaultWatcher() { __builtin_trap(); }
quillo_core::watcher::RecursiveWatch::~RecursiveWatch() { __builtin_trap(); }
// The runtime's extension runner is never started here: it has nothing to stop.
void quillo_app::ExtensionRunner::stop() {}

namespace {

namespace util = quillo_core::util;
namespace rpc = quillo_core::rpc;

class RelayPage final : public quillo_app::AppHandle {
 public:
  void emit(std::string_view name, std::string payload) override {
    if (name != "agent:stream") __builtin_trap();
    payloads.push_back(std::move(payload));
  }
  void request_exit(int) override {}
  void destroy_main_window() override {}
  bool has_main_window() const override { return true; }
  void post_main(std::function<void()>) override {}

  std::vector<std::string> payloads;
};

struct RelayStops final : quillo_app::AgentProcesses {
  void shutdown_pi(quillo_app::PiSlot slot) override { stopped.push_back(slot.session); }
  std::vector<std::string> stopped;
};

bool ends_request(const std::string& kind) { return kind == "done" || kind == "error"; }

// The page's payload must read back as the event's three texts and nothing else.
void check_payload(const std::string& payload, const rpc::StreamEvent& event) {
  util::json read = util::parse_json_noting_repeats(payload).value;
  if (!read.is_object() || read.size() != 3) __builtin_trap();
  if (read["session_id"] != event.session_id || read["kind"] != event.kind || read["data"] != event.data) {
    __builtin_trap();
  }
}

// Relays one event with a turn and a coding agent held for its session, and checks
// what the page and the bookkeeping show afterwards.
void relay_one(const quillo_app::RelayContext& context, RelayPage& page, RelayStops& stops,
               const rpc::StreamEvent& event, bool sign_in_reserved) {
  {
    auto s = quillo_test::agent_state(context.state);
    s->turn_locks[event.session_id];
    quillo_app::PiSlot slot;
    slot.session = event.session_id;
    s->pi_slots["slot:" + event.session_id] = std::move(slot);
  }
  const std::size_t shown = page.payloads.size();
  const std::size_t stopped = stops.stopped.size();
  const std::uint64_t generation = quillo_test::agent_state(context.state)->status_generation;

  quillo_app::relay_event(context, event);

  const bool held = event.session_id == rpc::kProviderAuthSession && sign_in_reserved;
  const bool ended = !held && ends_request(event.kind);
  if (page.payloads.size() != shown + (held ? 0 : 1)) __builtin_trap();
  if (!held) check_payload(page.payloads.back(), event);
  auto s = quillo_test::agent_state(context.state);
  if (s->turn_locks.contains(event.session_id) == ended) __builtin_trap();
  if (s->pi_slots.contains("slot:" + event.session_id) == ended) __builtin_trap();
  if (stops.stopped.size() != stopped + (ended ? 1 : 0)) __builtin_trap();
  if (ended && stops.stopped.back() != event.session_id) __builtin_trap();
  const bool cleared = !held && event.session_id == rpc::kProviderAuthSession && event.kind == "auth_done";
  if (s->status_generation != generation + (cleared ? 1 : 0)) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillo_fuzz::Pick input;
  if (!quillo_fuzz::pick(data, size, 2, input)) return 0;
  const bool sign_in_reserved = input.reader == 1;

  auto page = std::make_shared<RelayPage>();
  auto stops = std::make_shared<RelayStops>();
  quillo_app::RelayContext context{page, std::make_shared<quillo_app::AgentRuntime>(), stops};
  if (sign_in_reserved) quillo_test::agent_state(context.state)->gemini_pending.pending_cancel =
      std::make_shared<quillo_core::util::CancelToken>();

  auto fd = quillo_fuzz::memory_file(input.text);
  util::LineReader reader(fd.get(), {.strip_cr = false, .require_utf8 = true});
  try {
    while (auto line = reader.next()) {
      util::json message;
      try {
        message = util::parse_json_noting_repeats(*line).value;
      } catch (const util::StrictJsonError&) {
        continue;  // answered with a parse error, nothing relayed
      }
      // Requests (with an id) are tool calls; only notifications carry stream events.
      if (!message.is_object() || message.contains("id") || message["method"] != "event.stream") continue;
      const util::json params = message.contains("params") ? message["params"] : util::json::object();
      const rpc::StreamEvent event = rpc::stream_event_of(params);

      // The host's bookkeeping ends the same request the relay ends.
      const auto ended = quillo_core::sidecar::terminal_session(message);
      const bool named = params.is_object() && params.contains("session_id") && params["session_id"].is_string();
      if (ended.has_value() != (ends_request(event.kind) && named)) __builtin_trap();
      if (ended && *ended != event.session_id) __builtin_trap();

      relay_one(context, *page, *stops, event, sign_in_reserved);
    }
  } catch (const std::runtime_error& e) {
    if (e.what() != std::string(util::kNotUtf8Text)) __builtin_trap();
  }
  return 0;
}
