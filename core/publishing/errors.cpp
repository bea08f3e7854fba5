/*
 * Builds the delivery error records, writes them as JSON and looks up the service's codes. Local
 * errors start from failure with retryable off and no identifiers; a service code gets its text or
 * its standing from constant tables searched by exact match.
 */
#include "core/publishing/errors.h"

#include <algorithm>
#include <iterator>

namespace quillo_core::publishing {

PublishingError failure(std::string_view code, std::string_view message) {
  return PublishingError{std::string(code), std::string(message), false, std::nullopt, std::nullopt};
}

PublishingError failure(ErrorText text) { return failure(text.code, text.message); }

namespace {
// ErrorText has no retryable flag, so it is set on the finished record.
PublishingError retryable(ErrorText text) {
  PublishingError error = failure(text);
  error.retryable = true;
  return error;
}
}  // namespace

PublishingError network_unavailable() { return retryable(kRequestUnconfirmed); }
PublishingError connection_lost() { return retryable(kConnectionLost); }
PublishingError service_unavailable() { return retryable(kServiceUnavailableText); }

void to_json(util::ordered_json& out, const PublishingError& error) {
  auto id = [](const std::optional<std::string>& value) {
    return value ? util::ordered_json(*value) : util::ordered_json(nullptr);
  };
  out = util::ordered_json::object();
  out["code"] = error.code;
  out["message"] = error.message;
  out["retryable"] = error.retryable;
  out["request_id"] = id(error.request_id);
  out["operation_id"] = id(error.operation_id);
}

// TEMPLATE_CHANGED, for example, has no row and gets the general text, although definitive_refusal
// knows it.
std::string_view service_message(std::string_view service_code) {
  auto row = std::find_if(std::begin(kServiceMessages), std::end(kServiceMessages),
                          [&](const ErrorText& text) { return text.code == service_code; });
  return row == std::end(kServiceMessages) ? kDeliveryFailedText : row->message;
}

// Having a message does not make a code a refusal: OPERATION_IN_PROGRESS has one but is not in
// this list.
bool definitive_refusal(std::string_view service_code) {
  return std::find(std::begin(kDefinitiveRefusals), std::end(kDefinitiveRefusals), service_code) !=
         std::end(kDefinitiveRefusals);
}

}  // namespace quillo_core::publishing
