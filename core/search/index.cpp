// Building and changing the full-text index.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/search/index_impl.h"
#include "core/search/words.h"
#include "core/util/diag.h"
#include "core/util/json.h"
#include "core/util/parallel.h"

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

bool distinct_ids(const std::vector<vault::ListedText*>& entries) {
  std::unordered_set<std::string_view> ids;
  ids.reserve(entries.size());
  for (const vault::ListedText* entry : entries) {
    if (!ids.insert(entry->meta.id.str()).second) return false;
  }
  return true;
}

}  // namespace

// Indexing behind the caller: its thread, and what it left.
struct SearchIndex::Pending {
  std::thread thread;
  std::unique_ptr<Impl> built;
  std::exception_ptr failed;

  ~Pending() {
    if (thread.joinable()) thread.join();
  }
};

SearchIndex::SearchIndex() : impl_(std::make_unique<Impl>()) {}
SearchIndex::~SearchIndex() = default;
SearchIndex::SearchIndex(SearchIndex&&) noexcept = default;
SearchIndex& SearchIndex::operator=(SearchIndex&&) noexcept = default;

SearchIndex::Impl& SearchIndex::ready() const {
  if (pending_) {
    if (pending_->thread.joinable()) pending_->thread.join();
    if (pending_->failed) std::rethrow_exception(pending_->failed);
    impl_ = std::move(pending_->built);
    pending_.reset();
  }
  return *impl_;
}

SearchIndex SearchIndex::build(const vault::Vault& vault, unsigned threads) {
  std::vector<vault::ListedText> listed;
  try {
    listed = vault.list_texts();
  } catch (const vault::VaultError& e) {
    throw SearchError::vault(e);
  }
  return build(listed, threads);
}

namespace {

// The entries to index. A file that went away after the listing, or that is not
// text, must not keep the whole vault from opening; reading it later reports its
// error. Any other read failure is the build's.
std::vector<vault::ListedText*> indexable(std::vector<vault::ListedText>& listed) {
  std::vector<vault::ListedText*> entries;
  entries.reserve(listed.size());
  for (vault::ListedText& entry : listed) {
    if (const std::optional<vault::VaultError>& e = entry.error) {
      const char* why = nullptr;
      if (e->kind() == vault::VaultError::Kind::NotFound) {
        why = "it is no longer there";
      } else if (e->kind() == vault::VaultError::Kind::Io && e->code() == std::errc::illegal_byte_sequence) {
        why = "its bytes are not UTF-8";
      }
      if (!why) throw SearchError::vault(*e);
      util::diag("left out of the search index: " + util::dump(util::json(entry.meta.id.str())) + ", " + why);
      continue;
    }
    entries.push_back(&entry);
  }
  return entries;
}

// Indexes the entries (their texts are moved into the index) into `index`.
void index_entries(SearchIndex::Impl& index, const std::vector<vault::ListedText*>& entries, unsigned threads) {
  std::size_t bytes = 0;
  for (const vault::ListedText* entry : entries) bytes += entry->raw.size();
  using Impl = SearchIndex::Impl;
  auto index_range = [&](Impl& impl, std::size_t from, std::size_t to) {
    impl.begin_bulk();
    for (std::size_t i = from; i < to; ++i) {
      vault::ListedText& entry = *entries[i];
      guarded(entry.meta.id, [&] { impl.insert(entry.meta.id, std::move(entry.raw)); });
    }
    try {
      impl.end_bulk();
    } catch (const std::bad_alloc&) {
      throw SearchError::index("There is not enough memory to build the search index.");
    }
  };

  // Parts of about equal bytes of text, each indexed on a thread of its own and
  // joined in order; unless the caller names the number, a part holds at least a
  // megabyte of text.
  std::size_t parts = std::min<std::size_t>(threads, entries.size());
  if (threads == 0) {
    constexpr std::size_t kPartBytes = std::size_t{1} << 20;
    parts = std::min<std::size_t>(util::usable_cores(), bytes / kPartBytes + 1);
  }
  if (parts > 1 && !distinct_ids(entries)) parts = 1;  // a later entry replaces an earlier one: in order only
  if (parts <= 1) {
    index_range(index, 0, entries.size());
    return;
  }

  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 0, seen = 0; i < entries.size() && bounds.size() < parts; ++i) {
    seen += entries[i]->raw.size();
    if (seen * parts >= bytes * bounds.size()) bounds.push_back(i + 1);
  }
  while (bounds.size() <= parts) bounds.push_back(entries.size());
  std::vector<Impl> built(parts);
  util::parallel_for(parts, static_cast<unsigned>(parts),
                     [&](std::size_t k) { index_range(built[k], bounds[k], bounds[k + 1]); });
  Impl& first = built.front();
  std::vector<Impl> rest(std::make_move_iterator(built.begin() + 1), std::make_move_iterator(built.end()));
  try {
    first.absorb(rest, static_cast<unsigned>(parts));
  } catch (const std::bad_alloc&) {
    throw SearchError::index("There is not enough memory to build the search index.");
  }
  index = std::move(first);
}

}  // namespace

