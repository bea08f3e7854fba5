#pragma once
// The user's model profiles as the settings read and change them: the profile
// records sent to the front end, the check of a provider id, and the one locked
// read-modify-write of the profile file.
//
// CONFIG_WRITE is the right to read-modify-write models.json or to write or delete a
// provider's key-store entry. It protects no data of its own; a holder that failed
// lets go of it while unwinding and the next one takes it as usual. It is never held
// together with the agent-runtime lock, and the status list an edit needs is
// fetched before it is taken.
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/agents/account_status.h"
#include "core/config/config.h"
#include "core/util/guarded.h"
#include "core/util/json.h"
#include "core/util/outcome.h"

namespace quillo_app {

using ConfigWriteLock = quillo_core::util::Guarded<std::monostate, quillo_core::util::LockRank::ProfileWrite>;
inline ConfigWriteLock CONFIG_WRITE;

// One profile as the front end reads it.
struct ProfileDto {
  std::string name;
  std::string provider;
  std::string model;
  quillo_core::config::AuthMethod auth = quillo_core::config::AuthMethod::ApiKey;
  bool is_default = false;
  bool connected = false;

  bool operator==(const ProfileDto&) const = default;
};

// Keys in order: name, provider, model, auth, is_default, connected.
quillo_core::util::ordered_json profile_json(const ProfileDto& profile);
quillo_core::util::ordered_json profile_json(const std::vector<ProfileDto>& profiles);

// Nothing for one of the five provider ids (byte for byte), else
// "unknown provider: {provider}".
quillo_core::util::Outcome<void> check_provider(std::string_view provider);

// The profile records of `config` in file order. An oauth profile is connected when
// the first status entry of its provider says so; an api_key profile when the key
// store holds its provider's key; every profile in echo mode. A key-store read
// failure throws its ConfigError.
std::vector<ProfileDto> profile_list(const quillo_core::config::Config& config, const StatusList& statuses,
                                     quillo_core::config::KeyStore& keys);

// The edits of the profile file.
struct UpsertProfile {
  std::string name;
  std::string provider;
  std::string model;
  quillo_core::config::AuthMethod auth;
  StatusList statuses;
};
struct RemoveProfile {
  std::string name;
  StatusList statuses;
};
// The profile of a provider's stored API key: named "gemini" for "google",
// "gemini-account" for "google-gemini-cli" and by the provider id otherwise; it keeps
// the model of the existing profile of that name and provider, or takes
// `default_model`.
struct KeyProfile {
  std::string provider;
  std::string default_model;
};

// The name of the key profile of `provider`.
std::string key_profile_name(std::string_view provider);

// One edit of the profile file at `path`, made while the caller holds CONFIG_WRITE:
// load (a missing file is empty), change, build the answer, save. The file is written
// only as the last step, so any failure leaves it as it was; the failure is the
// error's display text. Upsert and remove answer the profile list after the change;
// the key profile answers nothing (an empty list).
quillo_core::util::Outcome<std::vector<ProfileDto>> edit_profiles(const ConfigWriteLock::Guard& held,
                                                                 const std::filesystem::path& path,
                                                                 const std::variant<UpsertProfile, RemoveProfile,
                                                                                    KeyProfile>& edit,
                                                                 quillo_core::config::KeyStore& keys);

}  // namespace quillo_app
