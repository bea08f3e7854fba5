// The command table: every command the page may call, by the subsystem that owns its
// work.
//
// Where a command runs: S on the main thread inside the call (29 commands); A on the
// worker pool; M starts on the main thread and answers later (the native dialogs); O on
// the worker pool in the order of the main-thread calls (the commands that write a whole
// document or page, whose text may be long: write_doc, journal_doc and the website page
// commands).
#include <stdexcept>
#include <string>
#include <utility>

#include "app/commands/command_specs.h"
#include "app/documents/word_io.h"
#include "app/commands/accounts.h"
#include "app/commands/addons.h"
#include "app/commands/agent.h"
#include "app/commands/auth.h"
#include "app/commands/canvas.h"
#include "app/commands/close_guard.h"
#include "app/commands/company.h"
#include "app/commands/external_links.h"
#include "app/commands/images.h"
#include "app/commands/keys.h"
#include "app/commands/orvane.h"
#include "app/commands/publishing.h"
#include "app/commands/references.h"
#include "app/commands/vault.h"
#include "app/commands/website.h"
#include "app/commands/website_fetch.h"
#include "app/commands/word.h"
#include "core/publishing/context.h"
#include "core/publishing/errors.h"
#include "core/references/references.h"
#include "core/vault/vault.h"
#include "core/website/page.h"

