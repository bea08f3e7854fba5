// Searching the full-text index: evaluating a parsed query with BM25 scores and
// keeping the best documents.
#include <algorithm>
#include <cmath>

#include "core/search/index_impl.h"
#include "core/search/query.h"
#include "core/search/snippet.h"

namespace quillo_core::search {

using detail::get_varint;

namespace {

constexpr float kK1 = 1.2f;
constexpr float kB = 0.75f;

struct Scored {
  std::uint32_t doc;
  float score;
};
using List = std::vector<Scored>;

// Reads one posting list document by document.
class Cursor {
 public:
  explicit Cursor(const detail::Term& t) : p_(t.postings.data()), left_(t.count) {}

  bool next() {
    if (left_ == 0) return false;
    --left_;
    p_ += bytes_;
    doc_ += get_varint(p_);
    freq_ = get_varint(p_);
    bytes_ = get_varint(p_);
    return true;
  }
  // Moves to the first document at or after `target`; false when there is none.
  bool seek(std::uint32_t target) {
    while (doc_ < target || !started_) {
      started_ = true;
      if (!next()) return false;
    }
    return true;
  }
  std::uint32_t doc() const { return doc_; }
  std::uint32_t freq() const { return freq_; }
  // This document's positions less `offset` (those at or after it), into out.
  void positions(std::uint32_t offset, std::vector<std::uint32_t>& out) const {
    out.resize(freq_);
    std::uint32_t* w = out.data();
    const std::uint8_t* q = p_;
    std::uint32_t pos = 0;
    for (std::uint32_t i = 0; i < freq_; ++i) {
      pos += get_varint(q);
      *w = pos - offset;
      w += pos >= offset;
    }
    out.resize(static_cast<std::size_t>(w - out.data()));
  }
  // Keeps the values s of `starts` (ascending) for which this document has a
  // position s + offset; decodes no further than it needs.
  void keep_followed(std::vector<std::uint32_t>& starts, std::uint32_t offset) const {
    const std::uint8_t* q = p_;
    std::uint32_t left = freq_;
    std::uint32_t pos = 0;
    bool have = false;
    std::size_t kept = 0;
    for (std::uint32_t s : starts) {
      std::uint64_t target = std::uint64_t{s} + offset;
      while ((!have || pos < target) && left > 0) {
        pos += get_varint(q);
        --left;
        have = true;
      }
      if (!have || pos < target) break;
      if (pos == target) starts[kept++] = s;
    }
    starts.resize(kept);
  }

 private:
  const std::uint8_t* p_;
  std::uint32_t left_;
  std::uint32_t doc_ = 0, freq_ = 0, bytes_ = 0;
  bool started_ = false;
};

class Evaluator {
 public:
  explicit Evaluator(const SearchIndex::Impl& ix) : ix_(ix) {
    float avgdl = ix.live == 0 ? 1.0f : static_cast<float>(ix.total_length) / static_cast<float>(ix.live);
    if (avgdl <= 0) avgdl = 1.0f;
    norm_a_ = kK1 * (1 - kB);
    norm_b_ = kK1 * kB / avgdl;
  }

  List eval(const query::Node& node) {
    switch (node.kind) {
      case query::Node::Kind::Id:
        return id(node.id);
      case query::Node::Kind::Words:
        if (node.words.empty()) return {};
        if (node.words.size() == 1) return term(node.words[0].text);
        return phrase(node.words);
      case query::Node::Kind::Bool:
        return boolean(node.clauses);
    }
    return {};
  }

 private:
  float idf(std::uint32_t df) const {
    auto n = static_cast<float>(ix_.live);
    auto d = static_cast<float>(df);
    return std::log(1.0f + (n - d + 0.5f) / (d + 0.5f));
  }
  // The BM25 weight of a frequency in a document, before the idf.
  float weight(std::uint32_t freq, std::uint32_t doc) const {
    auto f = static_cast<float>(freq);
    return f * (kK1 + 1) / (f + norm_a_ + norm_b_ * static_cast<float>(ix_.lengths[doc]));
  }

  List id(const std::string& text) const {
    auto it = ix_.by_id.find(text);
    if (it == ix_.by_id.end()) return {};
    // An id is a one-word field of its own: length 1, frequency 1, in one document.
    float idf1 = idf(1);
    return {Scored{it->second, idf1 * (kK1 + 1) / (1 + kK1)}};
  }

  List term(const std::string& word) const {
    std::uint32_t t = ix_.dict.find(word);
    if (t == detail::Dictionary::kNone) return {};
    const detail::Term& term = ix_.dict[t];
    if (term.live() == 0) return {};
    float w = idf(term.live());
    List out;
    out.reserve(term.live());
    Cursor c(term);
    while (c.next()) {
      if (ix_.alive[c.doc()]) out.push_back(Scored{c.doc(), w * weight(c.freq(), c.doc())});
    }
    return out;
  }

