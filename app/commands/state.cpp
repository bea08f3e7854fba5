// state_read, state_write, journal_doc and recover_journal: the state store and the
// journal of the open vault, used under the application-state lock for the whole
// file operation. The journal commands also take the vault-core lock, only to hash
// the document's file; none of them touches the index.
#include "app/bridge/errors.h"
#include "app/commands/vault.h"
#include "app/documents/dto.h"
#include "app/documents/vault_core.h"

namespace quillo_app {

using quillo_core::util::with_lock;
using quillo_core::vault::DocId;

namespace {

// The content hash of the document's file as it is now, "" when there is none, or
// nothing when it cannot be read (a file too large, not regular, unreadable).
std::optional<std::string> disk_hash(const VaultSession& session, const DocId& id) {
  return with_lock(*session.core, [&](auto& c) -> std::optional<std::string> {
    try {
      return c->vault.disk_hash(id).value_or("");
    } catch (const std::exception&) {
      return std::nullopt;
    }
  });
}

}  // namespace

void state_read_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return with_lock(context.state(), [&](auto& state) {
      auto value = open_session(*state).state_store.read(args.text("key"));
      return value ? Reply::value(json(*value)) : Reply::null();
    });
  });
}

void state_write_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return with_lock(context.state(), [&](auto& state) {
      open_session(*state).state_store.write(args.text("key"), args.text("value"));
      return Reply::null();
    });
  });
}

void journal_doc_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return with_lock(context.state(), [&](auto& state) {
      VaultSession& session = open_session(*state);
      DocId id = DocId::make(args.text("id"));
      // The entry notes what the file held when it was written, so that a save after
      // it (one that did not clear it) is known at recovery.
      session.journal.record(id, args.text("buffer"), disk_hash(session, id));
      return Reply::null();
    });
  });
}

void recover_journal_command(Args&, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return with_lock(context.state(), [&](auto& state) {
      VaultSession& session = open_session(*state);
      auto entries = session.journal.recover();
      // An entry the file has caught up with is not offered (it stays until a save
      // clears it or a new record replaces it); one whose file cannot be read is.
      std::erase_if(entries, [&](const quillo_core::journal::Entry& entry) {
        std::optional<std::string> now = disk_hash(session, entry.doc_id);
        return now && !quillo_core::journal::holds_unsaved(entry, *now);
      });
      return Reply::value(dto_array(entries, recovered_dto));
    });
  });
}

}  // namespace quillo_app
