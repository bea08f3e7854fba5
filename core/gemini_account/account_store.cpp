/*
 * Keeps Google account connections on disk and tracks which one is active. A connection begins in
 * prepare, which builds its private folders; once credentials have appeared there, activate
 * records it in active.json, from which saved and connected read it back. The epoch names the
 * folder, so home checks epoch and project before a path is used, and the credential checks and
 * deletions go through it. State passes between calls through the disk alone, which fixes the
 * order: activate fails for a prepared connection until its credentials file has content.
 * disconnect works from the folders found under epochs, so it also clears homes that were never
 * activated.
 */
#include "core/gemini_account/account_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/gemini_account/storage.h"
#include "core/util/file.h"
#include "core/util/json.h"
#include "core/util/record.h"
#include "core/util/unicode.h"
#include "core/util/utf8.h"
#include "core/util/uuid.h"

namespace quillo_core::gemini_account {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStoreFolder = "gemini-account";
constexpr const char* kEpochsFolder = "epochs";
constexpr const char* kRuntimeFolder = ".gemini";
constexpr const char* kActiveFile = "active.json";
constexpr const char* kCredentialsFile = "oauth_creds.json";
// Every file the runtime keeps an account's credentials in, the main one first.
constexpr const char* kCredentialFiles[] = {kCredentialsFile, "google_accounts.json", "mcp-oauth-tokens.json"};

// active.json is refused above this size without being read.
constexpr std::size_t kActiveFileLimit = 4096;

// Any other key in active.json makes the record invalid, which saved reports as kMetadataInvalid.
constexpr std::string_view kConnectionFields[] = {"epoch", "project_id"};
constexpr util::RecordRules kConnectionRules{kConnectionFields, util::UnknownKeys::Refuse, util::RecordForm::Object};

Connection read_connection(const util::RecordNode& node) {
  util::RecordReader r(node, kConnectionRules);
  return {r.text("epoch"), r.optional_text("project_id")};
}

std::string connection_text(const Connection& connection) {
  util::ordered_json record;
  record["epoch"] = connection.epoch;
  record["project_id"] = util::or_null(connection.project_id);
  return util::record_text(record);
}

// Plain ASCII ranges, so the result does not depend on the locale and the bytes of a multi-byte
// UTF-8 character fail.
constexpr bool project_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }
constexpr bool lower_letter(char c) { return c >= 'a' && c <= 'z'; }

// The connection with a runtime home of `name` and no project, as disconnect
// clears every home.
Connection epoch_only(std::string name) { return {std::move(name), std::nullopt}; }

}  // namespace

// The bar after the epoch is written even without a project, so a connection with no project still
// has four fields, the last one empty.
std::string Connection::identity() const {
  std::string text(kGoogleAccountProvider);
  text += "|Oauth|";
  text += epoch;
  text += '|';
  if (project_id) text += *project_id;
  return text;
}

util::Outcome<std::optional<std::string>> validate_project(std::optional<std::string_view> project) {
  using Result = util::Outcome<std::optional<std::string>>;
  if (!project) return Result::ok(std::nullopt);
  std::string_view trimmed = util::trim_white_space(*project);
  if (trimmed.empty()) return Result::ok(std::nullopt);
  // The empty text has already returned, so front and back are valid here. Since project_char
  // admits letters, digits and hyphens alone, ruling out a final hyphen leaves a letter or digit.
  // For example " my-app1 " becomes "my-app1" with 7 characters and passes, while "1project" fails
  // on its first character and "my-app-" on its last.
  const bool valid = trimmed.size() >= 6 && trimmed.size() <= 30 && lower_letter(trimmed.front()) &&
                     trimmed.back() != '-' && std::all_of(trimmed.begin(), trimmed.end(), project_char);
  if (!valid) return Result::fail(util::Error(util::ErrorKind::Invalid, kInvalidProject));
  return Result::ok(std::string(trimmed));
}

AccountStore::AccountStore(const fs::path& config_dir) : root_(config_dir / kStoreFolder) {}

util::Outcome<fs::path> AccountStore::home(const Connection& connection) const {
  using Result = util::Outcome<fs::path>;
  // This must come before the epoch is joined to the path: a name such as "../x" from an edited
  // active.json would otherwise lead out of epochs.
  if (!util::is_lower_uuid(connection.epoch)) return Result::fail(kEpochInvalid);
  auto project = validate_project(connection.project_id);
  QUILLO_TRY(project);
  // Both sides are optionals, so a stored " my-app1 " differs from its normalised form, and a
  // stored empty text differs from none. Both are refused rather than silently corrected.
  if (*project != connection.project_id) return Result::fail(kProjectMetadataInvalid);
  fs::path path = root_ / kEpochsFolder / connection.epoch;
  QUILLO_TRY(no_symlinks(path));
  return Result::ok(std::move(path));
}

util::Outcome<Connection> AccountStore::prepare(std::optional<std::string_view> project) const {
  using Result = util::Outcome<Connection>;
  std::string epoch = util::random_uuid();
  // Validated before the first folder is made, so a mistyped project leaves the disk as it was.
  auto normalised = validate_project(project);
  QUILLO_TRY(normalised);
  Connection connection{std::move(epoch), std::move(*normalised)};

  // Parents come before children, and home checks the new path for links before its own folder is
  // created.
  QUILLO_TRY(private_dir(root_));
  QUILLO_TRY(private_dir(root_ / kEpochsFolder));
  auto home_path = home(connection);
  QUILLO_TRY(home_path);
  QUILLO_TRY(private_dir(*home_path));
  QUILLO_TRY(private_dir(*home_path / kRuntimeFolder));
  return Result::ok(std::move(connection));
}