namespace quillo_app {

namespace {

// Short names for the modes, so that a row of the table stays readable. The choice matters: an S
// row holds up the main thread until its command returns, while O rows keep their call order, so a
// website_read sent after a website_save runs after it.
constexpr Mode S = Mode::Sync;
constexpr Mode A = Mode::Async;
constexpr Mode M = Mode::Main;
constexpr Mode O = Mode::Ordered;

// These builders fill ArgSpec by position: key, type, whether the argument may be absent, whether
// control characters are refused, and a decoder. Fields left out keep their defaults, so plain
// text is required and may hold line breaks, as a document's `raw` does.
constexpr ArgSpec text(std::string_view key) { return {key, ArgType::Text}; }
constexpr ArgSpec opt_text(std::string_view key) { return {key, ArgType::Text, true}; }
constexpr ArgSpec boolean(std::string_view key) { return {key, ArgType::Bool}; }
// Optional means the command must cope with absence itself: write_doc_command asks
// args.has("create_only") before it reads the flag, and takes a missing one as false.
constexpr ArgSpec opt_boolean(std::string_view key) { return {key, ArgType::Bool, true}; }
constexpr ArgSpec u32(std::string_view key) { return {key, ArgType::U32}; }
constexpr ArgSpec u64(std::string_view key) { return {key, ArgType::U64}; }
constexpr ArgSpec opt_u64(std::string_view key) { return {key, ArgType::U64, true}; }
constexpr ArgSpec opt_usize(std::string_view key) { return {key, ArgType::USize, true}; }
// The page sends these as a JSON array of numbers, which is longer than the bytes themselves; a
// command that takes a file this way needs a limit of its own in own_limits.
constexpr ArgSpec bytes(std::string_view key) { return {key, ArgType::Bytes}; }
constexpr ArgSpec record(std::string_view key) { return {key, ArgType::Record}; }
constexpr ArgSpec opt_record(std::string_view key) { return {key, ArgType::Record, true}; }
// Any JSON value, with no decoder: its shape is not checked by the row, so the command that takes
// it has to do that.
constexpr ArgSpec any(std::string_view key) { return {key, ArgType::Json}; }
constexpr ArgSpec opt_texts(std::string_view key) { return {key, ArgType::TextList, true}; }
// The publishing context, in either of its forms (object or array of five strings).
quillo_core::util::Outcome<std::any> decode_context(const json& value) {
  // Decoding belongs to the argument's row, so the publishing rows that take a context share one
  // reading of it and one set of error texts.
  auto read = quillo_core::publishing::read_context(value);
  // The value is dereferenced on the next line, so a failed read has to leave the function here.
  QUILLO_TRY(read);
  // std::any keeps the exact type that read_context yields. Code that takes the value out must
  // name that same type, because any_cast does not convert.
  return quillo_core::util::Outcome<std::any>::ok(std::move(*read));
}
// The key is fixed, so rows that take a context cannot differ in its spelling. The two false
// values (required, no control character check) are written out only to reach the decoder in fifth
// place.
constexpr ArgSpec context() { return {"context", ArgType::Json, false, false, decode_context}; }
// Texts that name something on disk (paths, ids, keys, file names): no control characters.
constexpr ArgSpec name(std::string_view key) { return {key, ArgType::Text, false, true}; }
// Absence and the control character check are independent: a missing expected_vault is accepted,
// one with a line break in it is not.
constexpr ArgSpec opt_name(std::string_view key) { return {key, ArgType::Text, true, true}; }
// The list form, for agent_prompt's reference_paths. opt_texts is its counterpart for lists that
// do not name things on disk.
constexpr ArgSpec opt_names(std::string_view key) { return {key, ArgType::TextList, true, true}; }

// Bodies whose work answers nothing or an error text.
void open_external_command(Args& args, const CommandContext&, Responder respond) {
  // Which links are acceptable is decided inside open_external, so the row declares `url` as plain
  // text and this body adds no check of its own.
  auto opened = open_external(args.text("url"));
  respond(opened ? Reply::null() : Reply::error_text(opened.error));
}

// Shared by the Orvane rows and the two company set commands, which can also run in the Orvane
// frame.
constexpr Failure kOrvaneInterrupted = Failure::fixed("Orvane operation interrupted");
constexpr Failure kPromptInterrupted = Failure::fixed("The request was interrupted before starting. Try again.");
namespace delivery = quillo_core::publishing;
// Shared by publishing_resume_pending and the rows appended at the end. The other four publishing
// rows carry texts of their own.
constexpr Failure kDeliveryInterrupted = Failure::delivery(delivery::kDeliveryInterrupted.message);

}  // namespace

// Builds the table in three steps: the 67 rows written out, the larger argument limits for some of
// them, then 16 delivery rows made from a list of names, which gives 83. A new command needs a row
// here, and the counts stated in the comments change with it.
std::vector<CommandSpec> command_specs() {
  // A row is name, mode, arguments, body and, where the default will not do, the failure to
  // report. Argument keys must match what the body asks for letter by letter, and the spelling is
  // not uniform: orvane_page takes siteId, company_workflow_set takes site_id.
  std::vector<CommandSpec> specs = {
      // ---- Document vault --------------------------------------------------------
      {"open_vault", S, {name("path")}, open_vault_command},
      {"read_doc", S, {name("id")}, read_doc_command},
      {"write_doc", O,
       {name("id"), text("raw"), opt_name("expected_vault"), opt_text("expected_hash"), opt_boolean("create_only")},
       write_doc_command},
      {"search", S, {text("query"), u32("limit")}, search_command},
      {"state_read", S, {name("key")}, state_read_command},
      {"state_write", S, {name("key"), text("value")}, state_write_command},
      // Without a buffer the entry is removed; `base` is the hash of the text it was based on.
      {"journal_doc", O, {name("id"), opt_text("buffer"), opt_text("base")}, journal_doc_command},
      {"recover_journal", S, {}, recover_journal_command},
      {"list_proposals", S, {name("doc_id")}, list_proposals_command},
      {"apply_proposal", S, {u64("id")}, apply_proposal_command},
      {"reject_proposal", S, {u64("id")}, reject_proposal_command},
      {"add_reference",
       S,
       {name("frame_key"), name("name"), text("mime"), text("data_base64"), opt_text("text"),
        opt_name("expected_vault"), opt_record("extraction")},
       references::add_reference_command},
      {"list_references", S, {name("frame_key"), opt_name("expected_vault")}, references::list_references_command},
      {"read_reference", S, {name("path")}, references::read_reference_command},
      {"read_reference_text",
       S,
       {name("path"), opt_usize("offset"), opt_usize("limit"), opt_name("expected_vault")},
       references::read_reference_text_command},
      {"remove_reference", S, {name("path"), opt_name("expected_vault")}, references::remove_reference_command},
      {"read_asset", S, {name("path")}, read_asset_command},
      {"import_word_asset", S, {bytes("bytes"), text("mime"), opt_name("expected_vault")},
       import_word_asset_command},
      {"preserve_word_original", S, {name("name"), bytes("bytes"), opt_name("expected_vault")},
       preserve_word_original_command},
      {"pick_word", M, {}, pick_word_command},
      {"save_word", M, {name("name"), bytes("bytes")}, save_word_command},
      {"choose_document", M, {boolean("create")}, choose_document_command},

      // ---- Application shell -----------------------------------------------------
      {"close_guard_ready", S, {}, close_guard_ready_command},
      {"confirm_close", S, {}, confirm_close_command},
      {"open_external", S, {text("url")}, open_external_command},

      // ---- Agent runtime and provider accounts ------------------------------------
      {"list_profiles", A, {}, list_profiles_command},
      {"upsert_profile", A, {text("name"), text("provider"), text("model"), {"auth", ArgType::Text, false, false, decode_auth}},
       upsert_profile_command},
      {"delete_profile", A, {text("name")}, delete_profile_command},
      {"get_default_profile", S, {}, get_default_profile_command},
      {"set_default_profile", S, {text("name")}, set_default_profile_command},
      {"set_api_key", A, {text("provider"), text("key")}, set_api_key_command},
      {"delete_api_key", S, {text("provider")}, delete_api_key_command},
      {"auth_status", A, {}, auth_status_command},
      {"provider_status", A, {}, provider_status_command},
      {"list_provider_models", A, {text("provider")}, list_provider_models_command},
      {"auth_start", A, {text("provider"), opt_text("projectId")}, auth_start_command},
      {"auth_respond", S, {text("value")}, auth_respond_command},
      {"auth_cancel", A, {}, auth_cancel_command},
      {"sign_out", A, {text("provider")}, sign_out_command},
      {"agent_prompt",
       A,
       {text("session_id"), text("prompt"), opt_name("doc_id"), opt_text("profile_name"), opt_text("model"),
        opt_names("reference_paths"), opt_record("conversation"), opt_name("context_document_id")},
       agent_prompt_command,
       kPromptInterrupted},
      {"agent_cancel", A, {opt_text("session_id")}, agent_cancel_command},
      {"list_addons", S, {}, list_addons_command},
      {"open_addons_folder", S, {text("kind")}, open_addons_folder_command},
      {"claim_canvas_ownership", S, {name("canvas_slug"), name("document_id")}, claim_canvas_ownership_command},

      // ---- Orvane service connection ----------------------------------------------
      {"orvane_status", A, {}, orvane_status_command, kOrvaneInterrupted},
      {"orvane_connect", A, {}, orvane_connect_command, kOrvaneInterrupted},
      {"orvane_cancel", A, {}, orvane_cancel_command, kOrvaneInterrupted},
      {"orvane_disconnect", A, {}, orvane_disconnect_command, kOrvaneInterrupted},
      {"orvane_sites", A, {opt_text("cursor")}, orvane_sites_command, kOrvaneInterrupted},
      {"orvane_pages", A, {text("siteId"), opt_text("cursor")}, orvane_pages_command, kOrvaneInterrupted},
      {"orvane_page", A, {text("siteId"), text("pageId")}, orvane_page_command, kOrvaneInterrupted},
      {"orvane_audit", A, {text("siteId")}, orvane_audit_command, kOrvaneInterrupted},
      {"orvane_context", A, {text("siteId")}, orvane_context_command, kOrvaneInterrupted},

      // ---- Company context --------------------------------------------------------
      {"brand_loom_read", S, {name("document_id")}, brand_loom_read_command},
      {"brand_loom_set", A, {name("document_id"), boolean("enabled")}, brand_loom_set_command, kOrvaneInterrupted},
      {"company_workflow_read", S, {name("document_id")}, company_workflow_read_command},
      {"company_workflow_set", A, {name("document_id"), opt_text("site_id")}, company_workflow_set_command,
       kOrvaneInterrupted},

      // ---- Website editing --------------------------------------------------------
      {"website_list", O, {}, website_list_command},
      {"website_read", O, {name("id")}, website_read_command},
      {"website_save",
       O,
       {{"page", ArgType::Json, false, false, decode_website_page}, opt_u64("expectedRevision"),
        opt_name("expectedVault"), opt_texts("unchanged")},
       website_save_command},
      {"website_fetch", A, {text("url")}, website_fetch_command},
      {"website_asset_fetch", A, {text("url")}, website_asset_fetch_command},

      // ---- Article publishing -----------------------------------------------------
      {"publishing_capabilities", A, {}, publishing_capabilities_command,
       Failure::delivery(delivery::kStatusInterrupted.message)},
      {"publishing_enable_delivery", A, {}, publishing_enable_delivery_command,
       Failure::fixed(delivery::kConsentInterruptedText)},
      {"publishing_target", A, {text("site_id")}, publishing_target_command,
       Failure::delivery(delivery::kTargetInterrupted.message)},
      {"publishing_binding", A, {context()}, publishing_binding_command,
       Failure::delivery(delivery::kBindingInterrupted.message)},
      {"publishing_resume_pending", A, {context()}, publishing_action_command, kDeliveryInterrupted},
  };

  // The commands on the main thread that carry a document or a file's bytes take
  // arguments as large as those allow: a document's text may double in JSON (every
  // line break escaped), and a byte is up to four characters of a JSON array.
  constexpr std::size_t kSlack = std::size_t{1} << 20;
  // A text of 1,000 line breaks becomes 2,000 characters, since each is sent as a backslash and an
  // n. The slack of 1,048,576 leaves room for the id, the hashes and the JSON around them.
  constexpr std::size_t kDocumentArgs = 2 * quillo_core::vault::kMaxDocumentBytes + kSlack;
  // The worst byte is one of three digits with its comma, such as "255,". An array of n such bytes
  // takes 3n digits, n - 1 commas and 2 brackets, 4n + 1 characters in all, so the slack covers
  // the one beyond 4n.
  constexpr std::size_t kWordArgs = 4 * word_io::kMaxWordBytes + kSlack;
  // Entries are matched to rows by name, and one that matches no row has no effect and gives no
  // error, so renaming a command means changing it here too. In add_reference's entry the
  // extracted text counts four times its characters, the most UTF-8 needs for one, and the sum is
  // doubled for escaping.
  const std::pair<std::string_view, std::size_t> own_limits[] = {
      {"write_doc", kDocumentArgs},
      {"state_write", kDocumentArgs},
      {"journal_doc", kDocumentArgs},
      {"add_reference", 2 * (quillo_core::references::kMaxBase64Text + 4 * quillo_core::references::kMaxTextChars) +
                            kSlack},
      {"import_word_asset", kWordArgs},
      {"preserve_word_original", kWordArgs},
      {"save_word", kWordArgs},
      {"website_save", quillo_core::website::kMaxRecordBytes + kSlack},
  };
  // Taken by reference, because the limit must land in the table's own row and not in a copy. This
  // loop sees only the rows written out above; the delivery rows do not exist yet.
  for (auto& spec : specs) {
    for (const auto& [name, limit] : own_limits) {
      // Rows without an entry keep CommandSpec's default limit. The search does not stop at a
      // match, so if a name were listed twice, the later entry would win.
      if (spec.name == name) spec.max_args = limit;
    }
  }

  // The delivery actions: a context and a request, answered with JSON.
  for (std::string_view name :
       {"publishing_create_draft", "publishing_upload_asset", "publishing_revise", "publishing_read_draft",
        "publishing_prepare_preview", "publishing_read_preview", "publishing_preview_package", "publishing_submit",
        "publishing_decide", "publishing_start", "publishing_restore", "publishing_recovery_revision",
        "publishing_follow_up", "publishing_operation", "publishing_cancel", "publishing_reconcile"}) {
    // These rows share one body with publishing_resume_pending, which differs in taking no
    // request. They are added after the limits were set, so an own_limits entry for one of them
    // would do nothing unless this loop moved above that one. The names are string literals, so
    // views of them stay valid after the function returns.
    specs.push_back({name, A, {context(), any("request")}, publishing_action_command, kDeliveryInterrupted});
  }
  return specs;
}

// Changes only the body: mode, arguments, limit and failure stay as the table has them, so the new
// handler is called under the same rules as the one it replaces. It works on the caller's copy,
// and a later command_specs() call returns the original bodies again.
void set_handler(std::vector<CommandSpec>& specs, std::string_view name, Handler handler) {
  for (auto& spec : specs) {
    if (spec.name == name) {
      // The handler is moved from here, so the search has to end at the first match; a second row
      // would receive an emptied one.
      spec.handler = std::move(handler);
      return;
    }
  }
  // Reached when no row matched, an empty table included. Throwing makes a misspelt name show at
  // once, where a silent return would leave the real command in place.
  throw std::invalid_argument("no command " + std::string(name) + " in the table");
}

}  // namespace quillo_app
