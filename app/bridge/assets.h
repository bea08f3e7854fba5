#pragma once
// The front end compiled into the program: one brotli stream per file, in a table
// sorted by path. Nothing is read from disk at run time and nothing is cached:
// each request unpacks its file again.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillo_app::assets {

struct Entry {
  const char* path;            // absolute in the page's URL space: "/index.html"
  const unsigned char* data;   // the stored brotli stream
  std::size_t stored;          // bytes stored
  std::size_t unpacked;        // bytes of the file
};

struct Table {
  const Entry* entries;  // sorted by path, byte order
  std::size_t count;
};

// The exact entry for `path`, or null.
const Entry* find(const Table& table, std::string_view path);

// The entry that serves a request path: one trailing slash dropped, percent-decoded,
// the empty path meaning "/index.html"; an unknown path is tried with ".html", then
// "/index.html" appended, and last as "/index.html" itself, so front-end routes show
// the page. Null only when the table has no "/index.html".
const Entry* resolve(const Table& table, std::string_view request_path);

// Percent-decodes a URL path; a malformed escape is kept as it stands.
std::string percent_decode(std::string_view path);

// The file's bytes, or nothing when the stored stream is corrupt.
std::optional<std::string> unpack(const Entry& entry);

// The content type sent with a file: from the extension, else from the content.
std::string content_type(std::string_view path, std::string_view bytes);

}  // namespace quillo_app::assets

// The front end of this build (generated at build time).
const quillo_app::assets::Table& quillo_embedded_assets();
