// Building and changing the full-text index.
#include <new>
#include <system_error>

#include "core/search/index_impl.h"
#include "core/search/words.h"
#include "core/util/diag.h"
#include "core/util/json.h"

namespace quillo_core::search {

using detail::get_varint;
using detail::put_varint;

namespace {

// Runs f, turning the ways an in-memory index can fail into SearchError (Index).
template <class F>
void guarded(const vault::DocId& id, F&& f) {
  try {
    f();
  } catch (const std::bad_alloc&) {
    throw SearchError::index("There is not enough memory to index " + util::dump(util::json(id.str())) + ".");
  } catch (const std::length_error&) {
    throw SearchError::index("The search index cannot hold " + util::dump(util::json(id.str())) + ".");
  }
}

// Drop a term's dead postings once they are a quarter of its list.
bool worth_compacting(const detail::Term& t) { return t.dead * std::uint64_t{4} >= t.count; }

}  // namespace

SearchIndex::SearchIndex() : impl_(std::make_unique<Impl>()) {}
SearchIndex::~SearchIndex() = default;
SearchIndex::SearchIndex(SearchIndex&&) noexcept = default;
SearchIndex& SearchIndex::operator=(SearchIndex&&) noexcept = default;

SearchIndex SearchIndex::build(const vault::Vault& vault) {
  std::vector<vault::DocMeta> listed;
  try {
    listed = vault.list();
  } catch (const vault::VaultError& e) {
    throw SearchError::vault(e);
  }
  return build(vault, listed);
}

SearchIndex SearchIndex::build(const vault::Vault& vault, const std::vector<vault::DocMeta>& listed) {
  SearchIndex index;
  for (const vault::DocMeta& meta : listed) {
    std::optional<vault::Document> doc;
    try {
      doc = vault.read(meta.id);
    } catch (const vault::VaultError& e) {
      // A file that went away after the listing, or that is not text, must not
      // keep the whole vault from opening; reading it later reports its error.
      const char* why = nullptr;
      if (e.kind() == vault::VaultError::Kind::NotFound) {
        why = "it is no longer there";
      } else if (e.kind() == vault::VaultError::Kind::Io && e.code() == std::errc::illegal_byte_sequence) {
        why = "its bytes are not UTF-8";
      }
      if (!why) throw SearchError::vault(e);
      util::diag("left out of the search index: " + util::dump(util::json(meta.id.str())) + ", " + why);
      continue;
    }
    guarded(doc->id, [&] { index.impl_->insert(doc->id, std::move(doc->raw)); });
  }
  index.impl_->shrink_to_fit();
  return index;
}

void SearchIndex::add(const vault::Document& doc) {
  guarded(doc.id, [&] { impl_->insert(doc.id, doc.raw); });
}

void SearchIndex::update(const vault::Document& doc) { add(doc); }

std::vector<Hit> SearchIndex::search(std::string_view query, std::size_t limit) const {
  return impl_->search(query, limit);
}

void SearchIndex::Impl::insert(const vault::DocId& id, std::string raw) {
  auto [it, inserted] = by_id.try_emplace(id.str(), 0);
  std::uint32_t doc;
  try {
    doc = append(id, std::move(raw));
  } catch (...) {
    if (inserted) by_id.erase(it);
    throw;
  }
  if (!inserted) remove(it->second);
  it->second = doc;
}

std::uint32_t SearchIndex::Impl::append(const vault::DocId& id, std::string raw) {
  if (docs.size() >= UINT32_MAX) throw std::length_error("no document numbers left");
  const auto doc = static_cast<std::uint32_t>(docs.size());

  // Intern every word and count each distinct term of the document.
  if (++stamp_ == 0) {
    for (Slot& s : slots_) s.stamp = 0;
    stamp_ = 1;
  }
  token_terms_.clear();
  token_positions_.clear();
  distinct_.clear();
  for_each_word(raw, [&](std::string_view word, std::uint32_t position) {
    std::uint32_t t = dict.intern(word);
    if (t >= slots_.size()) slots_.resize(dict.size() + dict.size() / 2 + 64);
    Slot& s = slots_[t];
    if (s.stamp != stamp_) {
      s.stamp = stamp_;
      s.freq = 0;
      distinct_.push_back(t);
    }
    ++s.freq;
    token_terms_.push_back(t);
    token_positions_.push_back(position);
  });

  // Group the positions by term, in first-occurrence order of the terms.
  std::uint32_t start = 0;
  for (std::uint32_t t : distinct_) {
    slots_[t].start = start;
    slots_[t].fill = 0;
    start += slots_[t].freq;
  }
  grouped_.resize(token_terms_.size());
  for (std::size_t i = 0; i < token_terms_.size(); ++i) {
    Slot& s = slots_[token_terms_[i]];
    grouped_[s.start + s.fill++] = token_positions_[i];
  }

  std::string terms;
  terms.reserve(distinct_.size() * 3);
  undo_.clear();
  undo_.reserve(distinct_.size());
  docs.push_back(Doc{id, std::move(raw), {}});
  try {
    lengths.push_back(static_cast<std::uint32_t>(token_terms_.size()));
    alive.push_back(0);
    for (std::uint32_t t : distinct_) {
      const Slot& s = slots_[t];
      positions_.clear();
      std::uint32_t prev = 0;
      for (std::uint32_t i = s.start; i < s.start + s.freq; ++i) {
        put_varint(positions_, grouped_[i] - prev);
        prev = grouped_[i];
      }
      header_.clear();
      detail::Term& term = dict[t];
      put_varint(header_, doc - term.last_doc);
      put_varint(header_, s.freq);
      put_varint(header_, static_cast<std::uint32_t>(positions_.size()));
      undo_.push_back(Undo{t, term.postings.size(), term.last_doc, term.count});
      term.postings.insert(term.postings.end(), header_.begin(), header_.end());
      term.postings.insert(term.postings.end(), positions_.begin(), positions_.end());
      term.last_doc = doc;
      ++term.count;
      put_varint(terms, t);
    }
  } catch (...) {
    for (const Undo& u : undo_) {
      detail::Term& term = dict[u.term];
      term.postings.resize(u.size);
      term.last_doc = u.last_doc;
      term.count = u.count;
    }
    docs.pop_back();
    lengths.resize(docs.size());
    alive.resize(docs.size());
    throw;
  }
  docs.back().terms = std::move(terms);
  alive.back() = 1;
  ++live;
  total_length += lengths.back();
  return doc;
}

void SearchIndex::Impl::remove(std::uint32_t doc) {
  Doc& d = docs[doc];
  alive[doc] = 0;
  --live;
  total_length -= lengths[doc];
  const auto* p = reinterpret_cast<const std::uint8_t*>(d.terms.data());
  const auto* end = p + d.terms.size();
  while (p < end) {
    detail::Term& term = dict[get_varint(p)];
    ++term.dead;
    if (worth_compacting(term)) {
      try {
        compact(term);
      } catch (const std::bad_alloc&) {
        // Dead postings are skipped by every reader; compacting can wait.
      }
    }
  }
  std::string().swap(d.raw);
  std::string().swap(d.terms);
}

void SearchIndex::Impl::compact(detail::Term& term) const {
  std::vector<std::uint8_t> out;
  std::uint32_t kept = term.count - term.dead;
  if (kept > 0) out.reserve(term.postings.size() / term.count * kept + 16);
  const std::uint8_t* p = term.postings.data();
  std::uint32_t doc = 0, last = 0;
  for (std::uint32_t i = 0; i < term.count; ++i) {
    doc += get_varint(p);
    std::uint32_t freq = get_varint(p);
    std::uint32_t bytes = get_varint(p);
    if (alive[doc]) {
      put_varint(out, doc - last);
      put_varint(out, freq);
      put_varint(out, bytes);
      out.insert(out.end(), p, p + bytes);
      last = doc;
    }
    p += bytes;
  }
  term.postings.swap(out);
  term.last_doc = last;
  term.count = kept;
  term.dead = 0;
}

void SearchIndex::Impl::shrink_to_fit() {
  for (detail::Term& t : dict.terms()) t.postings.shrink_to_fit();
  dict.shrink_to_fit();
  docs.shrink_to_fit();
  lengths.shrink_to_fit();
  alive.shrink_to_fit();
}

}  // namespace quillo_core::search
