#pragma once
// The document vault's commands: opening the vault, documents, search, state values,
// the unsaved-buffer journal and edit proposals. All run on the main thread.
#include <string_view>

#include "app/bridge/registry.h"

namespace quillo_app {

// write_doc's answer when `expected_hash` differs from the file on disk: another
// program changed the document since the page read it, and nothing was written. The
// page matches on this text.
inline constexpr std::string_view kSaveConflict =
    "The document was changed outside Quillo since it was opened. Nothing was saved.";

// The start of write_doc's answer when `create_only` finds a file at the id, listed
// or not; nothing was written. The id follows. The page matches on it to try the
// next free name.
inline constexpr std::string_view kNameTaken = "document already exists: ";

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
