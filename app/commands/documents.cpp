// open_vault, read_doc, write_doc and search: the document service's calls.
#include "app/bridge/errors.h"
#include "app/commands/vault.h"
#include "app/documents/dto.h"
#include "app/documents/vault_core.h"
#include "app/documents/word_io.h"

namespace quillo_app {

using quillo_core::documents::DocumentService;
using quillo_core::vault::DocId;

void open_vault_command(Args& args, const CommandContext& context, Responder respond) {
  // What the previous vault leaves behind (a large index among it) goes once the page
  // has its answer.
  quillo_core::documents::PinnedVault replaced;
  // The old vault is handed out through `replaced`, declared outside this lambda so that it
  // outlives the answer.
  answer(respond, [&] {
    auto listed = open_vault(args.text("path"), context.services, &replaced);
    if (!listed) return Reply::error_text(listed.error);
    return Reply{Reply::Kind::Value, doc_meta_list_json(*listed), {}};
  });
  // Must stay after answer(): retiring first would make the page wait for the old vault's release.
  DocumentService::retire(std::move(replaced));
}

void read_doc_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] { return reply_of(context.documents().read(args.text("id")), doc_reply); });
}

void write_doc_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    // The id is made before the options are filled and before save is called, so nothing is
    // written ahead of that step.
    DocId id = DocId::make(args.text("id"));
    quillo_core::documents::SaveOptions options;
    options.expected_hash = args.opt_text("expected_hash");
    options.expected_vault = args.opt_text("expected_vault");
    options.vault_changed = word_io::kVaultChanged;
    // has() comes first because the argument is optional; a missing flag means an ordinary save.
    options.create_only = args.has("create_only") && args.boolean("create_only");
    auto saved = context.documents().save(id, args.text("raw"), options);
    // save() returns a result within a result. The outer one fails with a plain text, the inner
    // one with an error object that has to be turned into text, and only past both checks does
    // **saved reach the document.
    if (!saved) return Reply::error_text(saved.error);
    if (!*saved) return Reply::error_text(saved->error.text());
    return doc_reply(**saved);
  });
}

void search_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return reply_of(context.documents().search(args.text("query"), args.u32("limit")),
                    [](const auto& hits) { return dto_array(hits, hit_dto); });
  });
}

}  // namespace quillo_app