SearchIndex SearchIndex::build(std::vector<vault::ListedText>& listed, unsigned threads) {
  const std::vector<vault::ListedText*> entries = indexable(listed);
  SearchIndex index;
  index_entries(*index.impl_, entries, threads);
  return index;
}

SearchIndex SearchIndex::build_behind(std::vector<vault::ListedText> listed, unsigned threads) {
  std::vector<vault::ListedText*> entries = indexable(listed);
  SearchIndex index;
  auto pending = std::make_unique<Pending>();
  pending->built = std::make_unique<Impl>();
  Pending* into = pending.get();
  // The entries point into the listing's buffer, which moves with the vector.
  auto work = [into, threads, listed = std::move(listed), entries = std::move(entries)]() mutable {
    try {
      index_entries(*into->built, entries, threads);
    } catch (...) {
      into->failed = std::current_exception();
    }
    entries = {};
    listed = {};  // what is left of the texts goes here, not on the caller's thread
  };
  auto job = std::make_shared<decltype(work)>(std::move(work));
  try {
    pending->thread = std::thread([job] { (*job)(); });
  } catch (const std::system_error&) {
    (*job)();  // no thread to be had: indexed here, before the answer
  }
  index.pending_ = std::move(pending);
  return index;
}

void SearchIndex::add(const vault::Document& doc) {
  Impl& impl = ready();
  guarded(doc.id, [&] { impl.insert(doc.id, doc.raw); });
}

void SearchIndex::update(const vault::Document& doc) { add(doc); }

void SearchIndex::remove(const vault::DocId& id) {
  Impl& impl = ready();
  guarded(id, [&] { impl.erase(id); });
}

void SearchIndex::apply(const vault::Refresh& refresh) {
  for (const vault::DocId& id : refresh.removed) remove(id);
  for (const vault::Document& doc : refresh.changed) update(doc);
}

std::vector<Hit> SearchIndex::search(std::string_view query, std::size_t limit) const {
  return ready().search(query, limit);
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
  trim_scratch(kKeptTokens);
}

void SearchIndex::Impl::erase(const vault::DocId& id) {
  auto it = by_id.find(id.str());
  if (it == by_id.end()) return;
  remove(it->second);
  by_id.erase(it);
  trim_scratch(kKeptTokens);
}

void SearchIndex::Impl::trim_scratch(std::size_t tokens) {
  if (tokens_.capacity() <= tokens && removed_.capacity() <= tokens) return;
  std::string().swap(word_text_);
  std::vector<Token>().swap(tokens_);
  for (auto* v : {&token_terms_, &distinct_, &freqs_, &starts_, &grouped_, &removed_}) {
    std::vector<std::uint32_t>().swap(*v);
  }
  std::vector<Undo>().swap(undo_);
}

