/*
 * Lists, reads and saves website pages in the open vault, with the store opened afresh for each
 * command under one process-wide lock. Decoding sorts a `page` argument into a whole page or a
 * part, and the save command picks its path from that and from `unchanged`. A partial save fills
 * the gaps from the stored record, validates the result as a whole page and replies only what the
 * caller does not already hold. Because the work runs inside the lock, its read, comparison and
 * save form one step for other users of with_website_store.
 */
#include "app/commands/website.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/bridge/errors.h"
#include "app/documents/vault_core.h"
#include "core/documents/document_service.h"
#include "app/bridge/services.h"
#include "core/util/record.h"
#include "core/website/store.h"

namespace quillo_app {

namespace {

namespace website = quillo_core::website;
using quillo_core::util::with_lock;

constexpr std::string_view kNoVault = "No vault open";
constexpr std::string_view kVaultLockPoisoned = "Vault lock poisoned";
constexpr std::string_view kFolderChanged = "The website folder changed; reopen the page";

template <class F>
Reply with_store(const CommandContext& context, const std::string* expected_vault, F&& work) {
  return with_website_store(context.documents(), expected_vault, work);
}

}  // namespace

WebsiteStoreLock& website_store_lock() {
  // The static is built on the first call, which the language makes thread-safe, and every caller
  // shares it.
  static WebsiteStoreLock lock;
  return lock;
}

website::WriteSpan draft_write_span(const quillo_core::documents::DocumentService& documents,
                                    const std::filesystem::path& root) {
  // `root` is captured by value and `documents` by reference, so the span may outlive the path
  // passed in but not the document service.
  return [&documents, root](const std::function<void()>& span) { documents.hold_vault(root, kFolderChanged, span); };
}

Reply with_website_store(const quillo_core::documents::DocumentService& documents, const std::string* expected_vault,
                         const std::function<Reply(const quillo_core::website::WebsiteStore&)>& work) {
  // The folder is fetched once, before the lock, so having no vault is answered without waiting.
  // The vault comparison, the store and its write span then all use this same root.
  const auto folder = documents.folder();
  if (!folder) return Reply::error_text(kNoVault);
  if (folder->poisoned) return Reply::error_text(kVaultLockPoisoned);
  return with_lock(website_store_lock(), [&](auto&) {
    // Null skips the comparison, as listing and reading do; a save passes the caller's vault when
    // it has one.
    if (expected_vault) {
      if (auto same = require_same_vault(folder->root, *expected_vault, kFolderChanged); !same) {
        return Reply::error_text(same.error);
      }
    }
    auto store = website::WebsiteStore::open(folder->root, draft_write_span(documents, folder->root));
    if (!store) return Reply::error_text(store.error);
    return work(*store);
  });
}

quillo_core::util::Outcome<std::any> decode_website_page(const json& value) {
  using Result = quillo_core::util::Outcome<std::any>;
  try {
    return Result::ok(quillo_core::util::read_record_value(value, website::read_page));
  } catch (const std::exception& e) {
    // An object that fails to read may be a partial page, so its refusal is kept in a PagePart for
    // the save command to judge. Anything else, such as a string or an array, fails the decoding
    // itself.
    if (!value.is_object()) return Result::fail(e.what());
    return Result::ok(PagePart{e.what()});
  }
}

void website_list_command(Args&, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return with_store(context, nullptr, [](const website::WebsiteStore& store) {
      return reply_of(store.list(), [](const std::vector<website::WebsitePageSummary>& pages) {
        // An explicit array makes a vault without pages reply [] and not null.
        ordered_json list = ordered_json::array();
        for (const auto& page : pages) list.push_back(website::write_summary(page));
        return list;
      });
    });
  });
}

void website_read_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return with_store(context, nullptr, [&](const website::WebsiteStore& store) {
      return reply_of(store.read(args.text("id")), website::write_page);
    });
  });
}

namespace {

// The refusal of a `page` that is not a page, as the argument's reader words it.
Reply page_refused(const std::string& reason) {
  return Reply::error_text("invalid args `page` for command `website_save`: " + reason);
}

// A save of the members the page changed: the page is made whole from the record as
// stored, saved, and answered without the members that are as the page already holds them.
Reply save_changes(const website::WebsiteStore& store, Args& args, const std::vector<std::string>& unchanged) {
  const std::optional<std::uint64_t> expected = args.opt_u64("expectedRevision");
  json members = args.value("page");
  const auto id = members.find("id");
  if (id == members.end() || !id->is_string()) return page_refused("the page names no id");
  // The result has two layers: a failed lookup replies its own error, while a success without a
  // record counts as a conflict below.
  auto stored = store.stored(id->get<std::string>());
  if (!stored) return Reply::error_text(stored.error);
  // Only a record at the revision the page saved last holds what the page left out.
  if (!*stored || !expected || (*stored)->draft_revision != *expected) {
    // A missing record, a missing expected revision and a differing one all end here. With the
    // record at revision 7 and an expected 6, nothing is merged or saved.
    return Reply::error_text(website::kRevisionConflict);
  }
  // This snapshot supplies the omitted members and later shows which of them the save altered.
  ordered_json before = website::write_page(**stored);
  for (const std::string& name : unchanged) {
    auto kept = before.find(name);
    // The id must come from the page itself, and a name may not be both sent and listed as
    // unchanged. A name listed twice is refused on its second pass, since the first pass added it
    // to `members`.
    if (name == "id" || members.contains(name) || kept == before.end()) {
      return Reply::error_text("invalid args `unchanged` for command `website_save`: " + name +
                               " is not a member the stored page holds and the page left out");
    }
    // The value is copied, not moved, because `before` is compared with the saved page afterwards.
    members[name] = *kept;
  }
  website::WebsitePage page;
  try {
    // Only the merged record can be held to the rules of a whole page, so validation waits until
    // the gaps are filled.
    page = quillo_core::util::read_record_value(members, website::read_page);
  } catch (const std::exception& e) {
    return page_refused(e.what());
  }
  auto saved = store.save(std::move(page), expected);
  if (!saved) return Reply::error_text(saved.error);
  ordered_json written = website::write_page(*saved);
  for (const std::string& name : unchanged) {
    // A listed member is left out only if the save kept its value. If two are listed and the save
    // changes one, the reply carries that one and drops the other. Every name was found in
    // `before` earlier, so the lookup there adds nothing.
    auto now = written.find(name);
    if (now != written.end() && *now == before[name]) written.erase(now);
  }
  return Reply::value(written);
}

}  // namespace

void website_save_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    const std::optional<std::string> expected_vault = args.opt_text("expectedVault");
    const std::optional<std::vector<std::string>> unchanged = args.opt_texts("unchanged");
    // Both conditions are needed for a merge. A page that decoded whole takes the ordinary save
    // below even when `unchanged` was sent.
    if (unchanged && args.decoded_as<PagePart>("page")) {
      return with_store(context, expected_vault ? &*expected_vault : nullptr,
                        [&](const website::WebsiteStore& store) { return save_changes(store, args, *unchanged); });
    }
    // Without `unchanged` the page is whole, or refused as its reader words it.
    if (const auto* part = args.decoded_as<PagePart>("page")) return page_refused(part->refusal);
    // The page is taken out of the arguments and then moved into the store, so the callback can
    // save it only once.
    website::WebsitePage page = args.take_decoded<website::WebsitePage>("page");
    return with_store(context, expected_vault ? &*expected_vault : nullptr, [&](const website::WebsiteStore& store) {
      return reply_of(store.save(std::move(page), args.opt_u64("expectedRevision")), website::write_page);
    });
  });
}

}  // namespace quillo_app
