/*
 * Binds the Word commands and the document chooser to word_io and choose_document. The two
 * commands that store into the vault produce their reply inside answer, before they return. The
 * dialog commands instead hand their responder on, because the user's choice comes later.
 */
#include "app/commands/word.h"

#include <utility>

#include "app/bridge/errors.h"
#include "app/documents/document_chooser.h"
#include "app/documents/word_io.h"
#include "core/documents/document_service.h"
#include "core/util/env.h"
#include "core/util/guarded.h"

namespace quillo_app {

void import_word_asset_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    // C++ leaves open which of these arguments is read first, so nothing may rely on that order.
    return Reply::value(word_io::import_word_asset(context.documents(), args.take_bytes("bytes"), args.text("mime"),
                                                   args.opt_text("expected_vault")));
  });
}

void preserve_word_original_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return Reply::value(word_io::preserve_word_original(context.documents(), args.text("name"), args.take_bytes("bytes"),
                                                        args.opt_text("expected_vault")));
  });
}

void pick_word_command(Args&, const CommandContext& context, Responder respond) {
  word_io::pick_word(context.dialogs(), std::move(respond));
}

void save_word_command(Args& args, const CommandContext& context, Responder respond) {
  // Name and bytes are taken out of the call now, before the dialog is shown, since args is only
  // borrowed from the caller.
  word_io::save_word(context.dialogs(), args.text("name"), args.take_bytes("bytes"), std::move(respond));
}

// The New and Open dialogs start in the open vault's folder, or the home folder when no
// vault is open.
void choose_document_command(Args& args, const CommandContext& context, Responder respond) {
  // Stays empty when there is neither an open vault nor a home folder.
  std::filesystem::path folder;
  if (auto open = context.documents().folder()) {
    folder = std::move(open->root);
  } else if (auto home = quillo_core::util::home_folder(quillo_core::util::EnvVars::current())) {
    folder = *home;
  }
  choose_document(context.dialogs(), args.boolean("create"), std::move(folder), std::move(respond));
}

}  // namespace quillo_app
