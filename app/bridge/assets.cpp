/*
 * Looks up front-end files in a sorted in-memory table, unpacks them and names their content type.
 * A request path goes through resolve, which cleans it with percent_decode and tries several
 * spellings through find. The entry it yields can then be given to unpack for the bytes, and those
 * bytes with a path to content_type. The functions keep no state between calls, but find depends
 * on the table being sorted by path in byte order.
 */
#include "app/bridge/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>

namespace quillo_app::assets {

const Entry* find(const Table& table, std::string_view path) {
  const Entry* begin = table.entries;
  const Entry* end = table.entries + table.count;
  const Entry* it = std::lower_bound(begin, end, path, [](const Entry& e, std::string_view p) {
    return std::string_view(e.path) < p;
  });
  // lower_bound gives the first entry not less than the path, which may be a different, later one,
  // so equality still has to be checked.
  if (it != end && std::string_view(it->path) == path) return it;
  return nullptr;
}

std::string percent_decode(std::string_view path) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // Both digits must lie inside the path, so a cut-off "%4" at the end is copied literally.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex(path[i + 1]);
      int lo = hex(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // For example "%2f" gives 2 * 16 + 15 = 47, a slash. Decoded characters are not scanned
        // again, so "%2541" becomes "%41", not "A".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(path[i]);
  }
  return out;
}

const Entry* resolve(const Table& table, std::string_view request_path) {
  std::string_view raw = request_path;
  // This runs before decoding, so a trailing "%2F" is not dropped. A bare "/" becomes empty here
  // and then the index page.
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode(raw);
  if (path.empty()) path = "/index.html";
  if (path.front() != '/') path.insert(path.begin(), '/');
  if (const Entry* e = find(table, path)) return e;
  if (const Entry* e = find(table, path + ".html")) return e;
  if (const Entry* e = find(table, path + "/index.html")) return e;
  return find(table, "/index.html");
}

std::optional<std::string> unpack(const Entry& entry) {
  std::string out(entry.unpacked, '\0');
  size_t size = entry.unpacked;
  if (entry.unpacked == 0) {
    // An empty file still has a (tiny) stream; check that it decodes to nothing.
    uint8_t probe = 0;
    // On input size is the room in the output buffer, on return the bytes written. With no room, a
    // stream that holds data cannot succeed.
    size = 0;
    BrotliDecoderResult r = BrotliDecoderDecompress(entry.stored, entry.data, &size, &probe);
    if (r != BROTLI_DECODER_RESULT_SUCCESS || size != 0) return std::nullopt;
    return std::string();
  }
  BrotliDecoderResult r = BrotliDecoderDecompress(entry.stored, entry.data, &size,
                                                  reinterpret_cast<uint8_t*>(out.data()));
  // A stream that decodes cleanly but to fewer bytes than the entry declares is refused too;
  // otherwise the result would end in leftover zero bytes.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || size != entry.unpacked) return std::nullopt;
  return out;
}

std::string content_type(std::string_view path, std::string_view bytes) {
  struct Type {
    const char* ext;
    const char* mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},   {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},     {".json", "application/json"},
      {".map", "application/json"},            {".svg", "image/svg+xml"},
      {".png", "image/png"},                   {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},                 {".gif", "image/gif"},
      {".webp", "image/webp"},                 {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},                    {".otf", "font/otf"},
      {".woff", "font/woff"},                  {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},           {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
  };
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // A dot that opens the name, as in ".html", does not count as starting an extension.
  if (dot != std::string_view::npos && dot > 0) {
    std::string ext(name.substr(dot));
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& t : kTypes) {
      if (ext == t.ext) return t.mime;
    }
  }
  // The extension tells nothing: look at the content.
  std::string_view head = bytes.substr(0, 512);
  size_t i = 0;
  while (i < head.size() && (head[i] == ' ' || head[i] == '\n' || head[i] == '\r' || head[i] == '\t')) ++i;
  auto starts_ci = [&](std::string_view prefix) {
    if (head.size() - i < prefix.size()) return false;
    for (size_t k = 0; k < prefix.size(); ++k) {
      // Only the content is lowered, so the prefixes passed in must be lower case.
      if (std::tolower(static_cast<unsigned char>(head[i + k])) != prefix[k]) return false;
    }
    return true;
  };
  if (starts_ci("<!doctype html") || starts_ci("<html")) return "text/html; charset=utf-8";
  if (head.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  bool text = true;
  for (unsigned char c : head) {
    // Tab through carriage return (0x09 to 0x0d) pass as text, and so do bytes from 0x80 up, which
    // keeps UTF-8 text from being taken for binary. Empty content also ends up as plain text.
    if (c < 0x09 || (c > 0x0d && c < 0x20)) {
      text = false;
      break;
    }
  }
  return text ? "text/plain; charset=utf-8" : "application/octet-stream";
}

}  // namespace quillo_app::assets
