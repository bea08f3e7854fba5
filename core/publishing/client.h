#pragma once
// The delivery operations over one borrowed request interface. A client is made for
// one command call and keeps nothing between calls: no cache, no file.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <utility>

#include "core/publishing/binding.h"
#include "core/publishing/capabilities.h"
#include "core/publishing/context.h"
#include "core/publishing/errors.h"
#include "core/publishing/targets.h"
#include "core/publishing/transport.h"
#include "core/util/json.h"
#include "core/website/clock.h"

namespace quillo_core::publishing {

// The document guard of one delivery call, asked before each network step and after
// each save: nothing, or why the delivery must stop.
using DocumentCheck = std::function<Delivery<void>()>;

// Whole seconds since the Unix epoch: what upload grants are checked against.
using SecondsClock = std::function<std::uint64_t()>;
inline std::uint64_t wall_seconds() { return website::now() / 1000; }

class PublishingClient {
 public:
  // `transport` must outlive the client.
  explicit PublishingClient(PublishingTransport& transport, SecondsClock clock = wall_seconds)
      : transport_(transport), clock_(std::move(clock)) {}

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
  // the document's limits (kTooManyImages); then the registration (reserved, guard,
  // sent, answer checked, reservation dropped and saved), the transfer when the
  // service asks for the bytes (grant checked, guard, the saved document unchanged
  // since the context's hash (kArticleChangedBeforeTransfer), upload), and the
  // completion (guard, reserved, sent, receipt matched to the image (kUploadMismatch),
  // reservation dropped, receipt stored and saved, guard). Request and upload
  // failures come back unchanged; nothing is retried.
  Delivery<util::json> upload_asset(const std::filesystem::path& root, const PublishingContext& context,
                                    const PublishingIdentity& identity, PublicationBinding& binding,
                                    const util::json& request, const DocumentCheck& guard);

 private:
  PublishingTransport& transport_;
  SecondsClock clock_;
};

}  // namespace quillo_core::publishing
