#pragma once
// The document vault: document ids, parsed documents, list entries, the vault error
// and the open vault folder.
//
// Every operation that fails throws VaultError, whose what() is the text shown to
// the user. Nothing here takes a lock: callers serialise through the vault core.
#include <climits>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "core/util/json.h"

namespace quillo_core::vault {

// The platform's path limit (its terminating NUL included): no id this long or longer
// names a file.
inline constexpr std::size_t kMaxIdBytes = PATH_MAX;

// A vault-relative path with "/" between folders, ending in ".md" or ".html", with
// no empty, "." or ".." segment and no control character (U+0000-U+001F,
// U+007F-U+009F), shorter than kMaxIdBytes. Ids compare as byte strings,
// case-sensitively.
class DocId {
 public:
  // The only way to make an id: checks `text` and copies it, or throws VaultError
  // (InvalidDocId) carrying the text as given. A text of kMaxIdBytes or more can name
  // no file: it is refused first, uncopied and unread, as the system refuses such a
  // path (Io, "File name too long").
  static DocId make(std::string_view text);
  // The same check without throwing.
  static bool valid(std::string_view text);

  const std::string& str() const noexcept { return text_; }
  // Inside the vault's private ".quillo" folder, outside the two folders of
  // documents the front end keeps there (".quillo/canvas/", ".quillo/websites/"):
  // such an id can be read but never written as a document.
  bool in_private_area() const;
  friend bool operator==(const DocId&, const DocId&) = default;
  friend std::strong_ordering operator<=>(const DocId& a, const DocId& b) { return a.text_ <=> b.text_; }

