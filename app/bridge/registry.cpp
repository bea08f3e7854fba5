/*
 * Turns command specs into the table that calls are dispatched through. Each spec becomes a reader
 * that decodes the arguments and hands back a body to run, or answers the argument error itself
 * and hands back nothing. The body runs the handler and, when it throws, answers by the spec's
 * failure kind.
 */
#include "app/bridge/registry.h"

#include <utility>

#include "core/publishing/errors.h"

namespace quillo_app {

namespace {

// The answer of a body that failed, for the fixed kinds (the command table itself
// describes the others).
Reply failure_reply(const Failure& failure) {
  if (failure.kind == Failure::Kind::Text) return Reply::error_text(failure.text);
  // The delivery error object, written by its own JSON form (one key order).
  namespace publishing = quillo_core::publishing;
  return Reply::error(ordered_json(publishing::failure(publishing::code::kInterrupted, failure.text)));
}

}  // namespace

std::size_t CommandSpec::args_limit() const {
  if (max_args != 0) return max_args;
  return mode == Mode::Async ? 0 : kMaxArgsBytes;
}

CommandTable make_command_table(std::vector<CommandSpec> specs, Services services) {
  CommandTable table;
  table.limit_name_length(kMinCommandName, kMaxCommandName);
  for (auto& s : specs) {
    // Shared because the reader and the body it returns both still use the spec after this loop
    // has ended.
    auto spec = std::make_shared<const CommandSpec>(std::move(s));
    auto read = [spec, services](const Call& call, const Responder& respond) -> std::function<void()> {
      auto args = std::make_shared<Args>();
      if (auto parsed = read_args(call, spec->args, *args, spec->args_limit()); !parsed) {
        respond(Reply::error_text(parsed.error));
        return nullptr;
      }
      return [spec, services, args, respond] {
        CommandContext context{std::string(spec->name), services};
        try {
          spec->handler(*args, context, respond);
        } catch (...) {
          // Rethrown unanswered, since the table words this kind of failure; the fixed kinds are
          // answered here.
          if (spec->failure.kind == Failure::Kind::Described) throw;
          respond(failure_reply(spec->failure));
        }
      };
    };
    Command command{std::string(spec->name), spec->mode, [read](const Call& call, Responder respond) {
                      if (auto body = read(call, respond)) body();
                    }};
    // These two modes also expose the reader alone, so decoding and running can be separate steps.
    if (spec->mode == Mode::Sync || spec->mode == Mode::Main) command.read = read;
    table.add(std::move(command));
  }
  return table;
}

}  // namespace quillo_app
