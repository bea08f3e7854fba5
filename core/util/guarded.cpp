/*
 * Keeps a per-thread list of held ranks and, in builds without NDEBUG, checks blocking waits
 * against it. A wait calls note_acquiring before it blocks, note_acquired once the lock is held
 * and note_released when the holder ends. With NDEBUG all three do nothing.
 */
#include "core/util/guarded.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quillo_core::util {

const char* lock_rank_name(LockRank rank) {
  switch (rank) {
    case LockRank::Unranked: return "unranked lock";
    case LockRank::Delivery: return "delivery lock";
    case LockRank::GoogleTransition: return "Google transition";
    case LockRank::AgentRuntime: return "agent-runtime lock";
    case LockRank::ProfileWrite: return "profile-write lock";
    case LockRank::OrvaneRefresh: return "Orvane refresh lock";
    case LockRank::WebsiteStore: return "website-store lock";
    case LockRank::OrvaneClient: return "Orvane client lock";
    case LockRank::VaultCore: return "vault-core lock";
  }
  return "lock";
}

namespace detail {

#ifndef NDEBUG
namespace {
thread_local std::vector<LockRank> held;
}

void note_acquiring(LockRank rank) {
  if (rank == LockRank::Unranked) return;
  // Attempts that never wait record their rank unchecked, so the list need not ascend and the
  // newest entry alone would not do.
  for (LockRank h : held) {
    // Equal ranks abort too: holding 22, a thread may wait for 30 but not for 22 or 18.
    if (h >= rank) {
      std::fprintf(stderr, "quillo: lock order violated: waiting for the %s while holding the %s\n",
                   lock_rank_name(rank), lock_rank_name(h));
      std::abort();
    }
  }
}

void note_acquired(LockRank rank) {
  if (rank != LockRank::Unranked) held.push_back(rank);
}

void note_released(LockRank rank) {
  if (rank == LockRank::Unranked) return;
  // Holders may end out of order, so the newest entry of this rank goes, wherever it stands.
  auto it = std::find(held.rbegin(), held.rend(), rank);
  if (it != held.rend()) held.erase(std::next(it).base());
}
#else
void note_acquiring(LockRank) {}
void note_acquired(LockRank) {}
void note_released(LockRank) {}
#endif

}  // namespace detail
}  // namespace quillo_core::util
