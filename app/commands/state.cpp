// state_read, state_write, journal_doc and recover_journal: the state store and the
// journal of the open vault, through the document service (under the vault lock);
// none of them touches the index.
#include "app/bridge/errors.h"
#include "app/commands/vault.h"
#include "app/documents/dto.h"
#include "core/documents/document_service.h"

namespace quillo_app {


void state_read_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return reply_of(context.documents().read_value(args.text("key")), [](const std::optional<std::string>& value) {
      return value ? Reply::value(json(*value)) : Reply::null();
    });
  });
}

void state_write_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    const std::string& key = args.text("key");
    return reply_of(context.documents().write_value(key, args.text("value")));
  });
}

void journal_doc_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    std::optional<std::string_view> buffer;
    if (args.has("buffer")) buffer = args.text("buffer");
    return reply_of(context.documents().journal(args.text("id"), buffer, args.opt_text("base")));
  });
}

void recover_journal_command(Args&, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return reply_of(context.documents().recover_journal(),
                    [](const auto& entries) { return dto_array(entries, recovered_dto); });
  });
}

}  // namespace quillo_app
