#pragma once
// Storage of the full-text index: varint coding, the term dictionary and the
// posting lists.
//
// A posting list is one byte vector per term, in increasing document number:
// for each document, varint(document number minus the previous one; the first is
// absolute), varint(frequency), varint(byte length of the positions), then the
// positions as varint gaps (the first from 0). The byte length lets a reader that
// needs no positions jump over them.
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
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

inline std::size_t varint_size(std::uint32_t v) {
  std::size_t n = 1;
  while (v >= 0x80) {
    v >>= 7;
    ++n;
  }
  return n;
}

// Writes at p, which has room for varint_size(v) bytes; returns the end.
inline std::uint8_t* write_varint(std::uint8_t* p, std::uint32_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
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
  std::uint32_t pending = 0;   // bytes of postings waiting in the bulk log

  std::uint32_t live() const { return count - dead; }
};

// Bytes appended in blocks, so growing never moves what is there.
class ByteLog {
 public:
  struct Mark {
    std::size_t blocks = 0;
    std::size_t used = 0;
  };
  // One block: its first `size` bytes are in use.
  struct Block {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;
    std::size_t capacity = 0;
  };

  // Room for n bytes at the end, left for the caller to write; an entry never spans
  // two blocks.
  std::uint8_t* extend(std::size_t n) {
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().size < n) {
      const std::size_t capacity = n > kBlock ? n : kBlock;
      blocks_.push_back(Block{std::make_unique_for_overwrite<std::uint8_t[]>(capacity), 0, capacity});
    }
    Block& b = blocks_.back();
    b.size += n;
    return b.bytes.get() + b.size - n;
  }

  Mark mark() const { return blocks_.empty() ? Mark{} : Mark{blocks_.size(), blocks_.back().size}; }
  void rewind(Mark m) {
    blocks_.resize(m.blocks);
    if (!blocks_.empty()) blocks_.back().size = m.used;
  }

  const std::vector<Block>& blocks() const { return blocks_; }
  void clear() { std::vector<Block>().swap(blocks_); }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;
  std::vector<Block> blocks_;
};

