/*
 * Turns the profile file and the providers' sign-in state into the records the front end shows,
 * and applies single edits to that file. An edit changes a freshly loaded copy in memory, rebuilds
 * the list from that copy where the edit answers one, and saves last. The provider check stands
 * apart: the edit path does not call it, so a caller that wants an unknown id refused asks first.
 */
#include "app/agents/profiles.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>

#include "core/engine/engine.h"
#include "core/util/excerpt.h"

namespace quillo_app {

namespace config = quillo_core::config;
using quillo_core::util::ordered_json;
using quillo_core::util::Outcome;

namespace {

// Joins the lambdas into one visitor for std::visit. There is no catch-all, so an edit type
// without a matching lambda does not compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A provider without a status entry counts as not connected.
bool oauth_connected(const StatusList& statuses, const std::string& provider) {
  auto entry = std::find_if(statuses.begin(), statuses.end(),
                            [&](const ProviderStatusDto& s) { return s.provider == provider; });
  return entry != statuses.end() && entry->oauth_connected;
}

}  // namespace

ordered_json profile_json(const ProfileDto& profile) {
  ordered_json out = ordered_json::object();
  out["name"] = profile.name;
  out["provider"] = profile.provider;
  out["model"] = profile.model;
  out["auth"] = config::auth_text(profile.auth);
  out["is_default"] = profile.is_default;
  out["connected"] = profile.connected;
  return out;
}

ordered_json profile_json(const std::vector<ProfileDto>& profiles) {
  // Starting from an array makes an empty list come out as [] and not null.
  ordered_json out = ordered_json::array();
  for (const ProfileDto& profile : profiles) out.push_back(profile_json(profile));
  return out;
}

Outcome<void> check_provider(std::string_view provider) {
  const auto& known = config::kProviderIds;
  if (std::find(std::begin(known), std::end(known), provider) != std::end(known)) return Outcome<void>::ok();
  return Outcome<void>::fail("unknown provider: " + quillo_core::util::excerpt(provider));
}

std::vector<ProfileDto> profile_list(const config::Config& file, const StatusList& statuses, config::KeyStore& keys) {
  const bool echo = quillo_core::engine::echo_harness();
  std::vector<ProfileDto> out;
  for (const config::ModelProfile& p : file.profiles) {
    // The final true is `connected`; it stands in echo mode, where neither the statuses nor the
    // key store is consulted.
    ProfileDto dto{p.name, p.provider, p.model, p.auth, file.default_name == p.name, true};
    if (!echo) {
      dto.connected = p.auth == config::AuthMethod::Oauth ? oauth_connected(statuses, p.provider)
                                                          : keys.get(config::keychain_account(p.provider)).has_value();
    }
    out.push_back(std::move(dto));
  }
  return out;
}

std::string key_profile_name(std::string_view provider) {
  if (provider == "google") return "gemini";
  if (provider == "google-gemini-cli") return "gemini-account";
  return std::string(provider);
}

// The guard is unnamed because it is only proof that the caller holds the lock; nothing is locked
// here.
Outcome<std::vector<ProfileDto>> edit_profiles(const ConfigWriteLock::Guard&, const std::filesystem::path& path,
                                               const std::variant<UpsertProfile, RemoveProfile, KeyProfile>& edit,
                                               config::KeyStore& keys) {
  using Result = Outcome<std::vector<ProfileDto>>;
  try {
    config::Config file = config::Config::load(path);
    // A key-store ConfigError thrown while the list is built skips the save below.
    std::vector<ProfileDto> answer = std::visit(
        Overloaded{
            [&](const UpsertProfile& e) {
              file.upsert_profile({e.name, e.provider, e.model, std::nullopt, e.auth});
              return profile_list(file, e.statuses, keys);
            },
            [&](const RemoveProfile& e) {
              file.remove_profile(e.name);
              return profile_list(file, e.statuses, keys);
            },
            [&](const KeyProfile& e) {
              std::string name = key_profile_name(e.provider);
              // Matches name and provider together: for "google", a "gemini" profile on another
              // provider does not lend its model.
              const config::ModelProfile* existing = file.profile_on(name, e.provider);
              // Copied before the upsert, which changes the profiles `existing` was looked up in.
              std::string model = existing ? existing->model : e.default_model;
              file.upsert_profile({name, e.provider, std::move(model), std::nullopt, config::AuthMethod::ApiKey});
              // This edit carries no statuses to build a list from.
              return std::vector<ProfileDto>{};
            },
        },
        edit);
    file.save(path);
    return Result::ok(std::move(answer));
  } catch (const config::ConfigError& e) {
    return Result::fail(e.what());
  }
}

}  // namespace quillo_app
