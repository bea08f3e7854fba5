/*
 * Runs one libcurl transfer and sorts its outcome into an HttpResponse. Setup failures and
 * exceptions leave through `none`, whose status stays 0. Once a status has arrived the answer is
 * returned even if the transfer failed later, and the body state tells how far the body got.
 */
#include "core/util/http.h"

#include "core/util/curl_kit.h"
#include "core/util/uri.h"

namespace quillo_core::util {

namespace {

bool reads_status(const HttpRequest& request, long status) {
  return !request.reads_body || request.reads_body(status);
}

// Matches the literal address only; a URL naming localhost keeps the usual proxy rules.
bool is_loopback_url(const std::string& url) {
  auto uri = parse_uri(url);
  return uri && uri->host_kind == Uri::HostKind::Ipv4 && uri->host == "127.0.0.1";
}

}  // namespace

HttpResponse http_exchange(const HttpRequest& request) {
  HttpResponse none;
  try {
    char error_text[CURL_ERROR_SIZE] = {};  // outlives the handle, which may write it until its end
    curl::Easy easy = curl::new_easy();
    if (!easy) return none;
    CURL* c = easy.get();

    curl::List headers;
    if (!curl::header_list(request.headers, headers)) return none;

    curl::BodySink sink;
    sink.limit = request.body_cap;
    // Asked through the handle because the status is not known until the response starts.
    sink.reads = [&] { return reads_status(request, curl::response_status(c)); };
    const long limit_ms = static_cast<long>(request.time_limit.count());
    bool ok = curl::set_basics(c, request.url, request.https_only ? "https" : "http,https", limit_ms, limit_ms, headers,
                               request.body_cap, sink);
    ok = ok && curl::set_method(c, request.method, request.body);
    if (ok && is_loopback_url(request.url)) ok = curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1") == CURLE_OK;
    if (!ok) return none;

    if (curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text) != CURLE_OK) return none;
    const CURLcode rc = curl_easy_perform(c);
    HttpResponse answer;
    answer.status = curl::response_status(c);
    // The status is tested before rc: a timeout after a 200 line is still a 200, with a Broken
    // body.
    if (answer.status == 0) {
      // The buffer holds the more specific text; when libcurl left it empty, the general text for
      // rc stands in.
      none.failure = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
      return none;
    }
    // Comes before the rc tests, so a status the caller does not read gives NotRead however the
    // transfer ended.
    if (sink.not_read || !reads_status(request, answer.status)) {
      answer.body_state = HttpResponse::Body::NotRead;
    } else if (rc == CURLE_OK) {
      // Bytes are handed over only here, so a partial body never reaches the caller.
      answer.body = std::move(sink.bytes);
    } else if (sink.over_limit || rc == CURLE_FILESIZE_EXCEEDED) {
      // A declared length over the cap ends the transfer before any of it is read.
      answer.body_state = HttpResponse::Body::OverCap;
    } else {
      answer.body_state = HttpResponse::Body::Broken;
    }
    return answer;
  } catch (...) {
    return none;
  }
}

}  // namespace quillo_core::util
