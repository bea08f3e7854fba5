#include "app/agents/host_prompt.h"

#include <array>
#include <exception>
#include <utility>
#include <vector>

#include "app/agents/agent_runtime.h"
#include "app/agents/cancel.h"
#include "app/agents/config_folder.h"
#include "app/agents/conversations.h"
#include "app/agents/extension_runner.h"
#include "app/agents/gemini_login.h"
#include "app/agents/keychain_images.h"
#include "app/agents/request_entry.h"
#include "app/agents/runtime_locations.h"
#include "app/agents/stream_relay.h"
#include "app/orvane/orvane_state.h"
#include "core/brand_loom/scope.h"
#include "core/config/config_dir.h"
#include "core/conversation/conversation.h"
#include "core/documents/document_service.h"
#include "core/rpc/dispatcher.h"
#include "core/sidecar/sidecar.h"
#include "core/util/json.h"
#include "core/util/paths.h"
#include "core/util/utf8.h"

namespace quillo_app {

namespace fs = std::filesystem;
using quillo_core::config::ConfigError;
using quillo_core::documents::kNoVaultOpen;
using quillo_core::engine::Engine;
using quillo_core::sidecar::Sidecar;
using quillo_core::sidecar::SidecarError;
using quillo_core::util::json;
using quillo_core::util::Outcome;

namespace {

Outcome<fs::path> account_home(const char* name) {
  auto config = quillo_core::config::resolve_config_dir();
  QUILLO_TRY(config);
  return private_dir(*config / name);
}

}  // namespace

Outcome<fs::path> claude_config_dir() { return account_home("claude"); }
Outcome<fs::path> codex_home() { return account_home("codex"); }

Outcome<EngineChoice> EngineChoice::of(Engine engine, const quillo_core::config::ModelProfile& profile) {
  using Result = Outcome<EngineChoice>;
  EngineChoice choice;
  choice.model = profile.model;
  switch (engine) {
    case Engine::ClaudeSdk: {
      choice.engine = "claude";
      // Without the tool the host uses its own copy; no error is reported for it.
      if (auto tool = claude_binary()) {
        if (auto text = path_string(*tool)) choice.claude_bin = *text;
      }
      return Result::ok(std::move(choice));
    }
    case Engine::Codex: {
      choice.engine = "codex";
      auto home = quillo_app::codex_home();
      QUILLO_TRY(home);
      auto home_text = path_string(*home);
      QUILLO_TRY(home_text);
      auto tool = codex_binary();
      QUILLO_TRY(tool);
      auto tool_text = path_string(*tool);
      QUILLO_TRY(tool_text);
      choice.codex_home = *home_text;
      choice.codex_bin = *tool_text;
      return Result::ok(std::move(choice));
    }
    case Engine::GeminiCli: {
      choice.engine = "gemini";
      auto config = quillo_core::config::resolve_config_dir();
      QUILLO_TRY(config);
      const quillo_core::gemini_account::AccountStore store(*config);
      auto connected = store.connected();
      QUILLO_TRY(connected);
      if (!*connected) return Result::fail(kGoogleNotConnected);
      auto runtime = gemini_control_runtime();
      QUILLO_TRY(runtime);
      auto home = store.home(**connected);
      QUILLO_TRY(home);
      auto home_text = path_string(*home);
      QUILLO_TRY(home_text);
      auto node_text = path_string(runtime->node);
      QUILLO_TRY(node_text);
      auto cli_text = path_string(runtime->gemini_bundle);
      QUILLO_TRY(cli_text);
      choice.gemini_home = std::move(*home_text);
      choice.gemini_node = std::move(*node_text);
      choice.gemini_cli = std::move(*cli_text);
      choice.gemini_project = (*connected)->project_id;
      choice.gemini_connection = std::move(**connected);
      return Result::ok(std::move(choice));
    }
    case Engine::Unsupported:
    case Engine::Pi:
      break;
  }
  return Result::fail(kEngineNotHosted);
}

Outcome<EnvPairs> provider_key_env(std::string_view provider, quillo_core::config::KeyStore& keys) {
  using Result = Outcome<EnvPairs>;
  auto var = quillo_core::config::api_key_env_var(provider);
  if (!var) return Result::ok({});
  std::optional<std::string> key;
  try {
    key = keys.get(quillo_core::config::keychain_account(provider));
  } catch (const ConfigError& e) {
    return Result::fail(e.what());
  }
  if (!key) return Result::ok({});
  return Result::ok({{std::string(*var), std::move(*key)}});
}

Outcome<EnvPairs> provider_key_env(std::string_view provider) {
  quillo_core::config::KeychainStore keys;
  return provider_key_env(provider, keys);
}

namespace {

using Done = Outcome<void>;

// The agent host's main script in the resource folder, and in the source tree for a
// run without one (relative to app/).
constexpr const char* kBundledHostMain = "sidecar/src/main.ts";
constexpr const char* kSourceHostMain = "../sidecar/src/main.ts";

using quillo_core::util::lossy_text;

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

// The "agent.prompt" parameters besides session_id, prompt and doc_id; keys sorted.
json prompt_params(const PromptRequest& request, const EngineChoice& choice,
                   const std::optional<quillo_core::conversation::Conversation>& conversation,
                   const std::string& conversation_dir) {
  json params = json::object();
  params["engine"] = choice.engine;
  params["model"] = choice.model;
  params["codex_home"] = optional_text(choice.codex_home);
  params["codex_bin"] = optional_text(choice.codex_bin);
  params["claude_bin"] = optional_text(choice.claude_bin);
  params["gemini_home"] = optional_text(choice.gemini_home);
  params["gemini_node"] = optional_text(choice.gemini_node);
  params["gemini_cli"] = optional_text(choice.gemini_cli);
  params["gemini_project"] = optional_text(choice.gemini_project);
  params["reference_paths"] = request.reference_paths;
  params["brand_loom_scope"] = request.scope ? quillo_core::brand_loom::to_json(*request.scope) : json(nullptr);
  params["brand_loom_enabled"] = request.scope.has_value();
  json workflow_tools = json::array();
  if (request.scope && request.scope->workflow) workflow_tools = request.scope->workflow->allowed_tools;
  params["company_workflow_tools"] = std::move(workflow_tools);
  params["extensions"] = request.extensions;
  if (conversation) {
    params["conversation_id"] = conversation->id;
    params["conversation_dir"] = conversation_dir;
    params["conversation_history"] = conversation->history;
    params["conversation_restart"] = conversation->restart;
  }
  return params;
}

}  // namespace

EnvPairs account_env(const fs::path& claude_home, const fs::path& codex_home) {
  return {{"CLAUDE_CONFIG_DIR", lossy_text(claude_home)}, {"CODEX_HOME", lossy_text(codex_home)}};
}

namespace {

// Starts an agent host whose tool server works on `core`; no lock is held. Steps 3 to 9
// of ensure_sidecar.
Outcome<std::shared_ptr<Sidecar>> start_host(const Services& services, const quillo_core::documents::PinnedVault& core,
                                             const EnvPairs& pairs, bool google) {
  using Result = Outcome<std::shared_ptr<Sidecar>>;
  // 3. The main script; the Google engine's only from the resource folder.
  auto main_script = google ? gemini_runtime_file(kBundledHostMain, kSourceHostMain) : sidecar_main();
  QUILLO_TRY(main_script);
  std::filesystem::path program;
  if (google) {
    auto bundled = gemini_bun();
    QUILLO_TRY(bundled);
    program = std::move(*bundled);
  }

  // 4. The tool server, on the host's event channel.
  std::shared_ptr<quillo_core::orvane::BrandLoomSearch> company;
  try {
    company = services.orvane->client();
  } catch (const std::exception& e) {
    return Result::fail(e.what());
  }
  auto [sender, receiver] = quillo_core::rpc::stream_channel();
  auto dispatcher = std::make_shared<quillo_core::rpc::Dispatcher>(core, sender);
  dispatcher->with_images(std::make_shared<KeychainImages>()).with_brand_loom(std::move(company));

  // 5. The relay ends with the channel, also when a later step fails.
  spawn_stream_relay(RelayContext{services.app, services.agent_runtime, services.agents}, std::move(receiver));

  // 6. The environment: the caller's pairs, the account homes, the extensions and the
  //    extension runner's socket.
  EnvPairs env = pairs;
  auto claude_home = claude_config_dir();
  QUILLO_TRY(claude_home);
  auto codex = codex_home();
  QUILLO_TRY(codex);
  for (auto& pair : account_env(*claude_home, *codex)) env.push_back(std::move(pair));
  auto config_dir = quillo_core::config::resolve_config_dir();
  QUILLO_TRY(config_dir);
  env.emplace_back("QUILLO_EXTENSIONS_DIR", lossy_text(*config_dir / "addons" / "extensions"));
  auto extension_runner = extension_socket(*config_dir);
  QUILLO_TRY(extension_runner);
  env.emplace_back("QUILLO_EXTENSION_SOCKET", lossy_text(*extension_runner));

  // 7, 8. The program and how it runs.
  quillo_core::sidecar::SidecarConfig config;
  config.program = lossy_text(google ? program : bun_binary());
  config.arguments = {"run", lossy_text(*main_script)};
  config.removed_variables.assign(quillo_core::sidecar::kCredentialVariables.begin(),
                                  quillo_core::sidecar::kCredentialVariables.end());
  config.added_variables = std::move(env);
  config.working_folder = sidecar_root(*main_script);

  // 9. The start.
  try {
    return Result::ok(Sidecar::spawn(config, std::move(dispatcher), std::move(sender)));
  } catch (const SidecarError& e) {
    return Result::fail(e.what());
  }
}

}  // namespace

// What a request holds from its reservation to its install.
struct HostReservation {
  quillo_core::documents::PinnedVault core;  // the open vault's, which the host works on
  std::uint64_t google_generation = 0;      // the Google transition the request was checked against
  bool turn = false;                        // the session holds a turn entry (its lock comes later)
  std::shared_ptr<Sidecar> host;            // a running host of the slot, reused
  std::shared_ptr<HostStart> start;         // the start this request makes (no host to reuse)
  std::shared_future<HostStart::Started> awaited;  // another request's start of the slot
};

namespace {

// Shuts down a host that failed a request; its slot is emptied when it still holds it.
void drop_host(AgentRuntime& runtime, std::size_t slot, const std::shared_ptr<Sidecar>& host) {
  std::shared_ptr<Sidecar> taken = runtime.take_slot_host(slot, host);
  host->shutdown();
}

// Whether the vault and the Google account are still those of the reservation.
bool same_vault(const quillo_core::documents::DocumentService& documents, const HostReservation& reserved) {
  return documents.is_open(reserved.core);
}
bool same_google(const AgentRuntimeState& agents, const HostReservation& reserved, bool google) {
  return !google || (!agents.gemini_pending.busy && agents.gemini_pending.generation == reserved.google_generation);
}

// The account store's word on the Google connection the choice was built for, read
// without the lock: the connection still stands, or the text that refuses the request.
Done google_standing(const EngineChoice& choice) {
  if (!choice.gemini_connection) return Done::fail(kGoogleNotConfigured);
  auto config = quillo_core::config::resolve_config_dir();
  QUILLO_TRY(config);
  auto connected = quillo_core::gemini_account::AccountStore(*config).connected();
  QUILLO_TRY(connected);
  if (!*connected || **connected != *choice.gemini_connection) return Done::fail(std::string(kGoogleChanged));
  return Done::ok();
}

// The decisions of a request, under the lock; none of them starts, writes or waits.
//
// First the request: a cancel that came since the request entry looked is honoured;
// the Google engine needs no transition in progress nor since `google_generation` was
// read, and the account store's word `google` (read before); a conversation needs its
// document and the vault, and takes the session's turn entry, empty until the turn's
// lock is claimed; and a vault: `open`, the open vault (null: none).
Outcome<HostReservation> decide_request(AgentRuntimeState& agents, const quillo_core::documents::PinnedVault& open,
                                         const PromptRequest& request,
                                         const std::optional<std::uint64_t>& google_generation,
                                         const Done& google) {
  using Result = Outcome<HostReservation>;
  if (session_cancelled(agents, request.session_id, request.cancel)) return Result::fail(kStoppedBeforeStart);
  HostReservation reserved;
  if (google_generation) {
    if (agents.gemini_pending.busy) return Result::fail(kGoogleBusy);
    QUILLO_TRY(google);
    if (agents.gemini_pending.generation != *google_generation) return Result::fail(kGoogleChanged);
    reserved.google_generation = *google_generation;
  }
  if (request.conversation) {
    QUILLO_TRY(reserve_turn(agents, static_cast<bool>(open), request.session_id, request.doc_id));
    reserved.turn = true;
  }
  if (!open) return Result::fail(std::string(kNoVaultOpen));
  reserved.core = open;
  return Result::ok(std::move(reserved));
}

// Then the slot: its running host is reused, a start of it in progress awaited, or
// the slot reserved for this request's own start. A host that has exited is dropped.
void decide_slot(AgentRuntimeState& agents, std::size_t slot, HostReservation& reserved) {
  auto& host = agents.host_slots[slot];
  if (host && !host->is_alive()) host.reset();
  if (host) {
    reserved.host = host;
  } else if (auto& start = agents.host_starts[slot]) {
    reserved.awaited = start->started;
  } else {
    start = std::make_shared<HostStart>();
    reserved.start = start;
  }
}

// Start, without the lock, the host of the slot's reservation; install it, under the
// lock, unless its slot was given up meanwhile (the vault, the provider's key or the
// Google account changed): then it is shut down. Requests waiting for the start
// learn the outcome after the install; a start that breaks lets go of its
// reservation all the same. A reserved running host is the answer as it is; an
// awaited start's outcome is awaited.
Outcome<std::shared_ptr<Sidecar>> obtain_host(const Services& services, HostReservation& reserved, std::size_t slot,
                                              const EnvPairs& env, bool google) {
  using Result = Outcome<std::shared_ptr<Sidecar>>;
  AgentRuntime& runtime = *services.agent_runtime;
  if (reserved.host) return Result::ok(reserved.host);
  if (!reserved.start) {
    try {
      auto [awaited_host, error] = reserved.awaited.get();
      if (!awaited_host) return Result::fail(error);
      return Result::ok(std::move(awaited_host));
    } catch (const std::future_error&) {
      return Result::fail(kNoHostRunning);  // the start awaited broke
    }
  }
  auto publish = [&](std::shared_ptr<Sidecar> started, std::string why) {
    reserved.start->promise.set_value({std::move(started), std::move(why)});
  };
  Result started = Result::fail(kNoHostRunning);
  try {
    started = start_host(services, reserved.core, env, google);
  } catch (...) {
    publish(nullptr, kNoHostRunning);
    runtime.forget_host_start(slot, reserved.start);
    throw;
  }
  const std::string refused = runtime.install_host(slot, reserved, started, google, *services.documents);
  if (!refused.empty()) {
    if (started) (*started)->shutdown();
    publish(nullptr, refused);
    return Result::fail(refused);
  }
  publish(*started, std::string());
  return started;
}

// Writes a request to `host`, without the lock; a host that cannot take it leaves
// the slot when the slot still holds it, and the write's error text is the answer.
Done call_host(AgentRuntime& runtime, std::size_t slot, const std::shared_ptr<Sidecar>& host, std::string_view method,
               const json& params) {
  try {
    host->call(method, params);
  } catch (const SidecarError& e) {
    drop_host(runtime, slot, host);
    return Done::fail(e.what());
  }
  return Done::ok();
}

// A sign-in request to the account slot's running host; kNoHostRunning without one.
Done write_to_host(AgentRuntime& runtime, std::string_view method, const json& params) {
  std::shared_ptr<Sidecar> host = runtime.slot_host(kAccountHostSlot);
  if (!host) return Done::fail(kNoHostRunning);
  return call_host(runtime, kAccountHostSlot, host, method, params);
}

}  // namespace

Outcome<HostReservation> AgentRuntime::reserve_host_request(const quillo_core::documents::PinnedVault& open,
                                                            const PromptRequest& request, std::size_t slot,
                                                            const std::optional<std::uint64_t>& google_generation,
                                                            const Done& google) {
  auto locked = checked_lock();
  auto decided = decide_request(*locked, open, request, google_generation, google);
  if (decided && !request.conversation) decide_slot(*locked, slot, *decided);
  return decided;
}

void AgentRuntime::reserve_host_slot(std::size_t slot, HostReservation& reserved) {
  decide_slot(*checked_lock(), slot, reserved);
}

Done AgentRuntime::reserve_account_host(const quillo_core::documents::PinnedVault& open, HostReservation& reserved) {
  auto locked = checked_lock();
  if (!open) return Done::fail(std::string(kNoVaultOpen));
  reserved.core = open;
  decide_slot(*locked, kAccountHostSlot, reserved);
  return Done::ok();
}

void AgentRuntime::forget_host_start(std::size_t slot, const std::shared_ptr<HostStart>& start) {
  auto locked = state_.lock();
  if (locked->host_starts[slot] == start) locked->host_starts[slot].reset();
}

std::string AgentRuntime::install_host(std::size_t slot, const HostReservation& reserved,
                                       const Outcome<std::shared_ptr<Sidecar>>& started, bool google,
                                       const quillo_core::documents::DocumentService& documents) {
  auto locked = state_.lock();
  AgentRuntimeState& agents = *locked;
  const bool ours = agents.host_starts[slot] == reserved.start;
  if (ours) agents.host_starts[slot].reset();
  if (!started) return started.error;
  if (!same_google(agents, reserved, google)) return kGoogleBusy;
  if (!ours || !same_vault(documents, reserved)) return kNoHostRunning;
  agents.host_slots[slot] = *started;
  return std::string();
}

bool AgentRuntime::settle_host_prompt(const HostReservation& reserved, const PromptRequest& request, bool google,
                                      const quillo_core::documents::DocumentService& documents, TurnLock& turn) {
  auto locked = state_.lock();
  AgentRuntimeState& agents = *locked;
  if (reserved.turn) {
    auto entry = agents.turn_locks.find(request.session_id);
    if (entry != agents.turn_locks.end() && !entry->second.held()) std::swap(entry->second, turn);
  }
  return session_cancelled(agents, request.session_id, request.cancel) || !same_google(agents, reserved, google) ||
         !same_vault(documents, reserved);
}

std::shared_ptr<Sidecar> AgentRuntime::take_slot_host(std::size_t slot, const std::shared_ptr<Sidecar>& host) {
  auto locked = state_.lock();
  if (locked->host_slots[slot] != host) return nullptr;
  return std::move(locked->host_slots[slot]);
}

std::shared_ptr<Sidecar> AgentRuntime::slot_host(std::size_t slot) { return checked_lock()->host_slots[slot]; }

AgentRuntime::HostSlots AgentRuntime::take_anthropic_hosts() {
  HostSlots taken;
  auto s = state_.lock();
  taken[0] = take_host(*s, kAccountHostSlot);
  taken[1] = take_host(*s, kApiKeyHostSlot);
  return taken;
}

Done host_prompt(const Services& services, const PromptRequest& request, const EngineChoice& choice,
                 const std::string& provider_key, bool& turn_claimed) {
  AgentRuntime& runtime = *services.agent_runtime;
  const bool google = choice.engine == "gemini";
  bool api_key = false;
  for (const auto& [name, value] : request.env) api_key = api_key || name == "ANTHROPIC_API_KEY";
  const std::size_t slot = google ? kGoogleHostSlot : api_key ? kApiKeyHostSlot : kAccountHostSlot;

  // 1. The Google engine: the transition the account store is read against, then the
  //    store itself, both before the reservation; its identity is the conversation's
  //    provider key.
  std::optional<std::uint64_t> google_generation;
  Done google_standing_now = Done::ok();
  std::string key = provider_key;
  if (google) {
    auto generation = runtime.google_generation();
    if (!generation) throw AppLockPoisoned();
    google_generation = *generation;
    google_standing_now = google_standing(choice);
    if (google_standing_now) key = choice.gemini_connection->identity();
  }

  // 2. Reserve the request, under the lock; without a conversation the slot too.
  HostReservation reserved;
  {
    auto decided =
        runtime.reserve_host_request(services.documents->pinned(), request, slot, google_generation, google_standing_now);
    QUILLO_TRY(decided);
    reserved = std::move(*decided);
  }
  turn_claimed = reserved.turn;

  // 3. Without the lock, the conversation's turn; its folder must be sendable as
  //    text, which is checked before anything is written. Then the slot.
  std::optional<quillo_core::conversation::Conversation> conversation;
  TurnLock turn;
  std::string conversation_dir;
  if (request.conversation) {
    try {
      auto claim = claim_turn(reserved.core, *request.doc_id, key, *request.conversation);
      turn = TurnLock(std::move(claim.lock));
      conversation = std::move(claim.conversation);
    } catch (const quillo_core::conversation::ConversationError& e) {
      return Done::fail(e.what());
    }
    auto text = path_string(conversation->dir);
    QUILLO_TRY(text);
    conversation_dir = std::move(*text);
    runtime.reserve_host_slot(slot, reserved);
  }

  // 4. The slot's host.
  auto obtained = obtain_host(services, reserved, slot, request.env, google);
  QUILLO_TRY(obtained);
  std::shared_ptr<Sidecar> host = std::move(*obtained);

  // 5. The prompt, without the lock. A host that cannot take it leaves its slot.
  try {
    host->prompt_with(request.session_id, request.prompt, request.doc_id,
                      prompt_params(request, choice, conversation, conversation_dir));
  } catch (const SidecarError& e) {
    drop_host(runtime, slot, host);
    return Done::fail(e.what());
  }

  // 6. Settle, under the lock: the turn's lock goes into its entry unless the turn
  //    already ended; a cancel, a Google transition or another vault that came since
  //    the reservation stops the request on its host.
  const bool stop = runtime.settle_host_prompt(reserved, request, google, *services.documents, turn);
  if (stop && !host_cancels(*host, request.session_id)) drop_host(runtime, slot, host);
  return Done::ok();
}

namespace {

// The account slot's running host, started when there is none: the reservation
// under the lock, the start and install as a prompt's.
Outcome<std::shared_ptr<Sidecar>> account_host(const Services& services) {
  HostReservation reserved;
  QUILLO_TRY(services.agent_runtime->reserve_account_host(services.documents->pinned(), reserved));
  return obtain_host(services, reserved, kAccountHostSlot, {}, false);
}

}  // namespace

Done ensure_sidecar(const Services& services) {
  QUILLO_TRY(account_host(services));
  return Done::ok();
}

Done sidecar_write(const Services& services, const CodexSignIn& request) {
  auto host = account_host(services);
  QUILLO_TRY(host);
  return call_host(*services.agent_runtime, kAccountHostSlot, *host, "auth.login",
                   json{{"provider", request.provider},
                        {"codex_home", request.codex_home},
                        {"codex_bin", request.codex_bin}});
}

Done sidecar_write(const Services& services, SignInStop) {
  return write_to_host(*services.agent_runtime, "auth.cancel", json::object());
}

Done sidecar_write(const Services& services, const SignInAnswer& request) {
  return write_to_host(*services.agent_runtime, "auth.input", json{{"value", request.value}});
}

void drop_sidecar_for_provider(const AgentRuntimeHandle& runtime, std::string_view provider) {
  if (provider != "anthropic") return;
  for (auto& host : runtime->take_anthropic_hosts()) {
    if (host) host->shutdown();
  }
}

}  // namespace quillo_app
