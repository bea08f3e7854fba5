#pragma once
// What passes between the page and the back end: one call in, exactly one reply
// out, and events from any thread. The desktop shell (app/platform) carries these
// over the web view's script bridge; tests drive them headless.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/json.h"

namespace quillo_app {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// One reply: a JSON value, a binary body, or an error value (a text, or an object
// passed to the page unchanged).
struct Reply {
  enum class Kind { Value, Binary, Error };
  Kind kind = Kind::Value;
  std::string json_text = "null";      // Value and Error: the serialised JSON value
  std::vector<unsigned char> bytes;    // Binary

  template <class J>
  static Reply value(const J& v) {
    return Reply{Kind::Value, quillo_core::util::dump(v), {}};
  }
  static Reply null() { return Reply{}; }
  static Reply binary(std::vector<unsigned char> b) { return Reply{Kind::Binary, "null", std::move(b)}; }
  template <class J>
  static Reply error(const J& v) {
    return Reply{Kind::Error, quillo_core::util::dump(v), {}};
  }
  static Reply error_text(std::string_view message) { return error(json(std::string(message))); }

  bool ok() const { return kind != Kind::Error; }

  // The envelope the page's bridge unwraps: {"ok":true,"v":…}, {"ok":true,"b":"<base64>"}
  // or {"ok":false,"e":…}. Made anew by each call, unless the reply is sealed. A long
  // text of a value may be sent once for two members ("s", see call.cpp).
  std::string envelope() const;
  // The same, for a call whose argument text was `args`: a long text of the value that
  // is also, character for character, a text member of the arguments is not sent back;
  // its place holds 0 and "r" lists [member, argument] pairs, which the page's bridge
  // fills from the arguments it sent (so a 100 MB save is not answered with 100 MB).
  std::string envelope_for(std::string_view args) const;

  // Makes the envelope now (for a call whose argument text was `args`), on the thread
  // that answers, and lets go of the value it was made of, so that a long answer reaches
  // the main thread ready: the envelope() called there hands it over without building or
  // copying it. Since a call is answered once, a sealed reply's envelope is handed over
  // once: a second envelope() gives an empty text.
  void seal(std::string_view args = {});

  // The envelope made by seal(), until envelope() hands it over.
  mutable std::optional<std::string> sealed = std::nullopt;
};

// One call from the page.
struct Call {
  std::string name;
  std::string args = "{}";      // the JSON text of the argument object
  bool bytes_payload = false;   // the page sent raw bytes instead of an argument object
};

// The one-shot answer channel of a call. Copies share the channel; the first reply
// wins and later ones are dropped. If every copy is dropped without a reply, the call
// is answered with an error, so a call is always answered exactly once.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;
  Responder() = default;
  Responder(std::string command, Sink sink);

  void operator()(Reply reply) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Where a command's body runs.
enum class Mode {
  Sync,   // on the main thread, inside the call; answers before returning
  Async,  // on the worker pool
  Main,   // starts on the main thread and answers later (native dialogs)
  // On the worker pool, in the order of the main-thread calls: a call made after it
  // waits until it has answered, as it would behind a sync command, while the window
  // goes on. The body answers before it returns.
  Ordered,
};

struct Command {
  std::string name;
  Mode mode = Mode::Sync;
  std::function<void(const Call&, Responder)> run;
  // The same work in two steps, for a command on the main thread whose arguments may
  // be long: read reads the call's arguments (on any thread) and gives the step that
  // runs the body with them, or nothing when it has answered already (arguments
  // refused). Without it the command is always run whole.
  std::function<std::function<void()>(const Call&, const Responder&)> read = nullptr;
};

// Events to the page: emit() may be called from any thread and never blocks on the
// page; events reach the page in the order they were emitted.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, std::string payload_json) = 0;

  template <class J>
  void emit_value(std::string_view name, const J& payload) {
    emit(name, quillo_core::util::dump(payload));
  }
};

}  // namespace quillo_app
