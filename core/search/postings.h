#pragma once
// Storage of the full-text index: varint coding, the term dictionary and the
// posting lists.
//
// A posting list is one byte vector per term, in increasing document number:
// for each document, varint(document number minus the previous one; the first is
// absolute), varint(frequency), varint(byte length of the positions), then the
// positions as varint gaps (the first from 0). The byte length lets a reader that
// needs no positions jump over them.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quillo_core::search::detail {

inline void put_varint(std::vector<std::uint8_t>& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

inline void put_varint(std::string& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(v | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

inline std::uint32_t get_varint(const std::uint8_t*& p) {
  std::uint32_t b = *p++;
  if (b < 0x80) return b;
  std::uint32_t v = b & 0x7F;
  for (int shift = 7;; shift += 7) {
    b = *p++;
    v |= (b & 0x7F) << shift;
    if (b < 0x80) return v;
  }
}

struct Term {
  std::vector<std::uint8_t> postings;
  std::uint32_t last_doc = 0;  // document number of the last posting (0 when none)
  std::uint32_t count = 0;     // postings in the list
  std::uint32_t dead = 0;      // postings whose document has left the index
  std::uint32_t live() const { return count - dead; }
};

// Interned words: each distinct word gets a dense number, its text kept once.
class Dictionary {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  std::uint32_t find(std::string_view word) const {
    if (slots_.empty()) return kNone;
    std::uint32_t h = hash(word);
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      std::uint32_t s = slots_[i];
      if (s == 0) return kNone;
      if (hashes_[s - 1] == h && text(s - 1) == word) return s - 1;
    }
  }

  std::uint32_t intern(std::string_view word) {
    if ((terms_.size() + 1) * 2 > slots_.size()) grow();
    std::uint32_t h = hash(word);
    std::size_t i = h & mask_;
    for (;; i = (i + 1) & mask_) {
      std::uint32_t s = slots_[i];
      if (s == 0) break;
      if (hashes_[s - 1] == h && text(s - 1) == word) return s - 1;
    }
    if (arena_.size() + word.size() > UINT32_MAX) throw std::length_error("the word store is full");
    auto id = static_cast<std::uint32_t>(terms_.size());
    offsets_.push_back(static_cast<std::uint32_t>(arena_.size()));
    try {
      hashes_.push_back(h);
      terms_.emplace_back();
      arena_.append(word);
    } catch (...) {
      offsets_.resize(id);
      hashes_.resize(id);
      terms_.resize(id);
      throw;
    }
    slots_[i] = id + 1;
    return id;
  }

  std::size_t size() const { return terms_.size(); }
  Term& operator[](std::uint32_t id) { return terms_[id]; }
  const Term& operator[](std::uint32_t id) const { return terms_[id]; }
  std::vector<Term>& terms() { return terms_; }

  void shrink_to_fit() {
    arena_.shrink_to_fit();
    offsets_.shrink_to_fit();
    hashes_.shrink_to_fit();
    terms_.shrink_to_fit();
  }

 private:
  std::string_view text(std::uint32_t id) const {
    std::uint32_t begin = offsets_[id];
    std::uint32_t end = id + 1 < offsets_.size() ? offsets_[id + 1] : static_cast<std::uint32_t>(arena_.size());
    return std::string_view(arena_).substr(begin, end - begin);
  }

  static std::uint32_t hash(std::string_view s) {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t k;
      std::memcpy(&k, s.data() + i, 8);
      h = (h ^ k) * 0xBF58476D1CE4E5B9ULL;
      h ^= h >> 29;
    }
    std::uint64_t k = 0;
    std::memcpy(&k, s.data() + i, s.size() - i);
    h = (h ^ k) * 0x94D049BB133111EBULL;
    h ^= h >> 32;
    return static_cast<std::uint32_t>(h);
  }

  void grow() {
    std::size_t n = slots_.empty() ? 1024 : slots_.size() * 2;
    std::vector<std::uint32_t> slots(n, 0);
    mask_ = n - 1;
    for (std::uint32_t id = 0; id < terms_.size(); ++id) {
      std::size_t i = hashes_[id] & mask_;
      while (slots[i] != 0) i = (i + 1) & mask_;
      slots[i] = id + 1;
    }
    slots_.swap(slots);
  }

  std::string arena_;                  // the words' texts, back to back
  std::vector<std::uint32_t> offsets_;  // where each word starts in the arena
  std::vector<std::uint32_t> hashes_;
  std::vector<Term> terms_;
  std::vector<std::uint32_t> slots_;  // open addressing: term number + 1, 0 when free
  std::size_t mask_ = 0;
};

}  // namespace quillo_core::search::detail
