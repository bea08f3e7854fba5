// state_read, state_write, journal_doc and recover_journal: the state store and the
// journal of the open vault, used under the application-state lock for the whole
// file operation. Neither touches the vault core or the index.
#include "app/bridge/errors.h"
#include "app/commands/vault.h"
#include "app/documents/dto.h"
#include "app/documents/vault_core.h"

namespace quillo_app {

using quillo_core::util::with_lock;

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
      auto& journal = open_session(*state).journal;
      journal.record(quillo_core::vault::DocId::make(args.text("id")), args.text("buffer"));
      return Reply::null();
    });
  });
}

void recover_journal_command(Args&, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return with_lock(context.state(), [&](auto& state) {
      return Reply::value(dto_array(open_session(*state).journal.recover(), recovered_dto));
    });
  });
}

}  // namespace quillo_app