std::uint32_t SearchIndex::Impl::append(const vault::DocId& id, std::string raw) {
  if (docs.size() >= UINT32_MAX) throw std::length_error("no document numbers left");
  if (raw.size() >= kLowered) throw std::length_error("document too large");
  const auto doc = static_cast<std::uint32_t>(docs.size());

  // The words with their hashes and positions: as views into the text where it
  // holds them as they are, else copied lower-cased into word_text_. The passes
  // below each walk these arrays and load what they touch at random a few steps
  // ahead.
  word_text_.clear();
  tokens_.clear();
  const char* text = raw.data();
  for_each_word(raw, [&](std::string_view word, std::uint32_t position) {
    std::uint32_t begin;
    if (std::less_equal<const char*>()(text, word.data()) && std::less<const char*>()(word.data(), text + raw.size())) {
      begin = static_cast<std::uint32_t>(word.data() - text);
    } else {
      begin = kLowered | static_cast<std::uint32_t>(word_text_.size());
      word_text_.append(word);
    }
    tokens_.push_back(Token{begin, detail::Dictionary::hash(word), position, static_cast<std::uint8_t>(word.size())});
  });
  const std::size_t n = tokens_.size();

  // Intern the words and count each distinct term, in first-occurrence order; each
  // word's term number becomes its place among them.
  if (++stamp_ == 0) {
    dict.clear_marks();
    stamp_ = 1;
  }
  token_terms_.resize(n);
  distinct_.clear();
  freqs_.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) dict.prefetch(tokens_[i + kAhead].hash);
    const Token& token = tokens_[i];
    const char* at = token.begin & kLowered ? word_text_.data() + (token.begin & ~kLowered) : text + token.begin;
    detail::Dictionary::Mark* mark;
    const std::uint32_t t = dict.intern(std::string_view(at, token.size), token.hash, mark);
    if (mark->stamp != stamp_) {
      mark->stamp = stamp_;
      mark->value = static_cast<std::uint32_t>(distinct_.size());
      distinct_.push_back(t);
      freqs_.push_back(0);
    }
    ++freqs_[mark->value];
    token_terms_[i] = mark->value;
  }
  const std::size_t m = distinct_.size();

  // Group the positions by term: each term's run ends at its starts_ entry afterwards.
  starts_.resize(m);
  for (std::uint32_t j = 0, start = 0; j < m; ++j) {
    starts_[j] = start;
    start += freqs_[j];
  }
  grouped_.resize(n);
  for (std::size_t i = 0; i < n; ++i) grouped_[starts_[token_terms_[i]]++] = tokens_[i].position;

  std::string terms;
  terms.reserve(distinct_.size() * 3);
  const detail::ByteLog::Mark log_mark = log_.mark();
  undo_.resize(m);
  std::size_t recorded = 0;  // entries of undo_ in use
  docs.push_back(Doc{id, std::move(raw), {}});
  try {
    lengths.push_back(static_cast<std::uint32_t>(n));
    alive.push_back(0);
    for (std::size_t j = 0; j < m; ++j) {
      if (j + 2 * kAhead < m) __builtin_prefetch(&dict[distinct_[j + 2 * kAhead]]);
      if (!bulk_ && j + kAhead < m) {
        const detail::Term& ahead = dict[distinct_[j + kAhead]];
        __builtin_prefetch(ahead.postings.data() + ahead.postings.size(), 1);
      }
      std::uint32_t t = distinct_[j];
      detail::Term& term = dict[t];
      const std::uint32_t freq = freqs_[j];
      const std::uint32_t* positions = grouped_.data() + (starts_[j] - freq);
      std::uint32_t bytes = 0;
      for (std::uint32_t i = 0, prev = 0; i < freq; prev = positions[i++]) {
        bytes += static_cast<std::uint32_t>(detail::varint_size(positions[i] - prev));
      }
      std::size_t size = detail::varint_size(doc - term.last_doc) + detail::varint_size(freq) +
                         detail::varint_size(bytes) + bytes;
      std::uint8_t* w;
      undo_[recorded++] = Undo{t, bulk_ ? term.pending : term.postings.size(), term.last_doc, term.count};
      if (bulk_) {
        // Term number and posting go to the log; end_bulk moves them in place.
        w = detail::write_varint(log_.extend(detail::varint_size(t) + size), t);
        term.pending += static_cast<std::uint32_t>(size);
      } else {
        std::size_t at = term.postings.size();
        term.postings.resize(at + size);
        w = term.postings.data() + at;
      }
      w = detail::write_varint(w, doc - term.last_doc);
      w = detail::write_varint(w, freq);
      w = detail::write_varint(w, bytes);
      for (std::uint32_t i = 0, prev = 0; i < freq; prev = positions[i++]) {
        w = detail::write_varint(w, positions[i] - prev);
      }
      term.last_doc = doc;
      ++term.count;
      put_varint(terms, t);
    }
  } catch (...) {
    for (std::size_t k = 0; k < recorded; ++k) {
      const Undo& u = undo_[k];
      detail::Term& term = dict[u.term];
      if (bulk_) {
        term.pending = static_cast<std::uint32_t>(u.size);
      } else {
        term.postings.resize(u.size);
      }
      term.last_doc = u.last_doc;
      term.count = u.count;
    }
    log_.rewind(log_mark);
    docs.pop_back();
    lengths.resize(docs.size());
    alive.resize(docs.size());
    throw;
  }
  docs.back().terms = std::move(terms);
  alive.back() = 1;
  ++live;
  total_length += n;
  return doc;
}

