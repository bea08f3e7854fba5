#pragma once
// The one conversion from an error to a command's error text: the error's display
// text exactly, nothing added. Every module's error type carries its display text as
// what(); an operating-system error gives the system's own text.
#include <exception>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "app/bridge/call.h"
#include "core/util/outcome.h"

namespace quillo_app {

inline std::string err(const std::exception& e) { return e.what(); }
inline std::string err(const std::error_code& code) { return code.message(); }

// The reply of an Outcome: its value written by `write` (into a Reply, or into what
// Reply::value takes), or its error's text; Outcome<void> answers null.
template <class T, class E, class W>
Reply reply_of(const quillo_core::util::Outcome<T, E>& outcome, W&& write) {
  if (!outcome) return Reply::error_text(outcome.error);
  if constexpr (std::is_same_v<std::invoke_result_t<W&&, const T&>, Reply>) {
    return std::forward<W>(write)(*outcome);
  } else {
    return Reply::value(std::forward<W>(write)(*outcome));
  }
}
template <class E>
Reply reply_of(const quillo_core::util::Outcome<void, E>& outcome) {
  return outcome ? Reply::null() : Reply::error_text(outcome.error);
}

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