// The n bytes at p (n at most 8) as a little-endian number, zero above them, read
// with fixed-size loads that stay within the n bytes.
inline std::uint64_t load_short(const char* p, std::size_t n) {
  static_assert(std::endian::native == std::endian::little);
  if (n >= 4) {
    std::uint32_t lo, hi;
    std::memcpy(&lo, p, 4);
    std::memcpy(&hi, p + n - 4, 4);
    return lo | std::uint64_t{hi} << (8 * (n - 4));
  }
  if (n == 0) return 0;
  auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

// Interned words: each distinct word gets a dense number, its text kept once.
// Open addressing at most half full; a slot keeps the word's first 16 bytes, so
// a word shorter than that is matched without looking at the stored texts.
class Dictionary {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  static std::uint32_t hash(std::string_view s) {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ s.size();
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t k;
      std::memcpy(&k, s.data() + i, 8);
      h = (h ^ k) * 0xBF58476D1CE4E5B9ULL;
      h ^= h >> 31;
    }
    h ^= load_short(s.data() + i, s.size() - i);
    // Final avalanche (MurmurHash3's fmix64), so the low bits used for the slot
    // depend on every byte.
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDULL;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ULL;
    h ^= h >> 33;
    return static_cast<std::uint32_t>(h);
  }

  // Starts loading the slot where a word of this hash begins its search.
  void prefetch(std::uint32_t h) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[h & mask_]);
  }

  std::uint32_t find(std::string_view word) const {
    if (slots_.empty()) return kNone;
    return slots_[locate(word, hash(word), Head(word))].id;
  }

  // A word's scratch for a caller counting the words of one text: `value` counts
  // for the text numbered `stamp` only, so moving to the next text clears it all.
  struct Mark {
    std::uint32_t stamp = 0;
    std::uint32_t value = 0;
  };

  // The word's number, made when the word is new; `h` is hash(word).
  std::uint32_t intern(std::string_view word, std::uint32_t h) { return slots_[intern_slot(word, h)].id; }
  std::uint32_t intern(std::string_view word) { return intern(word, hash(word)); }
  // The same, also giving the word's scratch, which lives in its slot (already in
  // cache then); the reference holds until the next intern.
  std::uint32_t intern(std::string_view word, std::uint32_t h, Mark*& mark) {
    Slot& s = slots_[intern_slot(word, h)];
    mark = &s.mark;
    return s.id;
  }
  // Sets every scratch back to stamp 0.
  void clear_marks() {
    for (Slot& s : slots_) s.mark = Mark{};
  }

  std::size_t size() const { return terms_.size(); }
  // The text of the word numbered `id`.
  std::string_view word(std::uint32_t id) const { return text(id); }
  Term& operator[](std::uint32_t id) { return terms_[id]; }
  const Term& operator[](std::uint32_t id) const { return terms_[id]; }
  std::vector<Term>& terms() { return terms_; }

  void shrink_to_fit() {
    arena_.shrink_to_fit();
    offsets_.shrink_to_fit();
    terms_.shrink_to_fit();
  }

 private:
  // The first 16 bytes of a word, zero-padded (words hold no zero byte).
  struct Head {
    std::uint64_t a = 0, b = 0;
    Head() = default;
    explicit Head(std::string_view s) {
      const std::size_t n = s.size();
      if (n <= 8) {
        a = load_short(s.data(), n);
        return;
      }
      std::memcpy(&a, s.data(), 8);
      if (n >= 16) {
        std::memcpy(&b, s.data() + 8, 8);
      } else {
        std::memcpy(&b, s.data() + n - 8, 8);
        b >>= 8 * (16 - n);
      }
    }
    bool operator==(const Head&) const = default;
  };

  // Two to a cache line.
  struct alignas(32) Slot {
    Head head;
    std::uint32_t hash = 0;
    std::uint32_t id = kNone;
    Mark mark;
  };

  // The slot of the word, filled when the word is new.
  std::size_t intern_slot(std::string_view word, std::uint32_t h) {
    if ((terms_.size() + 1) * 2 > slots_.size()) grow();
    Head hd(word);
    std::size_t i = locate(word, h, hd);
    if (slots_[i].id != kNone) return i;
    if (arena_.size() + word.size() > UINT32_MAX) throw std::length_error("the word store is full");
    auto id = static_cast<std::uint32_t>(terms_.size());
    offsets_.push_back(static_cast<std::uint32_t>(arena_.size()));
    try {
      terms_.emplace_back();
      arena_.append(word);
    } catch (...) {
      offsets_.resize(id);
      terms_.resize(id);
      throw;
    }
    slots_[i] = Slot{hd, h, id, Mark{}};
    return i;
  }

  // The slot holding the word, or the free slot where it would go.
  std::size_t locate(std::string_view word, std::uint32_t h, const Head& hd) const {
    for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.id == kNone) return i;
      // Equal heads of a word under 16 bytes mean equal words: the zero byte
      // after it must be in the other word too.
      if (s.hash == h && s.head == hd && (word.size() < 16 || text(s.id) == word)) return i;
    }
  }

  std::string_view text(std::uint32_t id) const {
    std::uint32_t begin = offsets_[id];
    std::uint32_t end = id + 1 < offsets_.size() ? offsets_[id + 1] : static_cast<std::uint32_t>(arena_.size());
    return std::string_view(arena_).substr(begin, end - begin);
  }

  void grow() {
    std::size_t n = slots_.empty() ? 1024 : slots_.size() * 2;
    std::vector<Slot> slots(n);
    mask_ = n - 1;
    for (const Slot& s : slots_) {
      if (s.id == kNone) continue;
      std::size_t i = s.hash & mask_;
      while (slots[i].id != kNone) i = (i + 1) & mask_;
      slots[i] = s;
    }
    slots_.swap(slots);
  }

  std::string arena_;                  // the words' texts, back to back
  std::vector<std::uint32_t> offsets_;  // where each word starts in the arena
  std::vector<Term> terms_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace quillo_core::search::detail
