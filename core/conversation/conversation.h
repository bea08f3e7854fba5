#pragma once
// Frame conversations on disk. Every agent frame names its conversation with a UUID;
// its records live in the configuration folder, one folder per vault and
// conversation:
//
//   conversations/<digest of the canonical vault path>/<conversation id>/
//     turn.lock             locked (flock) while a turn runs; created empty, never written
//     binding.json          {"version":1,"id":…,"document":…}: the document of the first turn
//     active-provider.json  {"version":1,"provider":…,"generation":…}: the current account
//     <provider digest>/<generation>/   the folder handed to the runtime (its own state,
//                                       such as the coding agent's pi-session.jsonl)
//   conversations/<digest of the canonical vault path>/legacy-canvases/  (canvas.h)
//
// Every folder from the configuration folder down is a private directory (a real
// folder, mode 0700, never a symbolic link); files made here are 0600 and never
// opened through a link. Nothing here is ever deleted: earlier generation folders stay
// when the account changes.
//
// Every failure throws ConversationError, whose what() is the English text the front
// end shows.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/conversation/request.h"
#include "core/util/fd.h"
#include "core/util/record.h"

namespace quillo_core::conversation {

class ConversationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most characters (Unicode scalar values) a recovery history may hold.
inline constexpr std::size_t kMaxHistoryChars = 200'000;

// The identity record of a conversation (binding.json) and of a canvas claim: `id` is
// the conversation id in lower-case hyphenated form, or the canvas slug; `document` the
// document id exactly as the first claim gave it.
struct Binding {
  std::uint8_t version = 1;
  std::string id;
  std::string document;
};

// The account a conversation's turns run under now (active-provider.json): `provider`
// is the digest of the provider key, `generation` the UUID naming the current
// generation folder below that digest.
struct ActiveProvider {
  std::uint8_t version = 1;
  std::string provider;
  std::string generation;
};

// The record kit's readers (throwing util::RecordError: all three keys required, any
// other key or a repeated one refused) and compact writers, keys in the order above.
Binding read_binding(const util::RecordNode& node);
std::string binding_text(const Binding& binding);
ActiveProvider read_active_provider(const util::RecordNode& node);
std::string active_provider_text(const ActiveProvider& provider);

// A claimed conversation.
struct Conversation {
  std::string id;             // lower-case hyphenated
  std::filesystem::path dir;  // the generation folder
  std::string history;        // the request's recovery history, unchanged
  bool restart = false;       // the account changed from a saved one in this claim
};

// A claim and its turn lock: the open turn.lock holding the exclusive lock. Closing
// the file (dropping `lock`) ends the turn.
struct Claim {
  Conversation conversation;
  util::UniqueFd lock;
};

// 64 lower-case hexadecimal characters: the SHA-256 of `bytes`.
std::string digest(std::string_view bytes);

// Makes sure `folder` is a private directory: its own status is read without
// following a link; a missing folder is created (this one level, mode 0700); anything
// but a real folder is refused ("Conversation storage is not a private directory.");
// then its mode is set to exactly 0700.
void private_directory(const std::filesystem::path& folder);

// Claims the conversation `request` names for a turn on `document` of the vault at
// `workspace`, under the account named by `provider_key`, with the configuration
// folder `config_dir`. In order: the id must parse as a UUID (any usual form; the
// lower-case hyphenated form names the folder), the document id must be valid, the
// history at most kMaxHistoryChars characters, the vault folder resolvable; the
// private folders are made; turn.lock is locked without waiting (a turn in progress
// is refused); a missing binding is written (a present one is never replaced) and a
// present one must name this id and document byte for byte; the saved account is
// kept with its generation when its digest equals the provider key's, otherwise a
// new generation is made and recorded (restart when an account was saved). A failure
// after the lock was taken releases it.
Claim acquire(const std::filesystem::path& config_dir, const std::filesystem::path& workspace,
              std::string_view document, std::string_view provider_key, const ConversationRequest& request);

// The coding agent's session file of a conversation, and whether it can resume it.
struct SessionFile {
  std::filesystem::path path;  // pi-session.jsonl in the generation folder
  bool usable = false;         // false: missing or empty, so nothing to resume
};

// Looks at the coding agent's session file without changing it: missing or empty is
// not usable; a link or anything but a regular file is refused; otherwise its first
// line (at most 16,384 bytes with its line break) must be a JSON object with "type"
// "session", a numeric "version", an "id" that parses as a UUID and a "cwd" naming the
// generation folder (compared component by component, lexically); anything else is
// refused.
SessionFile pi_session_file(const Conversation& conversation);

// The prompt for a runtime that has no saved session: the prompt itself when the
// history is empty after trimming Unicode white space, otherwise a fixed paragraph,
// the whole untrimmed history as one JSON string, then "Current request:" and the
// prompt.
std::string bootstrap_prompt(std::string_view history, std::string_view prompt);

namespace detail {
// `a` and `b` name the same path component by component, lexically: repeated and
// trailing separators and "." components (except a leading one) play no part; the
// disk is not consulted.
bool same_path(std::string_view a, std::string_view b);
// The private folders from the configuration folder down to this vault's folder of
// conversations: the configuration folder, "conversations", the digest of the
// canonical vault path `workspace_root`. Gives the last.
std::filesystem::path vault_folder(const std::filesystem::path& config_dir,
                                   const std::filesystem::path& workspace_root);
}  // namespace detail

}  // namespace quillo_core::conversation