void SearchIndex::Impl::remove(std::uint32_t doc) {
  Doc& d = docs[doc];
  alive[doc] = 0;
  --live;
  total_length -= lengths[doc];
  removed_.clear();
  const auto* p = reinterpret_cast<const std::uint8_t*>(d.terms.data());
  const auto* end = p + d.terms.size();
  while (p < end) removed_.push_back(get_varint(p));
  for (std::size_t j = 0; j < removed_.size(); ++j) {
    if (j + kAhead < removed_.size()) __builtin_prefetch(&dict[removed_[j + kAhead]], 1);
    detail::Term& term = dict[removed_[j]];
    ++term.dead;
    // While building, the postings wait in the log; compacting waits for later.
    if (!bulk_ && worth_compacting(term)) compact(term);
  }
  std::string().swap(d.raw);
  std::string().swap(d.terms);
}

// Drops the dead postings in place: a posting never grows when rewritten by more
// than the bytes of the dead postings dropped before it, so writing stays behind
// reading.
void SearchIndex::Impl::compact(detail::Term& term) const {
  std::uint8_t* base = term.postings.data();
  const std::uint8_t* r = base;
  std::uint8_t* w = base;
  std::uint32_t doc = 0, last = 0;
  for (std::uint32_t i = 0; i < term.count; ++i) {
    doc += get_varint(r);
    std::uint32_t freq = get_varint(r);
    std::uint32_t bytes = get_varint(r);
    if (alive[doc]) {
      w = detail::write_varint(w, doc - last);
      w = detail::write_varint(w, freq);
      w = detail::write_varint(w, bytes);
      std::memmove(w, r, bytes);
      w += bytes;
      last = doc;
    }
    r += bytes;
  }
  term.postings.resize(static_cast<std::size_t>(w - base));
  term.last_doc = last;
  term.count -= term.dead;
  term.dead = 0;
}

void SearchIndex::Impl::begin_bulk() { bulk_ = true; }

void SearchIndex::Impl::end_bulk() {
  bulk_ = false;
  for (detail::Term& t : dict.terms()) {
    t.postings.reserve(t.postings.size() + t.pending);
    t.pending = 0;
  }
  // In batches: read a batch of entries, load their terms, then their list ends,
  // then copy, so the scattered loads overlap.
  constexpr std::size_t kBatch = 64;
  struct Entry {
    std::uint32_t term;
    const std::uint8_t* begin;
    const std::uint8_t* end;
  };
  Entry batch[kBatch];
  for (const detail::ByteLog::Block& block : log_.blocks()) {
    const std::uint8_t* p = block.bytes.get();
    const std::uint8_t* end = p + block.size;
    while (p < end) {
      std::size_t n = 0;
      for (; n < kBatch && p < end; ++n) {
        Entry& e = batch[n];
        e.term = get_varint(p);
        e.begin = p;
        get_varint(p);
        get_varint(p);
        p += get_varint(p);
        e.end = p;
        __builtin_prefetch(&dict[e.term]);
      }
      for (std::size_t i = 0; i < n; ++i) {
        const detail::Term& t = dict[batch[i].term];
        __builtin_prefetch(t.postings.data() + t.postings.size(), 1);
      }
      for (std::size_t i = 0; i < n; ++i) {
        std::vector<std::uint8_t>& list = dict[batch[i].term].postings;
        list.insert(list.end(), batch[i].begin, batch[i].end);
      }
    }
  }
  log_.clear();
  trim_scratch(0);
  dict.shrink_to_fit();
  docs.shrink_to_fit();
  lengths.shrink_to_fit();
  alive.shrink_to_fit();
}

