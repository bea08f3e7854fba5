/*
 * Prepares libcurl easy handles and collects their answers. A caller takes a handle from new_easy,
 * builds its headers with header_list, and passes both to set_basics, which ties the transfer to a
 * BodySink. During the transfer write_body fills that sink, and its flags tell why a body was cut
 * short.
 */
#include "core/util/curl_kit.h"

#include <algorithm>
#include <mutex>

#include "core/util/ascii.h"

namespace quillo_core::util::curl {

Easy new_easy() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return Easy(curl_easy_init());
}

bool append(List& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  // On failure the old list is still owned by `list`, so nothing leaks.
  if (!next) return false;
  (void)list.release();  // `next` is the same list, grown by one line
  list.reset(next);
  return true;
}

bool names_header(const std::vector<std::string>& lines, std::string_view name) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    // The colon must follow the name directly: for "accept", "Accept: text/html" has it at index
    // 6, but "Accept-Language: en" has "-" there and does not match.
    if (line.size() <= name.size() || line[name.size()] != ':') return false;
    return equals_ascii_ignoring_case(std::string_view(line).substr(0, name.size()), name);
  });
}

bool header_list(const std::vector<std::string>& lines, List& list) {
  for (const std::string& line : lines) {
    if (!append(list, line)) return false;
  }
  // A line naming a header with nothing after the colon drops libcurl's own.
  if (!names_header(lines, "accept") && !append(list, "Accept:")) return false;
  if (!names_header(lines, "expect") && !append(list, "Expect:")) return false;
  return true;
}

// libcurl keeps the header list and the sink as pointers, not copies. Its own size limit can
// refuse a body whose length is announced; write_body's count also stops one whose length is not.
bool set_basics(CURL* c, const std::string& url, const char* protocols, long time_limit_ms, long connect_limit_ms,
                const List& headers, std::size_t body_limit, BodySink& sink) {
  return curl_easy_setopt(c, CURLOPT_URL, url.c_str()) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_FAILONERROR, 0L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, time_limit_ms) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, connect_limit_ms) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(body_limit)) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, write_body) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink) == CURLE_OK;
}

bool set_method(CURL* easy, const std::string& method, const std::optional<std::string>& body) {
  if (body && (curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size())) != CURLE_OK ||
               curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body->c_str()) != CURLE_OK)) {
    return false;
  }
  // Setting POSTFIELDS already makes the request a POST, and a fresh handle does GET. Other cases,
  // a POST without a body among them, need the method named.
  if (method == (body ? "POST" : "GET")) return true;
  return curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()) == CURLE_OK;
}

long response_status(CURL* easy) {
  long status = 0;
  if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
  return status;
}

extern "C" size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t n = size * count;
  try {
    if (!sink->decided) {
      sink->decided = true;
      if (sink->reads && !sink->reads()) {
        sink->not_read = true;
        return 0;
      }
    }
    // The room left is compared, not a sum, so nothing can overflow: with limit 10 and 8 bytes
    // held, a chunk of 3 exceeds the 2 left. Returning 0 for it makes libcurl abort the transfer.
    if (sink->bytes.size() > sink->limit || n > sink->limit - sink->bytes.size()) {
      sink->over_limit = true;
      return 0;
    }
    sink->bytes.append(data, n);
    return n;
  } catch (...) {
    return 0;  // the body counts as broken
  }
}

}  // namespace quillo_core::util::curl
