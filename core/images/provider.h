#pragma once
// The one HTTP exchange with the image provider (libcurl), used by generate_image.
#include <chrono>
#include <string>
#include <string_view>

namespace quillo_core::images::detail {

struct ProviderRequest {
  std::string url;
  std::chrono::milliseconds time_limit{0};  // the whole exchange
  bool https_only = true;                   // false only for a test endpoint on 127.0.0.1
  std::string_view api_key;
  std::string body;  // compact JSON
};

struct ProviderAnswer {
  long status = 0;
  std::string body;       // empty when reading the body failed
  bool over_cap = false;  // the body was longer than kMaxAnswerBytes
};

// POSTs the request once: TLS verified, no redirects followed, every status handed
// back as an answer, the body capped. Throws ImageError ProviderUnreachable when no
// answer arrived (name resolution, connection, TLS, time limit before the status).
ProviderAnswer post_to_provider(const ProviderRequest& request);

}  // namespace quillo_core::images::detail
