// list_proposals, apply_proposal and reject_proposal: the proposal store of the open
// vault, through the document service; apply_proposal saves the document, updates its
// index entry and clears its journal entry there.
#include <algorithm>

#include "app/bridge/errors.h"
#include "app/commands/vault.h"
#include "app/documents/dto.h"
#include "core/documents/document_service.h"

namespace quillo_app {

void list_proposals_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    auto id = quillo_core::vault::DocId::make(args.text("doc_id"));
    auto pending = context.documents().pending_proposals(id);
    if (!pending) return Reply::error_text(pending.error);
    std::sort(pending->begin(), pending->end(), [](const auto& a, const auto& b) { return a.id < b.id; });
    return Reply::value(dto_array(*pending, proposal_dto));
  });
}

void apply_proposal_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] { return reply_of(context.documents().apply_proposal(args.u64("id")), doc_reply); });
}

void reject_proposal_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return reply_of(context.documents().reject_proposal(args.u64("id")));
  });
}

}  // namespace quillo_app
