#pragma once
// The pieces every libcurl exchange of the core shares: the one-time global set-up,
// owners of the easy handle and the header list, and the body sink with its byte cap.
// libcurl is private to the core library, so only core sources include this header.
#include <curl/curl.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo_core::util::curl {

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// A fresh easy handle (libcurl's global set-up runs once, on the first call); null
// when libcurl could not make one.
Easy new_easy();

struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using List = std::unique_ptr<curl_slist, ListDeleter>;

// Appends one line; false when libcurl could not allocate it (the list is unchanged).
bool append(List& list, const std::string& line);

// True when one of the header `lines` ("Name: value") names the header `name` (any case).
bool names_header(const std::vector<std::string>& lines, std::string_view name);

// The caller's header `lines`, and lines that drop libcurl's own "Accept" and "Expect"
// unless the caller names them; false when libcurl could not allocate the list.
bool header_list(const std::vector<std::string>& lines, List& list);

struct BodySink;

// What every exchange sets: `url`, only the `protocols` given ("https" or "http,https"),
// redirects never followed, every status an answer, TLS peer and host verified, no
// signals, the whole exchange and its connection each bounded, the body of at most
// `body_limit` bytes streamed into `sink` under the `headers`. False when libcurl
// refused an option. Everything passed must outlive the transfer.
bool set_basics(CURL* easy, const std::string& url, const char* protocols, long time_limit_ms, long connect_limit_ms,
                const List& headers, std::size_t body_limit, BodySink& sink);

// Sets the request's method and its body (sent as is when present); false when
// libcurl refused an option. The body must outlive the transfer.
bool set_method(CURL* easy, const std::string& method, const std::optional<std::string>& body);

// The response status of the last exchange of `easy`; 0 when no status line arrived,
// which means there was no answer at all.
long response_status(CURL* easy);

// Where a body streams to. At its first chunk `reads` (when set) decides whether the
// body is read at all; a body longer than `limit` bytes ends the transfer while it
// streams. Set CURLOPT_WRITEFUNCTION to `write_body` and CURLOPT_WRITEDATA to the sink.
struct BodySink {
  std::size_t limit = 0;
  std::function<bool()> reads;
  std::string bytes;
  bool over_limit = false;
  bool not_read = false;
  bool decided = false;
};

// libcurl's write callback for a BodySink; never throws (a failure ends the transfer).
extern "C" size_t write_body(char* data, size_t size, size_t count, void* sink);

}  // namespace quillo_core::util::curl
