/*
 * Answers the page's commands on account status, model profiles and model catalogs. Profiles live
 * in one models.json, loaded afresh by each command that needs it, while keys are looked up
 * through the keychain store. Edits load, change and save the file under CONFIG_WRITE, so two
 * edits cannot overwrite each other; reads do not take that lock. Account status comes from the
 * agent runtime and is fetched before CONFIG_WRITE is taken.
 */
#include "app/commands/accounts.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/agents/account_status.h"
#include "app/agents/model_catalogs.h"
#include "app/agents/profiles.h"
#include "app/bridge/services.h"
#include "core/config/config.h"
#include "core/config/config_dir.h"
#include "core/engine/engine.h"
#include "core/util/excerpt.h"

namespace quillo_app {

namespace config = quillo_core::config;
using quillo_core::util::Outcome;

namespace {

Outcome<std::filesystem::path> profile_file() {
  auto dir = config::resolve_config_dir();
  QUILLO_TRY(dir);
  return Outcome<std::filesystem::path>::ok(*dir / "models.json");
}

// Shared by the two status commands, which differ only in force: true for auth_status, false for
// provider_status.
Reply status_reply(const CommandContext& context, bool force) {
  auto list = account_status_off_thread(context.services.agent_runtime, force);
  return list ? Reply::value(status_json(*list)) : Reply::error_text(list.error);
}

// Fetches the status list, then runs one edit of the profile file under CONFIG_WRITE.
// The status comes first: CONFIG_WRITE is never held while the agent runtime's lock is.
template <class Edit>
Reply edit_reply(const CommandContext& context, Edit edit) {
  auto statuses = account_status_off_thread(context.services.agent_runtime, false);
  if (!statuses) return Reply::error_text(statuses.error);
  auto path = profile_file();
  if (!path) return Reply::error_text(path.error);
  // The callers leave statuses empty when they build the edit; it is filled here, before the lock
  // is taken.
  edit.statuses = std::move(*statuses);
  config::KeychainStore keys;
  auto held = CONFIG_WRITE.lock();
  // Takes the held lock as an argument, so an edit cannot be run without first locking
  // CONFIG_WRITE.
  auto answer = edit_profiles(held, *path, edit, keys);
  return answer ? Reply::value(profile_json(*answer)) : Reply::error_text(answer.error);
}

}  // namespace

// Only a check: success carries an empty value, and upsert_profile_command parses the text again
// for the method itself. The string test must come first, because get_ref throws on any other JSON
// type.
Outcome<std::any> decode_auth(const json& value) {
  if (value.is_string() && config::parse_auth(value.get_ref<const std::string&>())) return Outcome<std::any>::ok({});
  return Outcome<std::any>::fail("expected \"api_key\" or \"oauth\"");
}

void auth_status_command(Args&, const CommandContext& context, Responder respond) {
  respond(status_reply(context, true));
}

void provider_status_command(Args&, const CommandContext& context, Responder respond) {
  respond(status_reply(context, false));
}

// Only a profile that signs in with an account needs the account status, which asks the
// account tools (seconds on a busy machine); a key profile is connected by its stored key,
// so a list of key profiles answers at once.
void list_profiles_command(Args&, const CommandContext& context, Responder respond) {
  auto path = profile_file();
  if (!path) return respond(Reply::error_text(path.error));
  // Only ConfigError is answered with its own text here; anything else thrown reaches the registry
  // and gets the command's failure answer.
  try {
    config::Config file = config::Config::load(*path);
    // Stays empty when no profile uses Oauth. With two key profiles and one Oauth profile the
    // status is fetched once, for the whole list.
    StatusList statuses;
    if (std::any_of(file.profiles.begin(), file.profiles.end(),
                    [](const config::ModelProfile& p) { return p.auth == config::AuthMethod::Oauth; })) {
      auto status = account_status_off_thread(context.services.agent_runtime, false);
      // A failed status fetch fails the whole list, key profiles included.
      if (!status) return respond(Reply::error_text(status.error));
      statuses = std::move(*status);
    }
    config::KeychainStore keys;
    respond(Reply::value(profile_json(profile_list(file, statuses, keys))));
  } catch (const config::ConfigError& e) {
    respond(Reply::error_text(e.what()));
  }
}

// Provider, auth method and their combination are checked in that order, and the first failure is
// the answer. All of it happens before edit_reply, so a bad request costs no status fetch and
// never touches the file.
void upsert_profile_command(Args& args, const CommandContext& context, Responder respond) {
  const std::string& provider = args.text("provider");
  if (auto known = check_provider(provider); !known) return respond(Reply::error_text(known.error));
  auto auth = config::parse_auth(args.text("auth"));
  // The rejected text is quoted as an excerpt, which keeps a long argument out of the error
  // message.
  if (!auth) return respond(Reply::error_text("invalid auth: " + quillo_core::util::excerpt(args.text("auth"))));
  if (auto route = quillo_core::engine::validate_route(provider, *auth); !route) {
    return respond(Reply::error_text(route.error));
  }
  respond(edit_reply(context, UpsertProfile{args.text("name"), provider, args.text("model"), *auth, {}}));
}

void delete_profile_command(Args& args, const CommandContext& context, Responder respond) {
  respond(edit_reply(context, RemoveProfile{args.text("name"), {}}));
}

void get_default_profile_command(Args&, const CommandContext&, Responder respond) {
  auto path = profile_file();
  if (!path) return respond(Reply::error_text(path.error));
  try {
    config::Config file = config::Config::load(*path);
    // Null when there is no default profile, which the page receives as a null reply rather than
    // an error.
    const config::ModelProfile* chosen = file.default_profile();
    respond(chosen ? Reply::value(json(chosen->name)) : Reply::null());
  } catch (const config::ConfigError& e) {
    respond(Reply::error_text(e.what()));
  }
}

void set_default_profile_command(Args& args, const CommandContext&, Responder respond) {
  const std::string& name = args.text("name");
  Reply reply;
  {
    // One hold covers load, change and save; if it were released in between, another edit could
    // land there and be lost when this older copy is saved.
    auto held = CONFIG_WRITE.lock();
    auto path = profile_file();
    if (!path) return respond(Reply::error_text(path.error));
    try {
      config::Config file = config::Config::load(*path);
      if (!file.set_default(name)) {
        // An unknown name skips the save, so the file stays as it was.
        reply = Reply::error_text("unknown profile: " + quillo_core::util::excerpt(name));
      } else {
        file.save(*path);
      }
    } catch (const config::ConfigError& e) {
      reply = Reply::error_text(e.what());
    }
  }
  // Sent after the block has released CONFIG_WRITE, so the answer channel does not run under the
  // lock.
  respond(std::move(reply));
}

void list_provider_models_command(Args& args, const CommandContext& context, Responder respond) {
  const std::string& provider = args.text("provider");
  // The Gemini account catalog needs the agent runtime; other providers are looked up by name
  // alone.
  auto models = provider == "google-gemini-cli" ? gemini_models(context.services.agent_runtime) : provider_models(provider);
  respond(models ? Reply::value(model_json(*models)) : Reply::error_text(models.error));
}

}  // namespace quillo_app