void SearchIndex::Impl::absorb(std::vector<Impl>& parts, unsigned threads) {
  // Each part's words by their number here, made when new; and, the other way, each
  // word's number in each part (kNone where the part lacks it).
  // The words known here are looked up on every thread; those new here are then
  // made in order, part by part.
  constexpr std::uint32_t kNone = detail::Dictionary::kNone;
  std::vector<std::vector<std::uint32_t>> to(parts.size());
  util::parallel_for(parts.size(), threads, [&](std::size_t k) {
    const detail::Dictionary& words = parts[k].dict;
    to[k].resize(words.size());
    for (std::uint32_t t = 0; t < words.size(); ++t) to[k][t] = dict.find(words.word(t));
  });
  for (std::size_t k = 0; k < parts.size(); ++k) {
    const detail::Dictionary& words = parts[k].dict;
    for (std::uint32_t t = 0; t < words.size(); ++t) {
      if (to[k][t] == kNone) to[k][t] = dict.intern(words.word(t));
    }
  }
  const std::size_t terms = dict.size();
  std::vector<std::vector<std::uint32_t>> from(parts.size(), std::vector<std::uint32_t>(terms, kNone));
  std::vector<std::uint32_t> offsets(parts.size());
  for (std::size_t k = 0, docs_before = docs.size(); k < parts.size(); ++k) {
    for (std::uint32_t t = 0; t < to[k].size(); ++t) from[k][to[k][t]] = t;
    offsets[k] = static_cast<std::uint32_t>(docs_before);
    docs_before += parts[k].docs.size();
  }

  // The lists, a stretch of words per task: each grows once to its final size. A
  // part's postings keep their bytes but the first, whose document gap, counted
  // from 0 in the part, is counted here from the list's last document before it.
  constexpr std::size_t kStretch = 4096;
  util::parallel_for((terms + kStretch - 1) / kStretch, threads, [&](std::size_t stretch) {
    const std::size_t end = std::min(terms, (stretch + 1) * kStretch);
    for (std::size_t g = stretch * kStretch; g < end; ++g) {
      detail::Term& term = dict[static_cast<std::uint32_t>(g)];
      std::size_t size = term.postings.size();
      for (std::size_t k = 0; k < parts.size(); ++k) {
        if (from[k][g] != kNone) size += parts[k].dict[from[k][g]].postings.size() + 5;
      }
      if (size == term.postings.size()) continue;
      term.postings.reserve(size);
      for (std::size_t k = 0; k < parts.size(); ++k) {
        if (from[k][g] == kNone) continue;
        detail::Term& part_term = parts[k].dict[from[k][g]];
        if (part_term.count == 0) continue;
        const std::uint8_t* p = part_term.postings.data();
        const std::uint8_t* stop = p + part_term.postings.size();
        const std::uint32_t first = offsets[k] + get_varint(p);
        std::uint8_t gap[5];
        std::uint8_t* gap_end = detail::write_varint(gap, first - term.last_doc);
        term.postings.insert(term.postings.end(), gap, gap_end);
        term.postings.insert(term.postings.end(), p, stop);
        term.last_doc = offsets[k] + part_term.last_doc;
        term.count += part_term.count;
        term.dead += part_term.dead;
        std::vector<std::uint8_t>().swap(part_term.postings);
      }
    }
  });

  // The documents' own term lists, in the numbers here, a part per task.
  util::parallel_for(parts.size(), threads, [&](std::size_t k) {
    for (Doc& d : parts[k].docs) {
      std::string renumbered;
      renumbered.reserve(d.terms.size() + d.terms.size() / 2);
      const auto* p = reinterpret_cast<const std::uint8_t*>(d.terms.data());
      const auto* end = p + d.terms.size();
      while (p < end) put_varint(renumbered, to[k][get_varint(p)]);
      d.terms = std::move(renumbered);
    }
  });

  std::size_t total = docs.size();
  for (const Impl& part : parts) total += part.docs.size();
  docs.reserve(total);
  lengths.reserve(total);
  alive.reserve(total);
  by_id.reserve(total);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    Impl& part = parts[k];
    docs.insert(docs.end(), std::make_move_iterator(part.docs.begin()), std::make_move_iterator(part.docs.end()));
    lengths.insert(lengths.end(), part.lengths.begin(), part.lengths.end());
    alive.insert(alive.end(), part.alive.begin(), part.alive.end());
    while (!part.by_id.empty()) {
      auto entry = part.by_id.extract(part.by_id.begin());
      entry.mapped() += offsets[k];
      by_id.insert(std::move(entry));
    }
    live += part.live;
    total_length += part.total_length;
  }
  parts.clear();
  dict.shrink_to_fit();
  docs.shrink_to_fit();
}

}  // namespace quillo_core::search
