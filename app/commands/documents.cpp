// open_vault, read_doc, write_doc and search.
#include "app/bridge/errors.h"
#include "app/commands/vault.h"
#include "app/documents/dto.h"
#include "app/documents/vault_core.h"
#include "app/documents/word_io.h"
#include "core/util/sha256.h"

namespace quillo_app {

using quillo_core::util::with_lock;
using quillo_core::vault::DocId;

void open_vault_command(Args& args, const CommandContext& context, Responder respond) {
  // What the previous vault leaves behind (a large index among it) goes once the page
  // has its answer.
  std::unique_ptr<VaultSession> replaced;
  answer(respond, [&] {
    auto listed = open_vault(args.text("path"), context.services.state, context.services.app, context.agents(),
                             context.services.agent_runtime, &replaced);
    return Reply{Reply::Kind::Value, doc_meta_list_json(listed), {}};
  });
  drop_session(std::move(replaced));
}

void read_doc_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    auto core = core_of(context.state());
    return with_lock(*core, [&](auto& c) {
      return doc_reply(c->vault.read(DocId::make(args.text("id"))));
    });
  });
}

void write_doc_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    DocId id = DocId::make(args.text("id"));
    // Both locks for the whole save, application state first.
    return with_lock(context.state(), [&](auto& state) {
      VaultSession& session = open_session(*state);
      return with_lock(*session.core, [&](auto& c) {
        if (auto expected = args.opt_text("expected_vault")) word_io::check_vault(c->vault.root(), *expected);
        // The watcher must know this content before the file changes, so that it
        // drops the notification of this very write.
        const std::string& raw = args.text("raw");
        std::string hash = quillo_core::util::sha256_hex(raw);
        if (session.watcher) session.watcher->suppress(id, hash);
        // With the hash of the text the page's buffer was based on, a file that
        // changed since (another program saved it, even a moment ago) is never
        // written over: it stays as the other program left it.
        const std::optional<std::string> expected = args.opt_text("expected_hash");
        const bool create_only = args.has("create_only") && args.boolean("create_only");
        quillo_core::vault::Document doc = [&] {
          try {
            if (create_only) {
              if (auto written = c->vault.write_new(id, raw)) return std::move(*written);
              throw std::runtime_error(std::string(kNameTaken) + id.str());
            }
            if (!expected) return c->vault.write(id, raw);
            if (auto written = c->vault.write_if(id, raw, *expected)) return std::move(*written);
            throw std::runtime_error(std::string(kSaveConflict));
          } catch (...) {
            if (session.watcher) session.watcher->withdraw(id, hash);
            throw;
          }
        }();

        c->index.update(doc);
        session.journal.clear(id);
        return doc_reply(doc);
      });
    });
  });
}

void search_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    auto core = core_of(context.state());
    return with_lock(*core, [&](auto& c) {
      return Reply::value(dto_array(c->index.search(args.text("query"), args.u32("limit")), hit_dto));
    });
  });
}

}  // namespace quillo_app
