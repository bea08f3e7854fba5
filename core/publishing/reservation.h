#pragma once
// Idempotency keys of delivery writes. Every write (any request but GET) carries a
// key, and the same request carries the same key on every attempt, across failures,
// restarts and lost answers, so the service performs it at most once. The keys live
// in the document's binding, remembered under the hash of their request, and the
// binding is saved before a key is handed out: a crash or a lost answer after sending
// can only lead to the same request going out again with the same key.
//
// A publication write (start, restore) is also held to one pending publication per
// document: a new one may begin only when the last is known to be finished or known
// to have left the site untouched.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/publishing/binding.h"
#include "core/publishing/context.h"
#include "core/publishing/errors.h"
#include "core/publishing/transport.h"
#include "core/util/json.h"

namespace quillo_core::publishing {

// The most reservations one binding holds.
inline constexpr std::size_t kMaxReservations = 512;

// The text a request is hashed by: the compact JSON array [method, path, body], the
// body null when there is none, e.g. `["POST","/api/quillo/v1/x/cancel",null]`. The
// body's object members are in ascending byte order of their keys, strings escape
// only quote, backslash and control characters and keep non-ASCII as UTF-8. A body
// with a text that is not UTF-8 cannot be written: kInvalidOrOversizedResponse.
Delivery<std::string> request_hash_text(std::string_view method, std::string_view path,
                                        const std::optional<util::json>& body);
// The lower-case hex SHA-256 of request_hash_text: the key a reservation is stored
// under, and what a resent publication is recomputed with.
Delivery<std::string> request_hash(std::string_view method, std::string_view path,
                                   const std::optional<util::json>& body);

// True when the binding's last publication has ended: "verified" or
// "verification_failed", or "failed", "cancelled" or "conflict" with the site known
// untouched (cms_committed present and false, media_effects "none"). A binding
// without a last operation has not.
bool publication_finished(const PublicationBinding& binding);

// The idempotency key for one write, the binding changed in place and saved (through
// save_binding with `root`, `context` and `identity`) before the key is returned.
// An identical earlier request gets its saved key; a new one gets a fresh random
// UUID and a reservation. With `publication` set (start, restore) the binding's
// operation_key moves to the request's key and, for a different request than the
// pending one, the pending publication must be finished first (kCheckOutcomeFirst).
// Errors: a body that cannot be written (kInvalidOrOversizedResponse), a pending
// publication (kCheckOutcomeFirst), a full binding (kHistoryFull), each changing
// nothing; a failed save gives the save's error and leaves the change only in
// memory, for the caller to discard. Takes no lock: callers hold the delivery lock.
Delivery<std::string> reserve(const std::filesystem::path& root, const PublishingContext& context,
                              const PublishingIdentity& identity, PublicationBinding& binding,
                              std::string_view method, std::string_view path,
                              const std::optional<util::json>& body, bool publication);

// Ends the reservations of a confirmed write: removes every reservation holding
// `key` from the binding (in memory; the caller saves).
void release(PublicationBinding& binding, std::string_view key);

}  // namespace quillo_core::publishing
