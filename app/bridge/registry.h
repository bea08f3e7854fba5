#pragma once
// The command registry: the 83 commands the page may call, each with where it runs,
// its declared arguments, the error it answers when its work fails without a result,
// and its body. The rows themselves are app/commands/command_specs.cpp; a command family
// puts its bodies in app/commands/<family>.cpp and names them in its rows there. This
// header depends on no feature: the services a body reaches are in services.h.
//
// A body receives the decoded arguments, the context (the agent runtime, the open
// vault's document service, the Orvane state, the running application, the agent-process seam) and the answer
// channel. It answers exactly once: respond(Reply::value(...)), Reply::null(),
// Reply::binary(...), Reply::error_text("...") or, for the delivery commands,
// Reply::error(error_object). A body that throws is answered with the command's
// failure error; a body that returns without answering and drops the channel is
// answered "Command {name} ended without an answer".
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/args.h"
#include "app/bridge/call.h"
#include "app/bridge/dispatch.h"
#include "app/bridge/services.h"

namespace quillo_app {

using Handler = std::function<void(Args& args, const CommandContext& context, Responder respond)>;

// The error a command answers when its body fails without a result (it threw).
struct Failure {
  enum class Kind {
    Described,  // "Command {name} failed: {what}"
    Text,       // a fixed text
    Delivery,   // the delivery error object with code INTERRUPTED and a fixed message
  };
  Kind kind = Kind::Described;
  std::string_view text;

  static constexpr Failure described() { return {}; }
  static constexpr Failure fixed(std::string_view t) { return {Kind::Text, t}; }
  static constexpr Failure delivery(std::string_view message) { return {Kind::Delivery, message}; }
};

struct CommandSpec {
  std::string_view name;
  Mode mode;
  std::vector<ArgSpec> args;
  Handler handler;
  Failure failure = Failure::described();
  // The longest argument text the command reads, in bytes: 0 for the default, which
  // is kMaxArgsBytes in the order of the main thread (Sync, Main and Ordered) and no
  // limit on the pool, where parsing holds no window.
  std::size_t max_args = 0;

  // The limit max_args amounts to (0: none).
  std::size_t args_limit() const;
};

// Command names are between these lengths; any other name is refused at once.
inline constexpr std::size_t kMinCommandName = 6;
inline constexpr std::size_t kMaxCommandName = 28;

// The table the shell dispatches through: each command reads its arguments (the
// "invalid args" texts), runs its body with `services` and answers once.
CommandTable make_command_table(std::vector<CommandSpec> specs, Services services);

}  // namespace quillo_app
