#pragma once
// The delivery operations over one borrowed request interface. A client is made for
// one command call and keeps nothing between calls: no cache, no file.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "core/publishing/binding.h"
#include "core/publishing/capabilities.h"
#include "core/publishing/context.h"
#include "core/publishing/errors.h"
#include "core/publishing/targets.h"
#include "core/publishing/transport.h"
#include "core/util/guarded.h"
#include "core/util/json.h"
#include "core/util/clock.h"

namespace quillo_core::publishing {

// The document guard of one delivery call, asked before each network step and after
// each save: nothing, or why the delivery must stop.
using DocumentCheck = std::function<Delivery<void>()>;

// Whole seconds since the Unix epoch: what upload grants are checked against.
using SecondsClock = std::function<std::uint64_t()>;
inline std::uint64_t wall_seconds() { return util::now() / 1000; }

namespace binding_lock {
// The delivery lock: one delivery action or binding query at a time in the whole
// process, network included; binding files are read and written only under it. A
// holder that ends by an exception leaves it poisoned, and every later action and
// binding query is refused (kLocalStateUnsafe) until the application restarts.
using Lock = util::Guarded<std::monostate, util::LockRank::Delivery>;
// The process-wide lock, made on first use. The commands always use this one.
Lock& LOCK();
}  // namespace binding_lock

// The deepest request an action accepts: a start or restore body is kept three
// levels down in the binding file, whose reader stops at 128 levels, so a request
// deeper than this could be saved but never read back.
inline constexpr std::size_t kMaxRequestDepth = 64;

// The body of a whitelisted action: a new object of the members of `request` whose
// keys are among `allowed` (1 to 5 keys). Missing allowed keys are fine; the keys
// "draft_id", "preview_id" and "operation_id", which travel in the path, are dropped
// unless allowed. Refused: a request that is not an object, or nested deeper than
// kMaxRequestDepth (kInvalidDeliveryRequest); any other key
// (kUnexpectedRequestField).
Delivery<util::json> request_body(const util::json& request, std::span<const std::string_view> allowed);

class PublishingClient {
 public:
  // `transport` and `lock` must outlive the client.
  explicit PublishingClient(PublishingTransport& transport, SecondsClock clock = wall_seconds,
                            binding_lock::Lock& lock = binding_lock::LOCK())
      : transport_(transport), clock_(std::move(clock)), lock_(lock) {}

  // One delivery action for the saved document of `context`, under the delivery lock
  // for the whole call: the guard asked, the context checked against the vault, the
  // binding loaded, the document and `request` checked, the write's idempotency key
  // reserved and saved, the guard asked again, the request sent, the answer decoded
  // and checked against the binding and the request, its effects saved in the
  // binding and the guard asked a third time. Gives the checked answer as a generic
  // value (ascending keys). The actions: create_draft, upload_asset, revise,
  // read_draft, prepare_preview, read_preview, preview_package, submit, decide,
  // start, restore, recovery_revision, follow_up, operation, cancel, reconcile and
  // resume_pending (which ignores `request` and becomes operation, or resends the
  // pending start or restore with its first key). Every failure is a returned
  // PublishingError; nothing is saved before the reservation, the reservation
  // survives every later failure, and a failed transport request saves only what an
  // operation id in its error or a definitive refusal of a publication changes. A
  // poisoned lock gives kLocalStateUnsafe before anything else.
  Delivery<util::json> execute(std::string_view action, const PublishingContext& context, util::json request,
                               const DocumentCheck& guard);

  // The document's binding, under the delivery lock: the guard asked, the context
  // and the saved document checked, the binding loaded (a fresh one for a document
  // never delivered) and saved, so the first query creates the file, and the guard
  // asked again. A poisoned lock gives kLocalStateUnsafe.
  Delivery<PublicationBinding> binding(const PublishingContext& context, const DocumentCheck& guard);

  // Where articles of `site_id` land: the site id must be a resource id
  // (kInvalidResourceId), then the identity and target_for. No lock, no guard.
  Delivery<ArticleTarget> target(std::string_view site_id);

  // What the current connection may do: the identity, then one GET with no body
  // and no key, decoded and accepted by check_capabilities. Identity and request
  // failures come back unchanged. Takes no lock.
  Delivery<PublishingCapabilities> capabilities();

  // Where articles of `site_id` land, read under `identity`: one GET of
  // target_path with no body and no key, decoded and accepted by check_target. A
  // `site_id` that is not a resource id is refused (kInvalidResourceId) before
  // anything is sent; request failures come back unchanged. Takes no lock.
  Delivery<ArticleTarget> target_for(const PublishingIdentity& identity, std::string_view site_id);

  // Delivers one image of the saved document to the bound draft and keeps the
  // service's receipt in `binding` (saved under `root`, `context`, `identity`),
  // keyed by the image's SHA-256; returns the receipt as a generic value. `request`
  // holds `draft_id` and `local_path` (relative to the vault root, written as the
  // document refers to it). The caller holds the delivery lock and has checked that
  // the saved document still has the context's hash. In order, the first failure
  // ending the call and the binding keeping whatever was saved before it:
  // "article:draft" granted (kEnableImageAccess); the draft id (resource's errors)
  // bound (kImageOtherDraft); `local_path` a string (kChooseLocalImage); the saved
  // document read (safe_file's errors) as UTF-8 (kArticleNotUtf8) and referring to
  // the image (kImageNotReferenced); the image read (read_asset's errors) and within
  // the document's limits (kTooManyImages). A receipt in `binding` that confirms
  // these bytes for the draft is returned as it is, with nothing sent. Otherwise the
  // registration (reserved, guard, sent, answer checked), the transfer when the
  // service asks for the bytes (grant checked, else the registration's reservation
  // dropped and saved; guard, the saved document unchanged since the context's hash
  // (kArticleChangedBeforeTransfer), upload), and the completion (guard, reserved,
  // sent, receipt matched to the image (kUploadMismatch), both reservations dropped,
  // receipt stored and saved, guard). The registration's reservation outlives a
  // failure after its answer, so a later call gets the same asset. Request and
  // upload failures come back unchanged; nothing is retried.
  Delivery<util::json> upload_asset(const std::filesystem::path& root, const PublishingContext& context,
                                    const PublishingIdentity& identity, PublicationBinding& binding,
                                    const util::json& request, const DocumentCheck& guard);

 private:
  PublishingTransport& transport_;
  SecondsClock clock_;
  binding_lock::Lock& lock_;
};

}  // namespace quillo_core::publishing
