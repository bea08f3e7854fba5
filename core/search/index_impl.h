#pragma once
// The inside of SearchIndex, shared by its writing and its searching halves.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/search/postings.h"
#include "core/search/search.h"

namespace quillo_core::search {

struct SearchIndex::Impl {
  struct Doc {
    vault::DocId id;
    std::string raw;    // the stored text; released when the document leaves
    std::string terms;  // its distinct term numbers as varints; released likewise
  };

  // Documents by number, in the order they entered. A replaced document keeps its
  // number, marked dead, so the posting lists never need renumbering.
  std::vector<Doc> docs;
  std::vector<std::uint32_t> lengths;  // kept words per document
  std::vector<std::uint8_t> alive;
  std::unordered_map<std::string, std::uint32_t> by_id;  // live documents only
  std::uint32_t live = 0;
  std::uint64_t total_length = 0;  // kept words over the live documents
  detail::Dictionary dict;

  // Indexes `raw` under `id`, replacing a live entry of that id. Either everything
  // happens or, when it throws, nothing does (words it interned stay, unused).
  void insert(const vault::DocId& id, std::string raw);
  // Drops the live entry of `id`, if any.
  void erase(const vault::DocId& id);
  // Between these two, insert writes postings to one log in document order, and
  // end_bulk moves them into their lists at once: far fewer scattered writes
  // while building. Searching in between sees no postings.
  void begin_bulk();
  void end_bulk();
  // Appends the documents of `parts` (built in bulk, each over documents of ids no
  // other holds) after this index's own, in order, as if each had been inserted
  // here, working on up to `threads` threads; `parts` are emptied.
  void absorb(std::vector<Impl>& parts, unsigned threads);

  std::vector<Hit> search(std::string_view query, std::size_t limit) const;

 private:
  std::uint32_t append(const vault::DocId& id, std::string raw);
  void remove(std::uint32_t doc);
  void compact(detail::Term& term) const;
  // Gives the scratch below back when it holds room for more than `tokens` words.
  void trim_scratch(std::size_t tokens);

  // Scratch of append, kept to avoid allocating per document.
  struct Undo {
    std::uint32_t term;
    std::size_t size;
    std::uint32_t last_doc;
    std::uint32_t count;
  };
  // The scratch kept between documents, in words (about 400 KB of text).
  static constexpr std::size_t kKeptTokens = std::size_t{1} << 16;
  // How many steps ahead the passes of append and remove load memory.
  static constexpr std::size_t kAhead = 8;
  bool bulk_ = false;
  detail::ByteLog log_;
  // The number of the document being added, for the dictionary's word marks.
  std::uint32_t stamp_ = 0;
  // Marks a word's start as an offset into word_text_ rather than into the text.
  static constexpr std::uint32_t kLowered = std::uint32_t{1} << 31;
  std::string word_text_;
  // One word of the document being added.
  struct Token {
    std::uint32_t begin;  // offset into the text, or with kLowered into word_text_
    std::uint32_t hash;
    std::uint32_t position;
    std::uint8_t size;
  };
  std::vector<Token> tokens_;
  std::vector<std::uint32_t> token_terms_, distinct_, freqs_, starts_, grouped_, removed_;
  std::vector<Undo> undo_;
};

}  // namespace quillo_core::search
