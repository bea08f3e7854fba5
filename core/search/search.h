#pragma once
// The in-memory full-text index of an open vault.
//
// One entry per document: its id, indexed as one exact term, and its raw text
// (front matter included), indexed by the word rule of words.h with positions so
// that phrases work, and stored for snippets. Nothing is kept on disk; the index
// is built when a vault opens and every write through Quillo updates it. It has no
// lock: callers serialise through the vault core.
//
// Ranking is BM25 (k1 1.2, b 0.75) over the live documents; a phrase scores its
// frequency in a document with the summed idf of its words; an id term scores its
// idf. Equal scores keep document order (the order documents entered the index).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/search/error.h"
#include "core/vault/vault.h"

namespace quillo_core::search {

struct Hit {
  vault::DocId id;
  float score;          // higher is better
  std::string snippet;  // a whole line of the stored text, as stored
};

class SearchIndex {
 public:
  // An empty index.
  SearchIndex();
  ~SearchIndex();
  SearchIndex(SearchIndex&&) noexcept;
  SearchIndex& operator=(SearchIndex&&) noexcept;

  // Lists the vault and indexes every listed document, in id order, each from the
  // text the listing read. A listing failure is SearchError (Vault); so is a
  // document that could not be read, except that one that vanished after it was
  // listed, or whose bytes are not UTF-8, is left out with a diagnostic line.
  // The documents are indexed on `threads` threads (0: up to one per core, with a
  // megabyte of text at least for each); the index is the same whatever their number.
  static SearchIndex build(const vault::Vault& vault, unsigned threads = 0);
  // The same from a listing the caller already made (Vault::list_texts). The texts
  // are moved into the index; the entries keep their ids and titles.
  static SearchIndex build(std::vector<vault::ListedText>& listed, unsigned threads = 0);
  // The same, with the indexing done on a thread of its own: the listing's entries are
  // checked here (a failure is thrown here, as by build), and every later call on the
  // index first waits for the indexing to end. Should that fail (out of memory), each
  // call reports its error. Dropping the index waits for it too.
  static SearchIndex build_behind(std::vector<vault::ListedText> listed, unsigned threads = 0);

  // Indexes a document; an entry under the same id is replaced. Visible to the
  // next search. SearchError (Index) when the index cannot take it, which leaves
  // the index as it was.
  void add(const vault::Document& doc);
  // Replaces the id's entry (or adds one) so that the next search sees the new
  // text and no longer the old. Any valid id is accepted, listed or not.
  // SearchError (Index) on failure, which leaves the old entry in place.
  void update(const vault::Document& doc);
  // Drops the id's entry, if there is one.
  void remove(const vault::DocId& id);
  // Brings the index up to date with a refreshed listing: the removed documents
  // leave, the changed ones are updated. SearchError (Index) on failure.
  void apply(const vault::Refresh& refresh);

  // The best `limit` documents for the query, best first, each with its snippet.
  // A limit of 0 counts as 1. SearchError (Query) when the query is refused;
  // nothing is searched then. An empty or blank query finds nothing.
  std::vector<Hit> search(std::string_view query, std::size_t limit) const;

  struct Impl;  // the module's own

 private:
  struct Pending;
  // The index, once the indexing behind it (if any) has ended.
  Impl& ready() const;

  mutable std::unique_ptr<Impl> impl_;
  mutable std::unique_ptr<Pending> pending_;
};

}  // namespace quillo_core::search
