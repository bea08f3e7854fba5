/*
 * Reads and changes two per-document preferences, Brand Loom and the company workflow, stored
 * under the open vault's root. Both reads fetch the root, look up the record and answer with it or
 * null. The sets copy the root first and then work without the vault lock, since they may wait on
 * the service. Their results pass through one wrapper that turns a stored record, an empty result
 * or a company error into the frame's reply.
 */
#include "app/commands/company.h"

#include <filesystem>
#include <optional>
#include <string>

#include "app/bridge/errors.h"
#include "app/documents/vault_core.h"
#include "app/orvane/frame.h"
#include "core/brand_loom/preference.h"
#include "core/company/error.h"
#include "core/connected_workflow/preference.h"

namespace quillo_app {

namespace brand_loom = quillo_core::brand_loom;
namespace connected_workflow = quillo_core::connected_workflow;
using quillo_core::util::Outcome;
using quillo_core::util::with_lock;

namespace {

// The stored record as the reply, or null.
template <class T, class Write>
Reply record_reply(const std::optional<T>& record, Write write) {
  return record ? Reply::value(write(*record)) : Reply::null();
}

// The open vault's root for a set command, copied under the vault lock alone; nothing
// once it answered why there is none ("no vault open").
std::optional<std::filesystem::path> root_for_set(const CommandContext& context, const Responder& respond) {
  // Nothing in the result means the responder has been used, so the caller must return without
  // answering again.
  auto root = context.documents().root();
  if (!root) {
    respond(Reply::error_text(root.error));
    return std::nullopt;
  }
  return *root;
}

// A set's result as the Orvane frame's reply: the record `set` stores, null, or the
// error text.
template <class Set, class Write>
Outcome<ordered_json> framed(Set&& set, Write write) {
  // Both preferences report their errors as BrandLoomError, so one handler serves both sets. Other
  // exceptions pass through to whoever runs the frame.
  try {
    const auto record = set();
    // The null is built as ordered_json so that both branches have one type; an empty record, as
    // after an unbinding, is a success and not an error.
    return Outcome<ordered_json>::ok(record ? write(*record) : ordered_json(nullptr));
  } catch (const quillo_core::company::BrandLoomError& e) {
    return Outcome<ordered_json>::fail(e.what());
  }
}

}  // namespace

void brand_loom_read_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return reply_of(context.documents().root(), [&](const std::filesystem::path& root) {
      return record_reply(brand_loom::read(root, args.text("document_id")), brand_loom::write_preference);
    });
  });
}

void company_workflow_read_command(Args& args, const CommandContext& context, Responder respond) {
  answer(respond, [&] {
    return reply_of(context.documents().root(), [&](const std::filesystem::path& root) {
      return record_reply(connected_workflow::read(root, args.text("document_id")),
                          connected_workflow::write_workflow_preference);
    });
  });
}

void brand_loom_set_command(Args& args, const CommandContext& context, Responder respond) {
  const std::string& document_id = args.text("document_id");
  const auto root = root_for_set(context, respond);
  if (!root) return;
  // Decided before the frame is entered, because the frame is what supplies the client.
  if (!args.boolean("enabled")) {
    // Switching off never needs the service, so it works without a client.
    answer(respond, [&] {
      return record_reply(brand_loom::set(*root, document_id, std::nullopt), brand_loom::write_preference);
    });
    return;
  }
  // The lambda refers to root and document_id in this function, so it must have finished before
  // the function returns.
  orvane_auth::blocking(context, respond, [&](quillo_core::orvane::OrvaneClient& client) {
    // Without a live connection nothing is stored: the connection's error becomes the reply before
    // brand_loom::set is reached.
    auto live = client.connection();
    if (!live) return Outcome<ordered_json>::fail(live.error.text());
    return framed([&] { return brand_loom::set(*root, document_id, *live); }, brand_loom::write_preference);
  });
}

void company_workflow_set_command(Args& args, const CommandContext& context, Responder respond) {
  const std::string& document_id = args.text("document_id");
  // An absent or null site_id stays empty and is passed on as it is; connected_workflow::set takes
  // that as the request to unbind.
  const std::optional<std::string> site_id = args.opt_text("site_id");
  const auto root = root_for_set(context, respond);
  if (!root) return;
  orvane_auth::blocking(context, respond, [&](quillo_core::orvane::OrvaneClient& client) {
    return framed([&] { return connected_workflow::set(*root, document_id, site_id, client); },
                  connected_workflow::write_workflow_preference);
  });
}

}  // namespace quillo_app
