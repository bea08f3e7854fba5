/*
 * Gets a provider's model list by running that provider's own tool, and turns the failures it
 * handles into a ModelList with an error text. provider_models picks the source by provider id,
 * while gemini_models stands apart because its run is entered in the agent runtime. That run goes
 * through begin_google_run, the control run without the lock, and end_google_run; the generation
 * taken at the start is compared at the end. OperationEntry covers the ways out in between.
 */
#include "app/agents/model_catalogs.h"

#include <memory>
#include <optional>
#include <utility>

#include "app/agents/gemini_login.h"
#include "app/agents/host_prompt.h"
#include "app/agents/profiles.h"
#include "app/agents/runtime_locations.h"
#include "app/agents/sign_in.h"
#include "app/agents/agent_runtime.h"
#include "app/agents/agent_runtime.h"
#include "core/accounts/runtimes.h"
#include "core/claude_catalog/claude_catalog.h"
#include "core/config/config.h"
#include "core/config/config_dir.h"
#include "core/gemini_account/account_store.h"
#include "core/gemini_account/control_runtime.h"
#include "core/sidecar/sidecar.h"

namespace quillo_app {

namespace config = quillo_core::config;
namespace gemini = quillo_core::gemini_account;
using quillo_core::util::ordered_json;
using quillo_core::util::Outcome;

namespace {

// Removes the Google operation from the agent runtime on every way out.
class OperationEntry {
 public:
  OperationEntry(const AgentRuntimeHandle& state, std::uint64_t number) : state_(state), number_(number) {}
  OperationEntry(const OperationEntry&) = delete;
  OperationEntry& operator=(const OperationEntry&) = delete;
  ~OperationEntry() {
    // Null after ended(), so a finished run does not take the lock a second time.
    if (state_) state_->forget_google_run(number_);
  }
  // The run is removed by its end (AgentRuntime::end_google_run).
  void ended() { state_ = nullptr; }

