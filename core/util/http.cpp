#include "core/util/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/util/uri.h"

namespace quillo_core::util {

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
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

struct Sink {
  CURL* easy = nullptr;
  const HttpRequest* request = nullptr;
  std::string body;
  bool over_cap = false;
  bool not_read = false;
  bool checked_status = false;
};

bool reads_status(const HttpRequest& request, long status) {
  return !request.reads_body || request.reads_body(status);
}

// Called by libcurl with each chunk of the body; must not throw. Returning less than
// it was given ends the transfer.
extern "C" size_t collect_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  try {
    if (!sink->checked_status) {
      sink->checked_status = true;
      long status = 0;
      curl_easy_getinfo(sink->easy, CURLINFO_RESPONSE_CODE, &status);
      if (!reads_status(*sink->request, status)) {
        sink->not_read = true;
        return 0;
      }
    }
    if (n > sink->request->body_cap - sink->body.size()) {
      sink->over_cap = true;
      return 0;
    }
    sink->body.append(data, n);
    return n;
  } catch (...) {
    return 0;  // the body counts as broken
  }
}

// Adds one header line; false when libcurl could not allocate it.
bool add_header(HeaderList& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) return false;
  list.release();
  list.reset(next);
  return true;
}

bool names_header(const std::vector<std::string>& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    return std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
      return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
  });
}

bool is_loopback_url(const std::string& url) {
  auto uri = parse_uri(url);
  return uri && uri->host_kind == Uri::HostKind::Ipv4 && uri->host == "127.0.0.1";
}

}  // namespace

HttpResponse http_exchange(const HttpRequest& request) {
  HttpResponse none;
  try {
    init_curl_once();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return none;
    CURL* c = easy.get();

    HeaderList headers;
    for (const std::string& line : request.headers) {
      if (!add_header(headers, line)) return none;
    }
    // Lines that name a header with nothing after the colon drop libcurl's own.
    if (!names_header(request.headers, "accept") && !add_header(headers, "Accept:")) return none;
    if (!names_header(request.headers, "expect") && !add_header(headers, "Expect:")) return none;

    Sink sink;
    sink.easy = c;
    sink.request = &request;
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
              curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.body_cap)) ==
                  CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect_body) == CURLE_OK &&
              curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
    if (ok && request.body) {
      ok = curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size())) ==
               CURLE_OK &&
           curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->c_str()) == CURLE_OK;
    }
    if (ok && request.method != (request.body ? "POST" : "GET")) {
      ok = curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
    }
    if (ok && is_loopback_url(request.url)) ok = curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1") == CURLE_OK;
    if (!ok) return none;

    const CURLcode rc = curl_easy_perform(c);
    HttpResponse answer;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
    if (answer.status == 0) return none;
    if (sink.not_read || !reads_status(request, answer.status)) {
      answer.body_state = HttpResponse::Body::NotRead;
    } else if (rc == CURLE_OK) {
      answer.body = std::move(sink.body);
    } else if (sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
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