util::Outcome<void> AccountStore::activate(const Connection& connection) const {
  using Result = util::Outcome<void>;
  // Checked before active.json is touched, so a sign-in without credentials leaves the previous
  // connection active.
  auto present = credentials_present(connection);
  QUILLO_TRY(present);
  if (!*present) return Result::fail(kNoCredentials);
  if (auto made = private_dir(root_); !made) return made;
  // An active.json that is a link, not a regular file or not private blocks the write.
  QUILLO_TRY(secure_file(root_ / kActiveFile));

  util::AtomicWriteOptions options;
  options.sync = true;
  options.no_follow = true;
  options.mode = 0600;
  if (!util::atomic_write(root_ / kActiveFile, connection_text(connection), options)) {
    return Result::fail(kMetadataNotSaved);
  }
  return Result::ok();
}

util::Outcome<std::optional<Connection>> AccountStore::saved() const {
  using Result = util::Outcome<std::optional<Connection>>;
  const fs::path path = root_ / kActiveFile;
  auto status = secure_file(path);
  QUILLO_TRY(status);
  if (!*status) return Result::ok(std::nullopt);
  // The size is tested here without opening the file, and the read below carries the same limit
  // because the file can grow between the two steps.
  if (static_cast<std::uintmax_t>((*status)->st_size) > kActiveFileLimit) return Result::fail(kMetadataInvalid);

  auto read = util::read_file_at(AT_FDCWD, path.c_str(), util::RegularFile{kActiveFileLimit});
  if (!read) {
    using Step = util::RegularReadError::Step;
    // Both steps mean more than 4096 bytes, which counts as bad content; other read failures are
    // reported as unreadable.
    const bool too_large = read.error.step == Step::TooLarge || read.error.step == Step::Grew;
    return Result::fail(too_large ? kMetadataInvalid : kMetadataUnreadable);
  }
  Connection connection;
  try {
    connection = util::read_record_text(*read, read_connection);
  } catch (const util::RecordError&) {
    return Result::fail(kMetadataInvalid);
  }
  // The path itself is dropped. The call is made for its checks, so a connection returned from
  // here has a canonical epoch and a normalised project.
  QUILLO_TRY(home(connection));
  return Result::ok(std::move(connection));
}

util::Outcome<std::optional<Connection>> AccountStore::connected() const {
  using Result = util::Outcome<std::optional<Connection>>;
  auto connection = saved();
  // Passes on both a failure and the absence of a saved connection unchanged.
  if (!connection || !*connection) return connection;
  auto present = credentials_present(**connection);
  QUILLO_TRY(present);
  if (!*present) return Result::ok(std::nullopt);
  return connection;
}

util::Outcome<bool> AccountStore::credentials_present(const Connection& connection) const {
  using Result = util::Outcome<bool>;
  auto home_path = home(connection);
  QUILLO_TRY(home_path);
  auto status = secure_file(*home_path / kRuntimeFolder / kCredentialsFile);
  QUILLO_TRY(status);
  // An absent file gives an empty status and so false, not an error; a file of zero bytes also
  // counts as no credentials.
  return Result::ok(*status && (*status)->st_size != 0);
}

util::Outcome<void> AccountStore::clear_epoch_credentials(const Connection& connection) const {
  using Result = util::Outcome<void>;
  auto home_path = home(connection);
  QUILLO_TRY(home_path);
  // The first failure ends the loop, and files already deleted stay deleted. As the main file
  // comes first, credentials_present turns false even when a later file cannot be removed.
  for (const char* name : kCredentialFiles) {
    const fs::path path = *home_path / kRuntimeFolder / name;
    if (auto checked = no_symlinks(path); !checked) return checked;
    auto st = util::entry_status(path);
    if (!st) return Result::fail(kCleanupUninspectable);
    if (!*st) continue;
    if (!S_ISREG((*st)->st_mode)) return Result::fail(kCleanupUnsafe);
    if (util::remove_file(path)) return Result::fail(kCredentialsNotRemoved);
  }
  return Result::ok();
}

util::Outcome<void> AccountStore::disconnect() const {
  using Result = util::Outcome<void>;
  const fs::path epochs = root_ / kEpochsFolder;
  if (auto checked = no_symlinks(root_); !checked) return checked;
  if (auto checked = no_symlinks(epochs); !checked) return checked;

  // Without an epochs folder there is nothing to clear, and the work goes on to active.json.
  if (util::file_status(epochs)) {
    std::error_code ec;
    fs::directory_iterator it(epochs, ec);
    // increment reports through ec instead of throwing. An error ends the loop and is told apart
    // from a normal end by the test after it.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().native();
      if (!util::is_valid_utf8(name)) return Result::fail(kEpochNameInvalid);
      // The folder name serves as the epoch, so home, called inside, refuses one that is not a
      // lower-case UUID.
      if (auto cleared = clear_epoch_credentials(epoch_only(std::move(name))); !cleared) return cleared;
    }
    if (ec) return Result::fail(kStorageUninspectable);
  }

  // active.json goes last: if clearing a home fails, the saved connection is still there and
  // disconnect can be run again.
  const fs::path active = root_ / kActiveFile;
  if (auto checked = no_symlinks(active); !checked) return checked;
  if (util::file_status(active) && util::remove_file(active)) {
    return Result::fail(kMetadataNotRemoved);
  }
  return Result::ok();
}

}  // namespace quillo_core::gemini_account