  List phrase(const std::vector<Word>& words) {
    struct Part {
      Cursor cursor;
      std::uint32_t offset;
      std::uint32_t live;
    };
    std::vector<Part> parts;
    float idf_sum = 0;
    for (const Word& w : words) {
      std::uint32_t t = ix_.dict.find(w.text);
      if (t == detail::Dictionary::kNone || ix_.dict[t].live() == 0) return {};
      const detail::Term& term = ix_.dict[t];
      parts.push_back(Part{Cursor(term), w.position - words[0].position, term.live()});
      idf_sum += idf(term.live());
    }
    // Walk the rarest word's documents; the others follow.
    std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.live < b.live; });
    List out;
    Cursor& lead = parts[0].cursor;
    while (lead.next()) {
      std::uint32_t doc = lead.doc();
      if (!ix_.alive[doc]) continue;
      bool all = true;
      for (std::size_t i = 1; i < parts.size() && all; ++i) {
        if (!parts[i].cursor.seek(doc)) return out;
        all = parts[i].cursor.doc() == doc;
      }
      if (!all) continue;
      // Phrase starts: positions of each word less its offset in the phrase.
      lead.positions(parts[0].offset, starts_);
      for (std::size_t i = 1; i < parts.size() && !starts_.empty(); ++i) {
        parts[i].cursor.keep_followed(starts_, parts[i].offset);
      }
      if (!starts_.empty()) {
        out.push_back(Scored{doc, idf_sum * weight(static_cast<std::uint32_t>(starts_.size()), doc)});
      }
    }
    return out;
  }

  List boolean(const std::vector<query::Clause>& clauses) {
    std::vector<List> must, should, must_not;
    for (const query::Clause& c : clauses) {
      auto& into = c.occur == query::Occur::Must ? must : c.occur == query::Occur::Should ? should : must_not;
      into.push_back(eval(c.node));
    }
    List acc;
    if (!must.empty()) {
      acc = std::move(must[0]);
      for (std::size_t i = 1; i < must.size(); ++i) acc = merge(acc, must[i], Join::Both);
      for (const List& s : should) acc = merge(acc, s, Join::Left);
    } else {
      for (const List& s : should) acc = merge(acc, s, Join::Either);
    }
    for (const List& n : must_not) acc = merge(acc, n, Join::LeftOnly);
    return acc;
  }

  enum class Join {
    Both,      // in both, scores summed
    Left,      // in a, plus b's score where b has it
    Either,    // in either, scores summed
    LeftOnly,  // in a and not in b, a's score
  };

  static List merge(const List& a, const List& b, Join join) {
    List out;
    out.reserve(join == Join::Either ? a.size() + b.size() : a.size());
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
      if (a[i].doc < b[j].doc) {
        if (join != Join::Both) out.push_back(a[i]);
        ++i;
      } else if (b[j].doc < a[i].doc) {
        if (join == Join::Either) out.push_back(b[j]);
        ++j;
      } else {
        if (join != Join::LeftOnly) out.push_back(Scored{a[i].doc, a[i].score + b[j].score});
        ++i;
        ++j;
      }
    }
    if (join != Join::Both) out.insert(out.end(), a.begin() + static_cast<std::ptrdiff_t>(i), a.end());
    if (join == Join::Either) out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(j), b.end());
    return out;
  }

  const SearchIndex::Impl& ix_;
  float norm_a_, norm_b_;
  std::vector<std::uint32_t> starts_;
};

}  // namespace

std::vector<Hit> SearchIndex::Impl::search(std::string_view text, std::size_t limit) const {
  std::optional<query::Node> parsed = query::parse(text);  // refusals throw before any work
  if (!parsed || live == 0) return {};
  // Never size anything by the limit beyond the documents there are.
  std::size_t k = std::min<std::size_t>(std::max<std::size_t>(limit, 1), live);

  List found = Evaluator(*this).eval(*parsed);
  auto better = [](const Scored& a, const Scored& b) { return a.score > b.score || (a.score == b.score && a.doc < b.doc); };
  k = std::min(k, found.size());
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(k), found.end(), better);

  std::vector<std::string> pieces = snippet_pieces(text);
  std::vector<Hit> hits;
  hits.reserve(k);
  for (std::size_t i = 0; i < k; ++i) {
    const Doc& d = docs[found[i].doc];
    hits.push_back(Hit{d.id, found[i].score, std::string(snippet_of(d.raw, pieces))});
  }
  return hits;
}

}  // namespace quillo_core::search