 private:
  explicit DocId(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// A parsed document; a plain value with no tie back to its file.
struct Document {
  DocId id;
  // The YAML front matter in its JSON form (mappings as objects, sequences as
  // arrays, scalars as strings, numbers, booleans or null). Null when the text has
  // no front matter block, when the block is not valid YAML or is empty, and when
  // the YAML value has no JSON form (a mapping key that is a sequence, say).
  util::json front_matter;
  std::string body;  // the text after the front matter block, or the whole raw text
  std::string raw;   // the whole file text as stored
  std::string hash;  // SHA-256 of raw, lower-case hex
};

// One entry of a vault listing.
struct DocMeta {
  DocId id;
  std::string title;  // possibly empty
};

class VaultError : public std::runtime_error {
 public:
  enum class Kind { NotAVault, InvalidDocId, NotFound, Io };

  static VaultError not_a_vault(std::string path_as_given);
  static VaultError invalid_doc_id(std::string text_as_given);
  static VaultError not_found(const DocId& id);
  // The system's own text for `code`.
  static VaultError io(std::error_code code);
  static VaultError io(std::error_code code, const std::string& text);

  Kind kind() const noexcept { return kind_; }
  // The path, id text or id the error carries; empty for Io.
  const std::string& subject() const noexcept { return subject_; }
  // The operating-system error of Io; empty otherwise.
  std::error_code code() const noexcept { return code_; }

 private:
  VaultError(Kind kind, std::string subject, std::error_code code, const std::string& text)
      : std::runtime_error(text), kind_(kind), subject_(std::move(subject)), code_(code) {}
  Kind kind_;
  std::string subject_;
  std::error_code code_;
};

// The largest document file the vault reads: the listing leaves larger files out,
// and reading one is an Io error.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{256} << 20;

// What a listing saw of a document file, to tell at the next listing whether it may
// have changed without reading it.
struct FileStamp {
  std::uint64_t size = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// A listing entry together with the text its title came from, so that a caller who
// needs every document's text reads each file once.
struct ListedText {
  DocMeta meta;
  std::string raw;                  // the file's text; empty when it could not be read
  std::optional<VaultError> error;  // why not: what Vault::read reports for the file
};

// A listing again, measured against the one before: what a refresh must redo.
struct Refresh {
  std::vector<DocMeta> listed;    // the whole listing, sorted by id
  std::vector<Document> changed;  // new documents and documents whose text changed
  std::vector<DocId> removed;     // gone, or no longer readable as text
};

// The folders whose entries changed since the last refresh, as a watch of the
// folders saw them: prefixes of ids ("" for the top level, "notes/" for a folder
// named notes). With `all`, nothing is known and every folder counts as changed.
struct FolderChanges {
  bool all = true;
  std::set<std::string> folders;
};

// Splits off the front matter and hashes the raw text. Never fails: a broken front
// matter block only means no front matter.
Document parse_document(DocId id, std::string raw);

// The listing's title for a file named `file_name` (ending in ".md" or ".html"),
// given its text, or nothing when it could not be read as UTF-8 text.
std::string title_of(std::string_view file_name, const std::optional<std::string>& text);

class Vault {
 public:
  // Opens an existing folder (symbolic links followed); its root is the canonical
  // path. NotAVault with the path as given when it is no folder; Io otherwise.
  // Temporary files of our atomic writes that a killed process left behind (older
  // than this process) are removed from the vault's folders and ".quillo".
  static Vault open(const std::filesystem::path& path);

  const std::filesystem::path& root() const noexcept { return root_; }
  // The root joined with the id: the one way ids map to file paths.
  std::filesystem::path path_of(const DocId& id) const { return root_ / id.str(); }

  // Every document below the root (outside dot folders, symbolic links not
  // followed), with its title, sorted by id. Only regular files of at most
  // kMaxDocumentBytes are read, without blocking. An entry the listing cannot take
  // is left out with one diagnostic line naming it, and the listing goes on: a name
  // that cannot be an id (a backslash, a control character or bytes that are not
  // UTF-8 in it), a pipe, socket or device, a file too large or unreadable, a folder
  // that cannot be read or vanished meanwhile. Only a root that cannot be read
  // fails the listing, with an Io error naming it.
  std::vector<DocMeta> list() const;
  // The same listing, each entry with the text its title was found in. It is also
  // remembered (stamps and content hashes) for the next refresh.
  std::vector<ListedText> list_texts() const;
  // Lists again, reading only the files whose stamp (size, times, inode) differs
  // from the remembered listing, and counting one as changed only when its content
  // hash differs. Without a remembered listing every document counts as new.
  // Given `changes`, only the folders named there are listed again (and folders
  // that are new to the listing); every other folder keeps its remembered entries.
  Refresh refresh(const FolderChanges* changes = nullptr) const;
  // Remembers the listing by the files' stamps only, reading nothing: the next
  // refresh then counts every document whose stamp changed as changed.
  void remember_stamps() const;

  // Reads and parses a document, listed or not. NotFound when there is no file, or
  // when a symbolic link stands anywhere on the id's path (nothing is read through
  // one); Io for a folder, a file that is not regular, larger than
  // kMaxDocumentBytes, unreadable or not UTF-8.
  Document read(const DocId& id) const;
  // The content hash (as Document::hash) of the id's file as it is on disk now,
  // whatever its bytes; nothing when there is no file. Errors as for read.
  std::optional<std::string> disk_hash(const DocId& id) const;
  // Writes the document atomically, creating its folder, and returns the parsed
  // text written. A replaced file keeps its permission bits and owner (where the
  // system allows); a new one is 0666 less the umask. InvalidDocId when the id is in
  // the private area of ".quillo" or a symbolic link stands anywhere on its path
  // (nothing is written through one); Io for a text longer than kMaxDocumentBytes,
  // which the vault would not read back (nothing is written), and on any other
  // failure.
  Document write(const DocId& id, std::string raw) const;
  // The same, replacing the file only while it holds the text hashed
  // `expected_hash` (or is missing): the new file is swapped in and what came out
  // is checked, so an outside save that lands meanwhile is never written over.
  // Nothing when the file held other text; it then holds that text still.
  std::optional<Document> write_if(const DocId& id, std::string raw, const std::string& expected_hash) const;
  // Writes a new document, never replacing anything: nothing when a file (listed or
  // not), a folder or a link is already at the id's path.
  std::optional<Document> write_new(const DocId& id, std::string raw) const;
  // Creates a new Markdown document "# <title>\n" at the top level, named from the
  // title's slug (then slug-2, slug-3, ...), never replacing a file; returns its id.
  DocId create(std::string_view title) const;

 private:
  struct Seen;
  struct Found;
  struct Walk;
  // The last listing: its entries by id (sorted), and the prefixes of the folders
  // it entered ("" for the root).
  struct Remembered {
    std::map<std::string, Seen, std::less<>> files;
    std::set<std::string, std::less<>> folders;
    bool complete = false;  // a whole listing was remembered
  };

  explicit Vault(std::filesystem::path root);
  // The listing: every document below the root, sorted by id. A file whose stamp
  // matches `previous` is not read again.
  // With `read` off, only the stamps are taken.
  void scan(Walk& walk) const;
  // The recursion behind scan, over the open folder `dir_fd` at `prefix`.
  void walk(int dir_fd, const std::string& prefix, Walk& walk) const;
  // Reads the listed file `name` of the folder `dir_fd` into `doc`: its stamp, text,
  // hash and title, or its error. Why it is left out of the listing, if it is.
  static std::optional<std::string> read_found(Found& doc, int dir_fd, const char* name);
  // Reads the files the walk deferred, on every core.
  static void read_pending(Walk& walk);
  void remember(Walk& walk) const;
  Refresh refresh_all() const;
  Refresh refresh_folders(const FolderChanges& changes) const;

  std::filesystem::path root_;
  // The last listing remembered for refresh; callers serialise as for every call.
  std::shared_ptr<Remembered> seen_;
};

}  // namespace quillo_core::vault

template <>
struct std::hash<quillo_core::vault::DocId> {
  std::size_t operator()(const quillo_core::vault::DocId& id) const noexcept {
    return std::hash<std::string>{}(id.str());
  }
};
