#include "core/images/provider.h"

#include <utility>

#include "core/images/images.h"
#include "core/util/http.h"

namespace quillo_core::images::detail {

ProviderAnswer post_to_provider(const ProviderRequest& request) {
  util::HttpRequest exchange;
  exchange.method = "POST";
  exchange.url = request.url;
  exchange.headers = {"authorization: Bearer " + std::string(request.api_key), "content-type: application/json"};
  exchange.body = request.body;
  exchange.time_limit = request.time_limit;
  exchange.body_cap = kMaxAnswerBytes;
  exchange.https_only = request.https_only;

  util::HttpResponse response = util::http_exchange(exchange);
  // No status means no answer arrived: the request could not be sent or answered.
  if (!response.responded()) throw ImageError(ImageError::Kind::ProviderUnreachable);
  ProviderAnswer answer;
  answer.status = response.status;
  // A body that did not arrive whole (too long, the time limit, a broken connection)
  // counts as empty.
  answer.body = std::move(response.body);
  answer.over_cap = response.body_state == util::HttpResponse::Body::OverCap;
  return answer;
}

}  // namespace quillo_core::images::detail
