// list_proposals, apply_proposal and reject_proposal: the proposal store of the open
// vault core, under the vault-core lock; apply_proposal, which saves the document,
// also clears its journal entry under the application-state lock taken first.
#include <algorithm>

#include "app/bridge/errors.h"
#include "app/commands/vault.h"
#include "app/documents/dto.h"
#include "app/documents/vault_core.h"

namespace quillo_app {

using quillo_core::util::with_lock;

void list_proposals_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    auto id = quillo_core::vault::DocId::make(args.text("doc_id"));
    auto core = core_of(context.state());
    auto pending = with_lock(*core, [&](auto& c) { return c->proposals.pending_for(id); });
    std::sort(pending.begin(), pending.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return Reply::value(dto_array(pending, proposal_dto));
  });
}

void apply_proposal_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return with_lock(context.state(), [&](auto& state) {
      VaultSession& session = open_session(*state);
      return with_lock(*session.core, [&](auto& c) {
        // No watcher suppression: the page learns of the edit through vault:changed
        // like of any change it did not save itself. Like any save, the write leaves
        // no journal entry behind holding the text from before it.
        auto doc = c->proposals.apply(args.u64("id"), c->vault);
        c->index.update(doc);
        session.journal.clear(doc.id);
        return doc_reply(doc);
      });
    });
  });
}

void reject_proposal_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    auto core = core_of(context.state());
    with_lock(*core, [&](auto& c) { c->proposals.reject(args.u64("id")); });
    return Reply::null();
  });
}

}  // namespace quillo_app
