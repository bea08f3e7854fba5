#pragma once
// The one conversion from an error to a command's error text: the error's display
// text exactly, nothing added. Every module's error type carries its display text as
// what(); an operating-system error gives the system's own text.
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "app/bridge/call.h"

namespace quillo_app {

inline std::string err(const std::exception& e) { return e.what(); }
inline std::string err(const std::error_code& code) { return code.message(); }

// Runs a command's work and answers once: the Reply it gives, or the text of the
// error it throws. Anything else thrown is left to the registry.
template <class F>
void answer(const Responder& respond, F&& work) {
  Reply reply;
  try {
    reply = std::forward<F>(work)();
  } catch (const std::exception& e) {
    reply = Reply::error_text(err(e));
  }
  respond(std::move(reply));
}

}  // namespace quillo_app
