#include "core/images/provider.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <new>

#include "core/images/images.h"

namespace quillo_core::images::detail {

namespace {

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

struct Sink {
  std::string body;
  bool over_cap = false;
  bool failed = false;
};

// Called by libcurl with each piece of the body; must not throw. Returning less than
// it was given ends the transfer.
extern "C" size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  size_t n = size * count;
  if (sink->body.size() + n > kMaxAnswerBytes) {
    sink->over_cap = true;
    return 0;
  }
  try {
    sink->body.append(data, n);
  } catch (...) {
    sink->failed = true;
    return 0;
  }
  return n;
}

// Adds one header line; false when libcurl could not allocate it.
bool add_header(std::unique_ptr<curl_slist, ListDeleter>& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) return false;
  list.release();
  list.reset(next);
  return true;
}

}  // namespace

ProviderAnswer post_to_provider(const ProviderRequest& request) {
  const ImageError unreachable(ImageError::Kind::ProviderUnreachable);
  init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw unreachable;
  CURL* c = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  // "Expect:" keeps libcurl from waiting for a 100 answer before sending a long prompt.
  if (!add_header(headers, "authorization: Bearer " + std::string(request.api_key)) ||
      !add_header(headers, "content-type: application/json") || !add_header(headers, "Expect:")) {
    throw unreachable;
  }

  Sink sink;
  const long limit_ms = static_cast<long>(request.time_limit.count());
  bool ok = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.https_only ? "https" : "http,https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FAILONERROR, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, limit_ms) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, limit_ms) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes)) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())) ==
                CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
  // A test endpoint on 127.0.0.1 never goes through a proxy from the environment.
  if (ok && !request.https_only) ok = curl_easy_setopt(c, CURLOPT_NOPROXY, "*") == CURLE_OK;
  if (!ok) throw unreachable;

  CURLcode rc = curl_easy_perform(c);
  ProviderAnswer answer;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  // No status means no answer arrived: the request could not be sent or answered.
  if (answer.status == 0) throw unreachable;
  if (rc == CURLE_OK) {
    answer.body = std::move(sink.body);
  } else {
    // The status came but the body did not arrive whole (too long, the time limit,
    // a broken connection): the body counts as empty. A declared length over the
    // cap ends the transfer before any of it is read.
    answer.over_cap = sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED;
  }
  return answer;
}

}  // namespace quillo_core::images::detail
