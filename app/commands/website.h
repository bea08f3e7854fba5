#pragma once
// The website page commands: website_list, website_read and website_save. Each runs
// on the worker pool in the order of the main-thread calls (a draft write the page
// makes after a save runs after it), with the website-store lock held for the whole
// call, so the website store has sole use of the website files. The vault lock is held
// only to read the open vault's folder, before, and for a save's short span from the
// draft document's check to its last write, so an agent's edit of the draft never
// lands between them: a long save never keeps the agent's tool calls from the vault.
#include <any>
#include <filesystem>
#include <functional>
#include <string>

#include "app/bridge/registry.h"
#include "core/documents/document_service.h"
#include "core/util/guarded.h"
#include "core/website/store.h"

namespace quillo_app {

// The website-store lock, one for the process: held by each website command for its
// whole call, after the open vault's folder was read; only the vault lock is taken
// under it (a save's check and write of the draft document).
struct WebsiteFiles {};
using WebsiteStoreLock = quillo_core::util::Guarded<WebsiteFiles, quillo_core::util::LockRank::WebsiteStore>;
WebsiteStoreLock& website_store_lock();

// The span of a website save from its draft check to its last write: under the lock
// of the open vault at `root`, so an agent's edit of the draft document lands before
// the check or after the writes ("The website folder changed; reopen the page" when
// another folder is open by then).
quillo_core::website::WriteSpan draft_write_span(const quillo_core::documents::DocumentService& documents,
                                                 const std::filesystem::path& root);

// Runs work(store) on the open vault's website store, under the website-store lock and
// without the vault lock but for a save's draft check and writes (WriteSpan, through
// DocumentService::hold_vault): "No vault open" while none is open, "Vault lock poisoned" when
// that lock is. `expected_vault`, when not null, must name the open vault once both are
// made canonical ("The website folder changed; reopen the page"). Its errors pass on.
Reply with_website_store(const quillo_core::documents::DocumentService& documents, const std::string* expected_vault,
                         const std::function<Reply(const quillo_core::website::WebsiteStore&)>& work);

// The decoder of website_save's `page`: a WebsitePage in its object or array form, or,
// for an object that is not a whole page, a PagePart: the members of a page that a
// save with `unchanged` sends (refused as the page it is not, without `unchanged`).
quillo_core::util::Outcome<std::any> decode_website_page(const json& value);

struct PagePart {
  std::string refusal;  // why it is not a whole page
};

// website_list: the page summaries, newest first.
void website_list_command(Args& args, const CommandContext& context, Responder respond);
// website_read: the page `id`, with an outside edit of its draft document folded in.
void website_read_command(Args& args, const CommandContext& context, Responder respond);
// website_save: saves `page` under `expectedRevision`, after checking that
// `expectedVault`, when given, is the open vault. With `unchanged`, the names of members
// of the page the page has not changed since the record it last saved or read: `page`
// holds the others, those named are taken from the record as stored (which must be at
// `expectedRevision`), and the answer leaves out those the save kept as they were.
void website_save_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app
