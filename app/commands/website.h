#pragma once
// The website page commands: website_list, website_read and website_save. Each runs
// on the worker pool in the order of the main-thread calls (a draft write the page
// makes after a save runs after it), with the open vault's lock held for the whole
// call, so the website store has sole use of the website files and no document write
// of the same vault runs in the middle of it.
#include <any>

#include "app/bridge/registry.h"

namespace quillo_app {

// The decoder of website_save's `page`: a WebsitePage in its object or array form.
quillo_core::util::Outcome<std::any> decode_website_page(const json& value);

// website_list: the page summaries, newest first.
void website_list_command(Args& args, const CommandContext& context, Responder respond);
// website_read: the page `id`, with an outside edit of its draft document folded in.
void website_read_command(Args& args, const CommandContext& context, Responder respond);
// website_save: saves `page` under `expectedRevision`, after checking that
// `expectedVault`, when given, is the open vault.
void website_save_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app
