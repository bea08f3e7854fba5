#pragma once
// What the fuzz targets share: the input as text, a choice among a target's readers
// taken from its first byte, and the input as a file to read lines from.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/util/fd.h"

namespace quillo_fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The reader the first byte names (modulo `count`) and the text after it; nothing
// to read when the input is empty.
struct Pick {
  std::size_t reader = 0;
  std::string_view text;
};
inline bool pick(const std::uint8_t* data, std::size_t size, std::size_t count, Pick& out) {
  if (size == 0) return false;
  out.reader = data[0] % count;
  out.text = as_text(data + 1, size - 1);
  return true;
}

// A memory file holding `bytes`, positioned at its start: what a reader of a pipe
// reads, in one go. Traps when the file cannot be made, since every run would fail.
inline quillo_core::util::UniqueFd memory_file(std::string_view bytes) {
  quillo_core::util::UniqueFd fd(memfd_create("fuzz", MFD_CLOEXEC));
  if (fd.get() < 0) __builtin_trap();
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n <= 0) __builtin_trap();
    done += static_cast<std::size_t>(n);
  }
  if (lseek(fd.get(), 0, SEEK_SET) != 0) __builtin_trap();
  return fd;
}

}  // namespace quillo_fuzz

#include "core/util/record.h"

namespace quillo_fuzz {

// Reads `text` with a record reader as the callers do: a refusal is a RecordError and
// nothing else. A record read and written out again must read back the same.
template <class Read>
void read_record(std::string_view text, Read read) {
  try {
    (void)quillo_core::util::read_record_text(text, read);
  } catch (const quillo_core::util::RecordError&) {
  }
}

template <class Read, class Write>
void round_trip(std::string_view text, Read read, Write write) {
  namespace util = quillo_core::util;
  std::optional<decltype(util::read_record_text(text, read))> record;
  try {
    record = util::read_record_text(text, read);
  } catch (const util::RecordError&) {
    return;
  }
  if (!(util::read_record_text(util::record_text(write(*record)), read) == *record)) __builtin_trap();
}

}  // namespace quillo_fuzz
