#pragma once
// The account status and profile commands: auth_status, provider_status,
// list_profiles, upsert_profile, delete_profile, get_default_profile and
// set_default_profile, and the model catalogs: list_provider_models.
#include <any>

#include "app/bridge/registry.h"

namespace quillo_app {

// accounts.cpp
void auth_status_command(Args& args, const CommandContext& context, Responder respond);
void provider_status_command(Args& args, const CommandContext& context, Responder respond);
void list_profiles_command(Args& args, const CommandContext& context, Responder respond);
void upsert_profile_command(Args& args, const CommandContext& context, Responder respond);
void delete_profile_command(Args& args, const CommandContext& context, Responder respond);
void get_default_profile_command(Args& args, const CommandContext& context, Responder respond);
void set_default_profile_command(Args& args, const CommandContext& context, Responder respond);
void list_provider_models_command(Args& args, const CommandContext& context, Responder respond);

// The argument check of `auth`: "api_key" or "oauth".
quillo_core::util::Outcome<std::any> decode_auth(const json& value);

}  // namespace quillo_app
