// Document ids, the vault error, document parsing and the listing's title rule.
#include <algorithm>
#include <cstdio>

#include "core/util/excerpt.h"
#include "core/util/sha256.h"
#include "core/util/unicode.h"
#include "core/vault/front_matter.h"
#include "core/vault/vault.h"

namespace quillo_core::vault {

namespace {

// Decides which strings may serve as document ids, builds the vault's errors, splits a document's
// text into front matter and body, and derives the title a listing shows. Ids pass through
// DocId::make, which throws on text that DocId::valid refuses. parse_document works on complete
// text already in memory and reports bad front matter by leaving it in the body, not by throwing.
// title_of works separately from the file name and the optional text, trying a heading or title
// element before falling back to the name.
bool ends_with_extension(std::string_view text) {
  return text.ends_with(".md") || (text.size() >= 5 && text.ends_with(".html"));
}

}  // namespace

// ---- DocId ----

bool DocId::valid(std::string_view text) {
  // The shortest id that passes is three bytes, ".md" itself; a length of exactly kMaxIdBytes is
  // already refused.
  if (text.empty() || text.front() == '/' || text.size() < 3 || text.size() >= kMaxIdBytes) return false;
  if (!ends_with_extension(text)) return false;
  // A NUL would end the path early at the system call, and other control
  // characters have no place in a file name the user can see.
  if (util::has_control_char(text)) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = text.find('/', start);
    std::string_view piece = text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // An empty piece comes from a doubled slash, as in "a//b.md"; "." and ".." would give one file
    // several ids or climb out of the vault root.
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool DocId::in_private_area() const {
  std::string_view text = text_;
  // ".quillo/x.md" is private, while ".quillo/canvas/x.html" is not; Vault's write, write_if and
  // write_new refuse private ids.
  if (!text.starts_with(".quillo/")) return false;
  return !(text.starts_with(".quillo/canvas/") || text.starts_with(".quillo/websites/"));
}

DocId DocId::make(std::string_view text) {
  // Tested ahead of valid(), which also refuses this length, so that an overlong id is reported as
  // an Io error and not as InvalidDocId.
  if (text.size() >= kMaxIdBytes) throw VaultError::io(std::make_error_code(std::errc::filename_too_long));
  if (!valid(text)) throw VaultError::invalid_doc_id(std::string(text));
  return DocId(std::string(text));
}

// ---- VaultError ----

VaultError VaultError::not_a_vault(std::string path_as_given) {
  std::string text = "not a vault directory: " + util::excerpt(path_as_given);
  return VaultError(Kind::NotAVault, std::move(path_as_given), {}, text);
}

VaultError VaultError::invalid_doc_id(std::string text_as_given) {
  // Control characters are shown as \uXXXX escapes: a NUL would cut the text short.
  std::string text = "invalid doc id: ";
  util::for_each_char(util::excerpt(text_as_given), [&](char32_t c, std::string_view bytes) {
    if (!util::is_control_char(c)) {
      text.append(bytes);
      return;
    }
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
    text.append(escaped);
  });
  return VaultError(Kind::InvalidDocId, std::move(text_as_given), {}, text);
}

VaultError VaultError::not_found(const DocId& id) {
  return VaultError(Kind::NotFound, id.str(), {}, "document not found: " + util::excerpt(id.str()));
}

VaultError VaultError::io(std::error_code code) { return io(code, code.message()); }

VaultError VaultError::io(std::error_code code, const std::string& text) {
  return VaultError(Kind::Io, {}, code, text);
}

// ---- Documents ----

Document parse_document(DocId id, std::string raw) {
  Document doc{std::move(id), nullptr, {}, std::move(raw), {}};
  // The hash covers the whole raw text, front matter included, so it can be compared with
  // Vault::disk_hash.
  doc.hash = util::sha256_hex(doc.raw);
  // Only line feeds count: an opener "---\n", then the first "\n---\n" after it.
  std::string_view text = doc.raw;
  if (text.starts_with("---\n")) {
    std::string_view rest = text.substr(4);
    size_t closer = rest.find("\n---\n");
    if (closer != std::string_view::npos) {
      detail::FrontMatter fm = detail::front_matter_from_yaml(rest.substr(0, closer));
      // NotJson also strips the block and leaves front_matter null; only Invalid keeps the block
      // as part of the body.
      if (fm.status != detail::FrontMatterStatus::Invalid) {
        doc.front_matter = std::move(fm.value);
        // Skips the 5 bytes of the closer: for "---\na: 1\n---\nHi", closer is 4 and the body
        // starts at 9 in rest, giving "Hi".
        doc.body = std::string(rest.substr(closer + 5));
        return doc;
      }
    }
  }
  doc.body = doc.raw;
  return doc;
}

// ---- Title rule ----

namespace {

std::string fallback_title(std::string_view file_name) {
  if (file_name.ends_with(".html")) file_name.remove_suffix(5);
  else if (file_name.ends_with(".md")) file_name.remove_suffix(3);
  return std::string(file_name);
}

std::optional<std::string> markdown_title(std::string_view text) {
  size_t start = 0;
  // After a final line feed start equals the size; that last, empty line is still a valid substr
  // and ends the loop.
  while (start <= text.size()) {
    size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    // The first match wins even when nothing follows the marker: the title is then empty, and
    // title_of does not fall back to the file name.
    if (line.starts_with("# ")) return std::string(util::trim_white_space(line.substr(2)));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return std::nullopt;
}

std::optional<std::string> html_title(std::string_view text) {
  std::string lower(text);
  // Lowering ASCII letters alone keeps every byte offset, so positions found in lower also index
  // text.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  size_t from = 0;
  size_t after = 0;
  for (;;) {
    size_t open = lower.find("<title", from);
    if (open == std::string::npos) return std::nullopt;
    after = open + 6;
    if (after >= lower.size()) return std::nullopt;
    char c = lower[after];
    // The tag name must end here, so "<titlebar>" is passed over and the search resumes after it.
    if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '/' || c == '>') break;
    from = after;
  }
  size_t gt = lower.find('>', after);
  if (gt == std::string::npos) return std::nullopt;
  size_t close = lower.find("</title>", gt + 1);
  if (close == std::string::npos) return std::nullopt;
  // For "<title>Hi</title>", gt is 6 and close is 9, so two bytes are taken from offset 7.
  std::string_view title = util::trim_white_space(text.substr(gt + 1, close - gt - 1));
  if (title.empty()) return std::nullopt;
  return std::string(title);
}

}  // namespace

std::string title_of(std::string_view file_name, const std::optional<std::string>& text) {
  // Vault::read_found passes no text when the file is not UTF-8, which leaves just the name to go
  // by.
  if (!text) return fallback_title(file_name);
  std::optional<std::string> title = file_name.ends_with(".html") ? html_title(*text) : markdown_title(*text);
  return title ? std::move(*title) : fallback_title(file_name);
}

}  // namespace quillo_core::vault
