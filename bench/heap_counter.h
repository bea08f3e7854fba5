#pragma once
// Counts the heap a benchmark program holds: the global allocation functions are
// replaced by ones that add and subtract each block's usable size (so allocator
// rounding is included) and keep the highest count reached. Include this header in
// exactly one file of a program.
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace heap_counter {

inline std::atomic<std::int64_t> g_heap{0};
inline std::atomic<std::int64_t> g_peak{0};

// The bytes held now.
inline std::int64_t held() { return g_heap.load(std::memory_order_relaxed); }
// The most held since the last reset_peak().
inline std::int64_t peak() { return g_peak.load(std::memory_order_relaxed); }
inline void reset_peak() { g_peak.store(held(), std::memory_order_relaxed); }

inline void* counted(void* p) {
  if (!p) throw std::bad_alloc();
  const std::int64_t now =
      g_heap.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed) +
      static_cast<std::int64_t>(malloc_usable_size(p));
  std::int64_t top = g_peak.load(std::memory_order_relaxed);
  while (now > top && !g_peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
  }
  return p;
}

inline void* alloc(std::size_t n) { return counted(std::malloc(n ? n : 1)); }

inline void* alloc(std::size_t n, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  return counted(std::aligned_alloc(a, n ? (n + a - 1) / a * a : a));
}

inline void release(void* p) noexcept {
  if (!p) return;
  g_heap.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace heap_counter

void* operator new(std::size_t n) { return heap_counter::alloc(n); }
void* operator new[](std::size_t n) { return heap_counter::alloc(n); }
void operator delete(void* p) noexcept { heap_counter::release(p); }
void operator delete[](void* p) noexcept { heap_counter::release(p); }
void operator delete(void* p, std::size_t) noexcept { heap_counter::release(p); }
void operator delete[](void* p, std::size_t) noexcept { heap_counter::release(p); }
void* operator new(std::size_t n, std::align_val_t a) { return heap_counter::alloc(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return heap_counter::alloc(n, a); }
void operator delete(void* p, std::align_val_t) noexcept { heap_counter::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { heap_counter::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { heap_counter::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { heap_counter::release(p); }