 private:
  AgentRuntimeHandle state_;
  std::uint64_t number_;
};

ModelList anthropic_models() {
  auto dir = config::resolve_config_dir();
  QUILLO_TRY(dir);
  config::Config file;
  try {
    file = config::Config::load(*dir / "models.json");
  } catch (const config::ConfigError& e) {
    return ModelList::fail(e.what());
  }
  // `chosen` may point into `file`, so `file` must stay alive and unchanged while it is used.
  const config::ModelProfile* chosen = file.profile_on("anthropic", "anthropic");
  if (!chosen) {
    // Falls back to the first Anthropic profile in file order; with none at all, `key` stays empty
    // and the catalog is asked without one.
    for (const config::ModelProfile& p : file.profiles) {
      if (p.provider == "anthropic") {
        chosen = &p;
        break;
      }
    }
  }
  std::optional<std::string> key;
  if (chosen && chosen->auth == config::AuthMethod::ApiKey) {
    auto pairs = provider_key_env("anthropic");
    QUILLO_TRY(pairs);
    // A profile set to use a key must not go on without one, since an empty `key` below means a
    // profile without API-key sign-in.
    if (pairs->empty()) return ModelList::fail(kAnthropicKeyMissing);
    key = std::move(pairs->front().second);
  }
  auto main = sidecar_main();
  QUILLO_TRY(main);
  // A bare file name has no parent path, so the script beside it could not be located.
  if (!main->has_parent_path()) return ModelList::fail(kSidecarFolderMissing);
  auto claude = claude_binary();
  QUILLO_TRY(claude);
  auto home = claude_config_dir();
  QUILLO_TRY(home);
  // The script sits next to the sidecar's main file: /a/main.ts gives /a/model-catalog.ts.
  auto models = quillo_core::claude_catalog::claude_models(bun_binary(), main->parent_path() / "model-catalog.ts",
                                                           *claude, *home, key);
  if (!models) return ModelList::fail(models.error.text());
  return ModelList::ok(std::move(*models));
}

ModelList codex_catalog() {
  auto codex = codex_binary();
  QUILLO_TRY(codex);
  auto home = codex_home();
  QUILLO_TRY(home);
  auto models = quillo_core::accounts::codex_models(*codex, *home);
  if (!models) return ModelList::fail(models.error.text());
  return ModelList::ok(std::move(*models));
}

ModelList key_provider_models(const std::string& provider) {
  // Only a failed key lookup ends here; empty pairs go on, and the process is then asked without a
  // key.
  auto pairs = provider_key_env(provider);
  QUILLO_TRY(pairs);
  auto pi = pi_binary();
  QUILLO_TRY(pi);
  auto dir = config::resolve_config_dir();
  QUILLO_TRY(dir);
  std::vector<ModelInfo> models;
  try {
    models = quillo_core::pi_rpc::list_models(*pi, *dir / "pi", *pairs, provider);
  } catch (const quillo_core::sidecar::SidecarError& e) {
    return ModelList::fail(e.what());
  }
  // An empty list becomes an error, so a successful result from here has at least one model.
  if (models.empty()) return ModelList::fail(kNoModels);
  return ModelList::ok(std::move(models));
}

}  // namespace

ModelList gemini_models(const AgentRuntimeHandle& state) {
  auto runtime = gemini_control_runtime();
  QUILLO_TRY(runtime);
  auto dir = config::resolve_config_dir();
  QUILLO_TRY(dir);
  const gemini::AccountStore store(*dir);

  auto token = std::make_shared<CancelToken>();
  // Keys this run's token in gemini_cancels; it is not the generation, which tells whether the
  // Google state changed.
  const std::uint64_t number = rising_generation::take();
  gemini::Connection connection;
  std::filesystem::path home;
  auto begun = state->begin_google_run(number, token, [&]() -> Outcome<void> {
    // Runs inside begin_google_run under its lock, so the account and home read here belong to the
    // generation it returns.
    auto connected = store.connected();
    QUILLO_TRY(connected);
    if (!*connected) return Outcome<void>::fail(kGoogleModelsNeedAccount);
    connection = **connected;
    auto found = store.home(connection);
    QUILLO_TRY(found);
    home = *found;
    return Outcome<void>::ok();
  });
  QUILLO_TRY(begun);
  const std::uint64_t generation = *begun;
  // Made only after a successful begin, as a refused one has entered nothing to remove.
  OperationEntry entry(state, number);

  // The lock was released when begin_google_run returned, so a run of up to 30 s does not hold it.
  auto output = gemini::run_control(*runtime, gemini::ControlMode::Models, home, connection.project_id, token,
                                    kGoogleModelsDeadline, {});
  ModelList provisional = ModelList::fail(kGoogleModelsChanged);
  if (!output) {
    provisional = ModelList::fail(output.error);
  } else if (auto parsed = gemini::parse_catalog(*output); parsed) {
    provisional = ModelList::ok(std::move(*parsed));
  } else {
    provisional = ModelList::fail(parsed.error);
  }

  // The list stands only for the state it was asked in; a stop's cancelled run, too,
  // ends as a change.
  auto current = state->end_google_run(number, generation, [&]() -> Outcome<bool> {
    auto again = store.connected();
    QUILLO_TRY(again);
    // An empty optional never equals a connection, so an account disconnected meanwhile counts as
    // changed.
    return Outcome<bool>::ok(*again == connection);
  });
  // Comes after the call above on purpose: had that thrown before its erase, the destructor would
  // still remove the entry.
  entry.ended();
  QUILLO_TRY(current);
  if (!*current) return ModelList::fail(kGoogleModelsChanged);
  return provisional;
}

Outcome<std::uint64_t> AgentRuntime::begin_google_run(std::uint64_t number, std::shared_ptr<CancelToken> token,
                                                      const std::function<Outcome<void>()>& check) {
  auto locked = checked_lock();
  AgentRuntimeState& agents = *locked;
  if (agents.gemini_pending.busy) return Outcome<std::uint64_t>::fail(kGoogleBusy);
  // Checked before the token is stored, so a failure leaves no entry behind.
  QUILLO_TRY(check());
  agents.gemini_cancels[number] = std::move(token);
  return Outcome<std::uint64_t>::ok(agents.gemini_pending.generation);
}

Outcome<bool> AgentRuntime::end_google_run(std::uint64_t number, std::uint64_t generation,
                                           const std::function<Outcome<bool>()>& same) {
  auto locked = checked_lock();
  AgentRuntimeState& agents = *locked;
  // Erased before the account is read, so the entry is gone even when that read fails.
  agents.gemini_cancels.erase(number);
  auto account = same();
  if (!account) return account;
  // A run begun at generation 4 that finds 5 here yields false, even if the same account is
  // connected.
  return Outcome<bool>::ok(!agents.gemini_pending.busy && agents.gemini_pending.generation == generation && *account);
}

// Called from a destructor, hence noexcept; erasing a number that is already gone does nothing.
void AgentRuntime::forget_google_run(std::uint64_t number) noexcept { state_.lock()->gemini_cancels.erase(number); }

ModelList provider_models(const std::string& provider) {
  QUILLO_TRY(check_provider(provider));
  if (provider == "anthropic") return anthropic_models();
  if (provider == "openai-codex") return codex_catalog();
  // Each remaining id that passed the check is handled as a key provider.
  return key_provider_models(provider);
}

ordered_json model_json(const std::vector<ModelInfo>& models) {
  // Starting from an array makes an empty list come out as [] and not null.
  ordered_json out = ordered_json::array();
  for (const ModelInfo& m : models) {
    ordered_json row = ordered_json::object();
    row["id"] = m.id;
    row["name"] = m.name;
    row["context_window"] = m.context_window;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace quillo_app
