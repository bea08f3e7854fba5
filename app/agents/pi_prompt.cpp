#include "app/agents/pi_prompt.h"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "app/agents/agent_runtime.h"
#include "app/agents/cancel.h"
#include "app/agents/config_folder.h"
#include "app/agents/conversations.h"
#include "app/agents/extension_runner.h"
#include "app/agents/host_prompt.h"
#include "app/agents/keychain_images.h"
#include "app/agents/request_entry.h"
#include "app/agents/runtime_locations.h"
#include "app/agents/stream_relay.h"
#include "app/orvane/orvane_state.h"
#include "core/config/config_dir.h"
#include "core/conversation/conversation.h"
#include "core/documents/document_service.h"
#include "core/engine/engine.h"
#include "core/util/json.h"
#include "core/util/paths.h"
#include "core/util/utf8.h"

namespace quillo_app {

namespace fs = std::filesystem;
using quillo_core::pi_rpc::PiConfig;
using quillo_core::documents::kNoVaultOpen;
using quillo_core::pi_rpc::PiEngine;
using quillo_core::sidecar::SidecarError;
using quillo_core::tool_bridge::ToolBridge;
using quillo_core::util::json;
using quillo_core::util::Outcome;

namespace {

using Done = Outcome<void>;

// Everything a new slot is started with that does not depend on the state.
struct Launch {
  fs::path program;
  fs::path extension;
  fs::path config_dir;
  fs::path socket;
  fs::path extension_runner;  // the extension runner's socket
};

inline constexpr const char* kClockBeforeEpoch = "the system clock is set before 1970";

using quillo_core::util::lossy_text;

// What the process gets on top of the fixed variables: the key pair, whether company
// knowledge is on, the company workflow's tools, the extensions folder, the extensions
// to offer from it and the socket of the extension runner they run in.
EnvPairs agent_env(const PromptRequest& request, const Launch& launch) {
  EnvPairs env = request.env;
  env.emplace_back("QUILLO_BRAND_LOOM_ENABLED", request.scope ? "1" : "0");
  json tools = json::array();
  if (request.scope && request.scope->workflow) tools = request.scope->workflow->allowed_tools;
  env.emplace_back("QUILLO_COMPANY_WORKFLOW_TOOLS", quillo_core::util::dump(tools));
  env.emplace_back("QUILLO_EXTENSIONS_DIR", lossy_text(launch.config_dir / "addons" / "extensions"));
  env.emplace_back("QUILLO_EXTENSIONS", quillo_core::util::dump(request.extensions));
  env.emplace_back("QUILLO_EXTENSION_SOCKET", lossy_text(launch.extension_runner));
  return env;
}

// The context_status event that says whether the frame's conversation is restored or
// prepared. Emitting never fails the request.
void emit_restoring(AppHandle& app, const std::string& session_id, bool restorable) {
  const json data = {{"message", restorable ? "Restoring this frame's conversation…"
                                            : "Preparing this frame's conversation…"},
                     {"state", "restoring"}};
  const json payload = {{"session_id", session_id}, {"kind", "context_status"}, {"data", quillo_core::util::dump(data)}};
  try {
    app.emit_value("agent:stream", payload);
  } catch (const std::exception&) {
  }
}

Outcome<Launch> prepare_launch() {
  using Result = Outcome<Launch>;
  Launch launch;
  // The program: QUILLO_PI_BIN as it stands, else the staged launcher.
  auto program = pi_binary();
  QUILLO_TRY(program);
  launch.program = std::move(*program);
  auto extension = pi_extension();
  QUILLO_TRY(extension);
  launch.extension = std::move(*extension);
  auto config_dir = quillo_core::config::resolve_config_dir();
  QUILLO_TRY(config_dir);
  launch.config_dir = std::move(*config_dir);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (nanos < 0) return Result::fail(kClockBeforeEpoch);
  auto run = private_dir(launch.config_dir / "run");
  QUILLO_TRY(run);
  launch.socket = *run / ("tool-" + std::to_string(nanos) + "-" + std::to_string(::getpid()) + ".sock");
  auto extension_runner = extension_socket(launch.config_dir);
  QUILLO_TRY(extension_runner);
  launch.extension_runner = std::move(*extension_runner);
  return Result::ok(std::move(launch));
}

// Starts the slot of one request: tool server, relay, tool socket, process. Without
// the lock; the tool server works on `core`. A failure leaves no socket file behind.
Outcome<PiSlot> start_slot(const Services& services, const quillo_core::documents::PinnedVault& core, const Launch& launch,
                           const quillo_core::config::ModelProfile& profile, const PromptRequest& request,
                           const std::optional<fs::path>& session_file) {
  using Result = Outcome<PiSlot>;
  auto [sender, receiver] = quillo_core::rpc::stream_channel();
  auto dispatcher = std::make_shared<quillo_core::rpc::Dispatcher>(core, sender);
  dispatcher->with_images(std::make_shared<KeychainImages>()).with_reference_paths(request.reference_paths);
  std::shared_ptr<quillo_core::orvane::BrandLoomSearch> company;
  try {
    company = services.orvane->client();
  } catch (const std::exception& e) {
    return Result::fail(e.what());
  }
  dispatcher->with_brand_loom(std::move(company)).with_brand_loom_scope(request.scope);

  spawn_stream_relay(RelayContext{services.app, services.agent_runtime, services.agents}, std::move(receiver));

  PiSlot slot;
  try {
    slot.bridge = std::make_unique<ToolBridge>(ToolBridge::start(launch.socket, dispatcher));
  } catch (const std::system_error& e) {
    return Result::fail(e.what());
  }

  PiConfig config;
  config.program = launch.program;
  config.agent_dir = launch.config_dir / "pi";
  config.provider = profile.provider;
  config.model = profile.model;
  config.extension = launch.extension;
  config.tool_socket = launch.socket;
  config.system_prompt = std::string(quillo_core::pi_rpc::kSystemPrompt);
  config.extra_env = agent_env(request, launch);
  config.session_file = session_file;
  try {
    slot.engine = PiEngine::spawn(std::move(config), std::move(sender));
  } catch (const SidecarError& e) {
    return Result::fail(e.what());  // the bridge goes with the slot
  }
  slot.session = request.session_id;
  slot.signature = quillo_core::engine::spawn_signature(profile) + ":" + request.session_id;
  slot.provider = profile.provider;
  slot.dispatcher = std::move(dispatcher);
  return Result::ok(std::move(slot));
}

}  // namespace

// What a request holds from its reservation to its install.
struct PiReservation {
  quillo_core::documents::PinnedVault core;  // the open vault's
  bool turn = false;                                        // the session holds a turn entry
  std::shared_ptr<PiEngine> engine;                         // the slot's running process, reused
  std::optional<PiSlot> replaced;                           // the slot this request replaces
};

namespace {

// The decisions of a request, under the lock; none of them starts, writes or waits.
// A cancel that came since the request entry looked is honoured; a vault is needed;
// a conversation takes the session's turn entry, empty until the turn's lock is
// claimed. The document's slot is reused when it runs the same session with the same
// profile, and otherwise taken out to be replaced. `open` is the open vault (null:
// none).
Outcome<PiReservation> decide_pi(AgentRuntimeState& agents, const quillo_core::documents::PinnedVault& open,
                                 const PromptRequest& request, const std::string& key, const std::string& signature) {
  using Result = Outcome<PiReservation>;
  if (session_cancelled(agents, request.session_id, request.cancel)) return Result::fail(kStoppedBeforeStart);
  if (!open) return Result::fail(std::string(kNoVaultOpen));
  PiReservation reserved;
  if (request.conversation) {
    QUILLO_TRY(reserve_turn(agents, true, request.session_id, request.doc_id));
    reserved.turn = true;
  }
  reserved.core = open;
  auto found = agents.pi_slots.find(key);
  if (found == agents.pi_slots.end()) return Result::ok(std::move(reserved));
  if (found->second.signature == signature && found->second.engine && found->second.engine->is_alive()) {
    reserved.engine = found->second.engine;
  } else {
    reserved.replaced = std::move(found->second);
    agents.pi_slots.erase(found);
  }
  return Result::ok(std::move(reserved));
}

// Takes the slot of `key` out when it still runs `engine`, and stops it after the lock.
void drop_pi(AgentRuntime& runtime, const std::string& key, const std::shared_ptr<PiEngine>& engine) {
  if (auto taken = runtime.take_pi_slot(key, engine)) shutdown_pi(std::move(*taken));
}

}  // namespace

Outcome<PiReservation> AgentRuntime::reserve_pi(const quillo_core::documents::PinnedVault& open,
                                                const PromptRequest& request, const std::string& key,
                                                const std::string& signature) {
  return decide_pi(*checked_lock(), open, request, key, signature);
}

std::string AgentRuntime::install_pi(const PiReservation& reserved, const PromptRequest& request,
                                     const std::string& key, const std::shared_ptr<PiEngine>& engine,
                                     const quillo_core::documents::DocumentService& documents, TurnLock& turn,
                                     std::optional<PiSlot>& started, std::optional<PiSlot>& out) {
  std::string refused;
  auto locked = state_.lock();
  AgentRuntimeState& agents = *locked;
  if (reserved.turn) {
    auto entry = agents.turn_locks.find(request.session_id);
    if (entry != agents.turn_locks.end() && !entry->second.held()) std::swap(entry->second, turn);
  }
  if (session_cancelled(agents, request.session_id, request.cancel)) {
    refused = kStoppedBeforeStart;
  } else if (!documents.is_open(reserved.core)) {
    refused = kNoVaultOpen;
  }
  auto found = agents.pi_slots.find(key);
  if (!refused.empty()) {
    if (found != agents.pi_slots.end() && found->second.engine == engine) {
      out = std::move(found->second);
      agents.pi_slots.erase(found);
    }
  } else if (started) {
    if (found != agents.pi_slots.end()) {
      out = std::move(found->second);
      found->second = std::move(*started);
    } else {
      agents.pi_slots.emplace(key, std::move(*started));
    }
    started.reset();
  } else if (found == agents.pi_slots.end() || found->second.engine != engine) {
    refused = kNoHostRunning;  // the reused slot was stopped meanwhile
  } else {
    found->second.session = request.session_id;
  }
  return refused;
}

bool AgentRuntime::request_cancelled(const std::string& session_id, const std::shared_ptr<CancelToken>& token) {
  return session_cancelled(*state_.lock(), session_id, token);
}

std::vector<PiSlot> AgentRuntime::take_provider_pi_slots(std::string_view provider) {
  return take_pi_slots([&](const PiSlot& slot) { return slot.provider == provider; });
}

Done pi_prompt(const Services& services, const quillo_core::config::ModelProfile& profile,
               const PromptRequest& request, bool& turn_claimed) {
  AgentRuntime& runtime = *services.agent_runtime;
  const std::string signature = quillo_core::engine::spawn_signature(profile) + ":" + request.session_id;
  const std::string key = request.doc_id.value_or(kDocumentlessKey);
  auto launch = prepare_launch();
  QUILLO_TRY(launch);

  // 1. Reserve, under the lock; a slot replaced is stopped after it.
  PiReservation reserved;
  {
    auto decided = runtime.reserve_pi(services.documents->pinned(), request, key, signature);
    QUILLO_TRY(decided);
    reserved = std::move(*decided);
  }
  turn_claimed = reserved.turn;
  if (reserved.replaced) shutdown_pi(std::move(*reserved.replaced));

  // 2. Without the lock, the frame's conversation: restored from its session file, or
  //    bootstrapped.
  std::string text = request.prompt;
  std::optional<fs::path> session_file;
  TurnLock turn;
  if (request.conversation) {
    try {
      auto claim = claim_turn(reserved.core, *request.doc_id, quillo_core::engine::provider_key(profile),
                              *request.conversation);
      turn = TurnLock(std::move(claim.lock));
      const auto file = quillo_core::conversation::pi_session_file(claim.conversation);
      emit_restoring(*services.app, request.session_id, file.usable);
      if (!file.usable) text = quillo_core::conversation::bootstrap_prompt(claim.conversation.history, request.prompt);
      session_file = file.path;
    } catch (const quillo_core::conversation::ConversationError& e) {
      return Done::fail(e.what());
    }
  }

  // 3. Start, without the lock, the slot's process unless it is reused; install it,
  //    under the lock, with the turn's lock, unless a cancel or another vault came
  //    meanwhile: then it is stopped. A slot another request installed for the
  //    document meanwhile is replaced.
  std::shared_ptr<PiEngine> engine = reserved.engine;
  std::optional<PiSlot> started_slot;
  if (!engine) {
    auto started = start_slot(services, reserved.core, *launch, profile, request, session_file);
    QUILLO_TRY(started);
    started_slot = std::move(*started);
    engine = started_slot->engine;
  }
  std::optional<PiSlot> out;
  const std::string refused =
      runtime.install_pi(reserved, request, key, engine, *services.documents, turn, started_slot, out);
  if (out) shutdown_pi(std::move(*out));
  if (started_slot) shutdown_pi(std::move(*started_slot));
  if (!refused.empty()) return Done::fail(refused);

  // 4. The prompt, without the lock. A process that cannot take it leaves its slot.
  try {
    engine->prompt(request.session_id, text, request.doc_id);
  } catch (const SidecarError& e) {
    drop_pi(runtime, key, engine);
    return Done::fail(e.what());
  }

  // 5. A cancel that came since the install stops the request as a cancel does.
  if (runtime.request_cancelled(request.session_id, request.cancel)) stop_pi_session(services, request.session_id);
  return Done::ok();
}

void shutdown_pi(PiSlot slot) noexcept {
  if (slot.dispatcher) slot.dispatcher->revoke_fixed_references();
  if (slot.engine) slot.engine->shutdown();
  slot.bridge.reset();
}

void drop_pi_for_provider(const AgentRuntimeHandle& runtime, std::string_view provider) {
  for (PiSlot& slot : runtime->take_provider_pi_slots(provider)) shutdown_pi(std::move(slot));
}

}  // namespace quillo_app
