/*
 * Turns the profile file's JSON text into a Config and back, edits the profile list in memory, and
 * reaches provider keys through a KeyStore. Loading passes through read_text, parse and
 * read_config in turn; saving builds an ordered JSON tree and hands its text to replace_file.
 * remove_oauth uses the same reading and replacing helpers but edits the parsed tree directly, so
 * members it does not know survive. The editing methods of Config touch memory alone, so a change
 * reaches the disk only when save runs afterwards.
 */
#include "core/config/config.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/secrets/secrets.h"
#include "core/util/file.h"
#include "core/util/record.h"
#include "core/util/json.h"
#include "core/util/platform_words.h"
#include "core/util/strict_json.h"
#include "core/util/utf8.h"

namespace quillo_core::config {

namespace fs = std::filesystem;
using util::ordered_json;

namespace {

// Being noreturn lets parse and read_config end their catch blocks with this call and need no
// return value after it.
[[noreturn]] void bad_json(const std::string& text) { throw ConfigError::json(text); }

// Reads a whole text file. A missing file gives none; other failures are Io.
std::optional<std::string> read_text(const fs::path& path) {
  std::string text;
  if (std::error_code ec = util::read_file(path, text)) {
    // Telling a missing file apart lets load give an empty Config and remove_oauth stop without
    // writing.
    if (ec == std::errc::no_such_file_or_directory) return std::nullopt;
    throw ConfigError::io(ec);
  }
  // Checking before any parsing makes ill-formed bytes an Io error instead of a Json one.
  if (!util::is_valid_utf8(text)) throw ConfigError::io(std::string(util::kNotUtf8Text));
  return text;
}

// The ordered type keeps members as they stand in the text, which remove_oauth needs when it
// writes the remaining ones back.
ordered_json parse(std::string_view text) {
  try {
    return util::parse_strict_ordered_json(text);
  } catch (const util::StrictJsonError& e) {
    if (e.kind() == util::StrictJsonError::Kind::RepeatedMember) bad_json("duplicate field `" + e.member() + "`");
    bad_json(e.what());
  }
}

// Writes `bytes` over `path` through "<name>.tmp" beside it. The temporary file is
// created exclusively, so a stale one left by an interrupted save goes first.
void replace_file(const fs::path& path, std::string_view bytes, mode_t mode) {
  util::AtomicWriteOptions options;
  options.temp_name = path.filename().string() + ".tmp";
  options.sync = true;
  options.mode = mode;
  std::error_code ignored;
  // No temporary file being there is not an error for remove. A leftover that cannot be removed
  // still surfaces, because the exclusive creation in atomic_write then fails and is reported.
  fs::remove(path.parent_path() / options.temp_name, ignored);
  if (auto written = util::atomic_write(path, bytes, options); !written) throw ConfigError::io(written.error.message());
}

using Fields = util::JsonFields<ordered_json>;

ModelProfile read_profile(const ordered_json& object) {
  Fields fields(object, "a profile object");
  ModelProfile profile;
  profile.name = fields.text("name");
  profile.provider = fields.text("provider");
  profile.model = fields.text("model");
  profile.base_url = fields.optional_text("base_url");
  // Without the member, auth keeps the ApiKey default of ModelProfile. A null counts as present,
  // so it goes through fields.text like any other value.
  if (object.contains("auth")) {
    const std::string& auth = fields.text("auth");
    auto method = parse_auth(auth);
    if (!method) bad_json("unknown variant `" + auth + "`, expected `api_key` or `oauth`");
    profile.auth = *method;
  }
  return profile;
}

Config read_config(const ordered_json& root) {
  try {
    Fields fields(root, "an object");
    Config config;
    if (root.contains("profiles")) {
      for (const ordered_json& p : fields.array("profiles")) config.profiles.push_back(read_profile(p));
    }
    config.default_name = fields.optional_text("default");
    return config;
  } catch (const util::JsonFieldError& e) {
    // Field errors from nested read_profile calls end here too. The ConfigError for an unknown
    // auth word is of another type and passes this catch unchanged.
    bad_json(e.what());
  }
}

ordered_json optional_json(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

// Has to stay the inverse of parse_auth: save writes this word, and load rejects a file whose word
// parse_auth does not know.
std::string_view auth_text(AuthMethod auth) { return auth == AuthMethod::ApiKey ? "api_key" : "oauth"; }

std::string_view auth_debug_name(AuthMethod auth) { return auth == AuthMethod::ApiKey ? "ApiKey" : "Oauth"; }

std::optional<AuthMethod> parse_auth(std::string_view text) {
  if (text == "api_key") return AuthMethod::ApiKey;
  if (text == "oauth") return AuthMethod::Oauth;
  return std::nullopt;
}

ConfigError ConfigError::keychain(std::string_view text) {
  return ConfigError(Kind::Keychain, util::platform_words("keychain error: ") + std::string(text));
}

std::string key_not_kept_text() { return util::platform_words("the keychain accepted the key but did not keep it"); }

Config Config::load(const fs::path& path) {
  std::optional<std::string> text = read_text(path);
  if (!text) return {};
  return read_config(parse(*text));
}

void Config::save(const fs::path& path) const {
  ordered_json profiles_json = ordered_json::array();
  for (const ModelProfile& p : profiles) {
    ordered_json o = ordered_json::object();
    o["name"] = p.name;
    o["provider"] = p.provider;
    o["model"] = p.model;
    o["base_url"] = optional_json(p.base_url);
    o["auth"] = auth_text(p.auth);
    profiles_json.push_back(std::move(o));
  }
  ordered_json root = ordered_json::object();
  root["profiles"] = std::move(profiles_json);
  root["default"] = optional_json(default_name);

  // A bare file name such as "models.json" has an empty parent path, so there is no folder to
  // create.
  if (fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw ConfigError::io(ec);
  }
  replace_file(path, util::dump(root, 2), 0666);
}

void Config::upsert_profile(ModelProfile profile) {
  // Has to come before the moves below, which leave profile.name with an unspecified value.
  if (!default_name) default_name = profile.name;
  // The name alone decides, so a profile with another provider but the same name takes over the
  // old slot and its position in the list.
  auto same = std::find_if(profiles.begin(), profiles.end(), [&](const ModelProfile& p) { return p.name == profile.name; });
  if (same != profiles.end()) {
    *same = std::move(profile);
  } else {
    profiles.push_back(std::move(profile));
  }
}

void Config::remove_profile(std::string_view name) {
  // The view must not refer to a string held in this Config, since erasing moves or destroys those
  // strings and name is read again below.
  std::erase_if(profiles, [&](const ModelProfile& p) { return p.name == name; });
  // An empty default never equals a name, so it stays empty. With profiles a and b and default a,
  // removing a makes b the default, and removing b then leaves none.
  if (default_name == name) {
    default_name = profiles.empty() ? std::nullopt : std::optional<std::string>(profiles.front().name);
  }
}

bool Config::set_default(std::string_view name) {
  bool known = std::any_of(profiles.begin(), profiles.end(), [&](const ModelProfile& p) { return p.name == name; });
  if (known) default_name = std::string(name);
  return known;
}

// The pointer leads into the profiles vector, so adding or removing profiles can invalidate it.
const ModelProfile* Config::default_profile() const {
  if (!default_name) return nullptr;
  for (const ModelProfile& p : profiles) {
    if (p.name == *default_name) return &p;
  }
  return nullptr;
}

// Changing the name through the returned pointer does not update default_name, which holds its own
// copy of the text.
ModelProfile* Config::profile_on(std::string_view name, std::string_view provider) {
  for (ModelProfile& p : profiles) {
    if (p.name == name && p.provider == provider) return &p;
  }
  return nullptr;
}

std::string keychain_account(std::string_view provider) { return "provider:" + std::string(provider); }

std::optional<std::string_view> api_key_env_var(std::string_view provider) {
  if (provider == "anthropic") return "ANTHROPIC_API_KEY";
  if (provider == "openai") return "OPENAI_API_KEY";
  if (provider == "google") return "GEMINI_API_KEY";
  return std::nullopt;
}

namespace {

secrets::SecretKey key_of(std::string_view account) {
  return {std::string(secrets::kAppService), std::string(account)};
}

// Passes on whatever the callable returns, void included, so the three store methods share one
// translation of SecretError into a Keychain error.
template <class F>
auto through_store(F&& f) {
  try {
    return f();
  } catch (const secrets::SecretError& e) {
    throw ConfigError::keychain(e.what());
  }
}

}  // namespace

std::optional<std::string> KeychainStore::get(std::string_view account) {
  return through_store([&] { return secrets::get(key_of(account)); });
}

void KeychainStore::set(std::string_view account, std::string_view secret) {
  through_store([&] { secrets::set(key_of(account), secret); });
}

void KeychainStore::remove(std::string_view account) {
  through_store([&] { secrets::remove(key_of(account)); });
}

void store_api_key(KeyStore& store, std::string_view account, std::string_view key) {
  store.set(account, key);
  std::optional<std::string> kept = store.get(account);
  // A set that returned normally is not taken as proof; an absent value and a differing one fail
  // alike.
  if (!kept || *kept != key) throw ConfigError::keychain(key_not_kept_text());
}

void remove_oauth(const fs::path& agent_dir, std::string_view provider) {
  const fs::path path = agent_dir / "auth.json";
  std::optional<std::string> text = read_text(path);
  if (!text) return;
  ordered_json root = parse(*text);
  if (!root.is_object()) return;
  auto member = root.find(std::string(provider));
  // Leaving here keeps the file's bytes as they are, formatting included.
  if (member == root.end()) return;
  root.erase(member);
  // Mode 0600 limits the rewritten file to its owner, unlike the 0666 that save passes for
  // profiles.
  replace_file(path, util::dump(root, 2), 0600);
}

}  // namespace quillo_core::config
