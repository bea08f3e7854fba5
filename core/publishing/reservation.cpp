/*
 * Gives a request an idempotency key that stays the same when the request is made again. Method,
 * path and body are hashed, and the hash is looked up in the binding's reservations, which yields
 * the old key or a place for a new one. A publication also becomes the binding's pending
 * operation, and a different one must wait until publication_finished holds for the last.
 */
#include "core/publishing/reservation.h"

#include <utility>

#include "core/publishing/binding_file.h"
#include "core/publishing/files.h"
#include "core/util/uuid.h"

namespace quillo_core::publishing {

Delivery<std::string> request_hash_text(std::string_view method, std::string_view path,
                                        const std::optional<util::json>& body) {
  // The array keeps the three parts apart, and a missing body is written as null:
  // ["GET","/x",null]. A body that is itself null therefore gives the same hash.
  const util::json request = util::json::array({method, path, body ? *body : util::json(nullptr)});
  try {
    return Delivery<std::string>::ok(request.dump(-1, ' ', false, nlohmann::detail::error_handler_t::strict));
  } catch (const util::json::exception&) {
    return Delivery<std::string>::fail(failure(kInvalidOrOversizedResponse));
  }
}

Delivery<std::string> request_hash(std::string_view method, std::string_view path,
                                   const std::optional<util::json>& body) {
  auto text = request_hash_text(method, path, body);
  QUILLO_TRY(text);
  return Delivery<std::string>::ok(digest(*text));
}

bool publication_finished(const PublicationBinding& binding) {
  if (!binding.last_operation) return false;
  const PublishOperation& last = *binding.last_operation;
  if (last.state == "verified" || last.state == "verification_failed") return true;
  const bool ended = last.state == "failed" || last.state == "cancelled" || last.state == "conflict";
  // A failed, cancelled or conflicting operation that committed something or touched media still
  // counts as unfinished and holds back other publications.
  return ended && last.cms_committed == false && last.media_effects == "none";
}

Delivery<std::string> reserve(const std::filesystem::path& root, const PublishingContext& context,
                              const PublishingIdentity& identity, PublicationBinding& binding,
                              std::string_view method, std::string_view path,
                              const std::optional<util::json>& body, bool publication) {
  using Key = Delivery<std::string>;
  auto hash = request_hash(method, path, body);
  QUILLO_TRY(hash);

  auto found = binding.reservations.find(*hash);
  const bool is_found = found != binding.reservations.end();
  // True when a key is pending and this request does not own it, either because it has no
  // reservation or because its reservation has another key.
  const bool pending_other =
      binding.operation_key && (!is_found || found->second.idempotency_key != *binding.operation_key);
  if (publication && pending_other && !publication_finished(binding)) return Key::fail(failure(kCheckOutcomeFirst));

  // The key is handed out only once the binding is saved; if saving fails, the caller gets the
  // error and no key.
  auto saved = [&](std::string key) -> Key {
    auto save = save_binding(root, context, identity, binding);
    QUILLO_TRY(save);
    return Key::ok(std::move(key));
  };

  if (is_found) {
    const Reservation& reservation = found->second;
    // Nothing changes in this case, so nothing is saved.
    if (!publication || binding.operation_key == reservation.idempotency_key) {
      return Key::ok(reservation.idempotency_key);
    }
    // The same publication again, after the pending one ended (or with none pending):
    // it becomes the pending one under its old key.
    binding.operation_key = reservation.idempotency_key;
    binding.operation_id = reservation.operation_id;
    binding.last_operation.reset();
    return saved(reservation.idempotency_key);
  }

  // Only a new request meets this limit; a known one has returned above, even with a full history.
  if (binding.reservations.size() >= kMaxReservations) return Key::fail(failure(kHistoryFull));
  std::string key = util::random_uuid();
  Reservation reservation{key, *hash, std::string(method), std::string(path), std::nullopt, std::nullopt};
  if (publication && body) reservation.publication_request = *body;
  binding.reservations.emplace(*hash, std::move(reservation));
  if (publication) {
    binding.operation_key = key;
    binding.operation_id.reset();
    binding.last_operation.reset();
  }
  return saved(std::move(key));
}

void release(PublicationBinding& binding, std::string_view key) {
  // The map is ordered by hash, not by key, so all entries are searched. Only the binding in
  // memory changes; saving it is left to the caller.
  std::erase_if(binding.reservations, [&](const auto& entry) { return entry.second.idempotency_key == key; });
}

}  // namespace quillo_core::publishing
