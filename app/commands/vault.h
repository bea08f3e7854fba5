#pragma once
// The document vault's commands: opening the vault, documents, search, state values,
// the unsaved-buffer journal and edit proposals, each a call of the document service.
// All run on the main thread, but for write_doc and journal_doc, which run on the pool in
// the order of the calls (a long text is written without holding the window).
#include <string_view>

#include "app/bridge/registry.h"
#include "core/documents/document_service.h"

namespace quillo_app {

// write_doc's answers when `expected_hash` differs from the file on disk and when
// `create_only` finds a file at the id.
using quillo_core::documents::kNameTaken;
using quillo_core::documents::kSaveConflict;

// documents.cpp
void open_vault_command(Args& args, const CommandContext& context, Responder respond);
void read_doc_command(Args& args, const CommandContext& context, Responder respond);
void write_doc_command(Args& args, const CommandContext& context, Responder respond);
void search_command(Args& args, const CommandContext& context, Responder respond);

// state.cpp: the state store and the journal of the open vault
void state_read_command(Args& args, const CommandContext& context, Responder respond);
void state_write_command(Args& args, const CommandContext& context, Responder respond);
void journal_doc_command(Args& args, const CommandContext& context, Responder respond);
void recover_journal_command(Args& args, const CommandContext& context, Responder respond);

// proposals.cpp
void list_proposals_command(Args& args, const CommandContext& context, Responder respond);
void apply_proposal_command(Args& args, const CommandContext& context, Responder respond);
void reject_proposal_command(Args& args, const CommandContext& context, Responder respond);

}  // namespace quillo_app
