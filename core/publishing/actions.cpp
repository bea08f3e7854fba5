// The delivery actions of PublishingClient: execute, binding and target.
//
// Every action runs the one procedure of `execute` over its row of kActions: which
// draft it works on, how its request is shaped and checked, where it is sent and
// under which scope, and how its answer is checked and recorded in the binding.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/publishing/answers.h"
#include "core/publishing/article.h"
#include "core/publishing/binding_file.h"
#include "core/publishing/client.h"
#include "core/publishing/decode.h"
#include "core/publishing/drafts.h"
#include "core/publishing/files.h"
#include "core/publishing/follow_up.h"
#include "core/publishing/previews.h"
#include "core/publishing/reservation.h"

namespace quillo_core::publishing {

namespace {

using util::json;

constexpr std::string_view kReadScope = "article:read";
constexpr std::string_view kDraftScope = "article:draft";
constexpr std::string_view kReviewScope = "article:review";
constexpr std::string_view kPublishScope = "article:publish";

constexpr std::string_view kGet = "GET";
constexpr std::string_view kPost = "POST";
constexpr std::string_view kPut = "PUT";

// Which cloud draft an action works on (step 10).
enum class DraftRule {
  None,     // none: the action creates one
  Binding,  // the binding's, possibly none
  Request,  // the request's `draft_id`, which must be the bound one
};

// How the request becomes the body and what is checked before sending (step 11).
enum class Shape {
  NewDraft,   // the checked article inside a body of the binding's own
  Revise,     // whitelisted; its article checked and every image uploaded
  Bare,       // nothing sent but the path
  Whitelist,  // whitelisted, sent as shaped
  Preview,    // no body; the request's preview id goes in the path
  FollowUp,   // read, or switched by a boolean `enabled`
  Operation,  // no body; the request's operation id must be the bound one
};

// What an answer is checked against and recorded with.
struct Sent {
  const PublishingContext& context;
  const json& request;                    // the front end's, as the action runs it
  const std::optional<std::string>& key;  // sent with the request, if any
  bool uploaded;                          // a good answer makes the context's hash the last uploaded one
};

// Decodes and checks an answer (step 17) and, once it passed, records its effects in
// the binding (step 18); gives the reply.
using Accept = Delivery<json> (*)(const json& answer, PublicationBinding& binding, const Sent& sent);

struct Action {
  std::string_view name;
  DraftRule draft;
  Shape shape;
  std::string_view method;  // FollowUp: GET, or PUT when switching
  std::string_view path;    // under kDeliveryApiPrefix; {draft}, {preview}, {operation} filled in
  std::string_view scope;   // FollowUp: of the GET; switching needs kPublishScope
  std::span<const std::string_view> keys;  // Whitelist and Revise
  bool publication;                          // start, restore: one pending publication per document
  bool uploaded;                             // revise
  Accept accept;
};

// Decodes `answer` with `read` and runs `check` (record, binding, request); then
// `effects` (record, binding, sent), and gives the record as a generic value.
template <class Read, class Check, class Effects>
Delivery<json> accepted(const json& answer, PublicationBinding& binding, const Sent& sent, Read read, Check check,
                        Effects effects) {
  auto record = decode(answer, read);
  QUILLO_TRY(record);
  QUILLO_TRY(check(*record, binding, sent.request));
  effects(*record, binding, sent);
  return Delivery<json>::ok(json(to_record(*record)));
}

constexpr auto kNoEffects = [](const auto&, PublicationBinding&, const Sent&) {};

void record_revision(const DraftRevision& revision, PublicationBinding& binding, const Sent& sent) {
  binding.draft_id = revision.draft_id;
  binding.revision_id = revision.revision_id;
  if (sent.uploaded) binding.last_uploaded_hash = sent.context.document_hash;
}

void record_operation(const PublishOperation& operation, PublicationBinding& binding, const Sent& sent) {
  binding.operation_id = operation.operation_id;
  if (operation.state == "verified") binding.last_verified_remote_revision = operation.remote_revision;
  binding.last_operation = operation;
  if (!sent.key) return;
  for (auto& [hash, reservation] : binding.reservations) {
    if (reservation.idempotency_key == *sent.key) reservation.operation_id = operation.operation_id;
  }
}

Delivery<void> check_operation_answer(const PublishOperation& operation, const PublicationBinding& binding,
                                      const json& request) {
  if (auto checked = check_operation(operation, binding); !checked) return checked;
  if (!agrees(request, "operation_id", operation.operation_id) || !agrees(request, "revision_id", operation.revision_id)) {
    return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  }
  return Delivery<void>::ok();
}

Delivery<json> new_draft(const json& answer, PublicationBinding& binding, const Sent& sent) {
  return accepted(answer, binding, sent, read_revision, check_new_draft, record_revision);
}

Delivery<json> bound_revision(const json& answer, PublicationBinding& binding, const Sent& sent) {
  return accepted(answer, binding, sent, read_revision, check_bound_revision, record_revision);
}

Delivery<json> whole_draft(const json& answer, PublicationBinding& binding, const Sent& sent) {
  return accepted(answer, binding, sent, read_draft, check_draft_read,
                  [](const DraftRead& draft, PublicationBinding& b, const Sent&) {
                    b.revision_id = draft.current_revision.revision_id;
                    const auto& last = draft.last_operation;
                    // An operation of another pending publication does not replace it.
                    if (last && (!b.operation_key || b.operation_id == last->operation_id)) {
                      b.operation_id = last->operation_id;
                      b.last_operation = *last;
                    }
                  });
}

Delivery<json> preview_receipt(const json& answer, PublicationBinding& binding, const Sent& sent) {
  return accepted(answer, binding, sent, read_preview_receipt, check_preview_receipt, kNoEffects);
}

Delivery<json> preview_package(const json& answer, PublicationBinding& binding, const Sent& sent) {
  return accepted(answer, binding, sent, read_preview_package, check_preview_package, kNoEffects);
}

Delivery<json> review(const json& answer, PublicationBinding& binding, const Sent& sent) {
  return accepted(answer, binding, sent, read_review, check_review, kNoEffects);
}

Delivery<json> follow_up(const json& answer, PublicationBinding& binding, const Sent& sent) {
  return accepted(answer, binding, sent, read_follow_up, check_follow_up, kNoEffects);
}

Delivery<json> operation(const json& answer, PublicationBinding& binding, const Sent& sent) {
  return accepted(answer, binding, sent, read_operation, check_operation_answer, record_operation);
}

constexpr std::string_view kReviseKeys[] = {"expected_revision_id", "content"};
constexpr std::string_view kPrepareKeys[] = {"revision_id"};
constexpr std::string_view kSubmitKeys[] = {"revision_id", "preview_id", "reviewer_id"};
constexpr std::string_view kDecideKeys[] = {"revision_id", "preview_id", "fingerprint", "decision", "comment"};
constexpr std::string_view kPublishKeys[] = {"revision_id", "preview_id", "approval_id", "fingerprint"};
constexpr std::string_view kRecoveryKeys[] = {"publication_id", "expected_remote_revision", "action"};

constexpr auto kNone = DraftRule::None;
constexpr auto kBound = DraftRule::Request;
constexpr auto kAny = DraftRule::Binding;

// upload_asset is handed over to PublishingClient::upload_asset before a row would be
// read; resume_pending becomes one of the rows.
const Action kActions[] = {
    {"create_draft", kNone, Shape::NewDraft, kPost, "article-drafts", kDraftScope, {}, false, false, new_draft},
    {"revise", kBound, Shape::Revise, kPost, "article-drafts/{draft}/revisions", kDraftScope, kReviseKeys, false,
     true, bound_revision},
    {"read_draft", kBound, Shape::Bare, kGet, "article-drafts/{draft}", kReadScope, {}, false, false, whole_draft},
    {"prepare_preview", kBound, Shape::Whitelist, kPost, "article-drafts/{draft}/previews", kDraftScope, kPrepareKeys,
     false, false, preview_receipt},
    {"read_preview", kBound, Shape::Preview, kGet, "article-drafts/{draft}/previews/{preview}", kReadScope, {}, false,
     false, preview_receipt},
    {"preview_package", kBound, Shape::Preview, kGet, "article-drafts/{draft}/previews/{preview}/package", kReadScope,
     {}, false, false, preview_package},
    {"submit", kBound, Shape::Whitelist, kPost, "article-drafts/{draft}/submit", kDraftScope, kSubmitKeys, false,
     false, review},
    {"decide", kBound, Shape::Whitelist, kPost, "article-drafts/{draft}/decisions", kReviewScope, kDecideKeys, false,
     false, review},
    {"start", kBound, Shape::Whitelist, kPost, "article-drafts/{draft}/publish", kPublishScope, kPublishKeys, true,
     false, operation},
    {"restore", kBound, Shape::Whitelist, kPost, "article-drafts/{draft}/restore", kPublishScope, kPublishKeys, true,
     false, operation},
    {"recovery_revision", kBound, Shape::Whitelist, kPost, "article-drafts/{draft}/recovery-revisions", kPublishScope,
     kRecoveryKeys, false, false, bound_revision},
    {"follow_up", kBound, Shape::FollowUp, kGet, "article-drafts/{draft}/follow-up", kReadScope, {}, false, false,
     follow_up},
    {"operation", kAny, Shape::Operation, kGet, "publication-operations/{operation}", kReadScope, {}, false, false,
     operation},
    {"cancel", kAny, Shape::Operation, kPost, "publication-operations/{operation}/cancel", kPublishScope, {}, false,
     false, operation},
    {"reconcile", kAny, Shape::Operation, kPost, "publication-operations/{operation}/reconcile", kPublishScope, {},
     false, false, operation},
};

const Action* find_action(std::string_view name) {
  auto found = std::ranges::find(kActions, name, &Action::name);
  return found == std::end(kActions) ? nullptr : &*found;
}

// The ids a path is built from; each is a resource id when it is used.
struct PathIds {
  std::optional<std::string> draft;
  std::string preview;
  std::string operation;
};

std::string fill(std::string_view pattern, const PathIds& ids) {
  std::string path(kDeliveryApiPrefix);
  while (!pattern.empty()) {
    const std::size_t open = pattern.find('{');
    path.append(pattern.substr(0, open));
    if (open == std::string_view::npos) break;
    const std::size_t close = pattern.find('}', open);
    const std::string_view name = pattern.substr(open + 1, close - open - 1);
    path.append(name == "draft" ? ids.draft.value_or("") : name == "preview" ? ids.preview : ids.operation);
    pattern.remove_prefix(close + 1);
  }
  return path;
}

// The base path of the draft's actions.
std::string draft_path(std::string_view draft_id) { return fill("article-drafts/{draft}", {std::string(draft_id), {}, {}}); }

// True when `value` holds containers nested more than `levels` deep (the value itself
// counting as one level). Never descends further than that.
bool deeper_than(const json& value, std::size_t levels) {
  if (!value.is_structured()) return false;
  if (levels == 0) return true;
  return std::ranges::any_of(value, [&](const json& item) { return deeper_than(item, levels - 1); });
}

bool granted(const PublishingIdentity& identity, std::string_view scope) {
  return std::ranges::find(identity.connection.scopes, scope) != identity.connection.scopes.end();
}

// The request as it leaves step 11: where it goes and with what.
struct Shaped {
  std::string_view method;
  std::string path;
  std::string_view scope;
  std::optional<json> body;
};

// The article of `value` (null when absent).
Delivery<ArticleContent> content_of(const json& value) {
  if (value.is_object()) {
    if (auto found = value.find("content"); found != value.end()) return article(*found);
  }
  return article(json(nullptr));
}

// The delivery lock, or nothing when an earlier holder failed (it is then released
// again at once).
std::optional<binding_lock::Lock::Guard> hold(binding_lock::Lock& lock) {
  auto held = lock.lock();
  if (held.poisoned()) return std::nullopt;
  return held;
}

// The first steps of every call under the lock: the guard asked, then the canonical
// vault root of the context.
Delivery<std::filesystem::path> guarded_root(const DocumentCheck& guard, const PublishingContext& context) {
  QUILLO_TRY(guard());
  return canonical_root(context);
}

}  // namespace

binding_lock::Lock& binding_lock::LOCK() {
  static Lock lock;
  return lock;
}

Delivery<json> request_body(const json& request, std::span<const std::string_view> allowed) {
  using Result = Delivery<json>;
  if (!request.is_object() || deeper_than(request, kMaxRequestDepth)) {
    return Result::fail(failure(kInvalidDeliveryRequest));
  }
  json body = json::object();
  for (const auto& [key, value] : request.items()) {
    if (std::ranges::find(allowed, key) != allowed.end()) {
      body[key] = value;
    } else if (key != "draft_id" && key != "preview_id" && key != "operation_id") {
      return Result::fail(failure(kUnexpectedRequestField));
    }
  }
  return Result::ok(std::move(body));
}

Delivery<json> PublishingClient::execute(std::string_view action, const PublishingContext& context, json request,
                                         const DocumentCheck& guard) {
  using Result = Delivery<json>;
  auto fail = [](PublishingError error) { return Result::fail(std::move(error)); };

  // 1. The lock, for the whole call. An exception passing out of this call poisons it.
  auto held = hold(lock_);
  if (!held) return fail(failure(kLocalStateUnsafe));
  // 2-5. The guard, the vault root, the connection, the binding.
  Delivery<std::filesystem::path> root = guarded_root(guard, context);
  if (!root) return fail(std::move(root.error));
  Delivery<PublishingIdentity> identity = transport_.identity();
  if (!identity) return fail(std::move(identity.error));
  Delivery<PublicationBinding> loaded = load_binding(*root, context, *identity);
  if (!loaded) return fail(std::move(loaded.error));
  PublicationBinding& binding = *loaded;

  // 6. A pending publication becomes the action that finds out how it ended.
  std::string name(action);
  if (name == "resume_pending") {
    if (binding.operation_id) {
      name = "operation";
      request = json{{"operation_id", *binding.operation_id}};
    } else {
      if (!binding.operation_key) return fail(failure(kNothingToResume));
      auto pending = std::ranges::find_if(binding.reservations, [&](const auto& entry) {
        return entry.second.idempotency_key == *binding.operation_key;
      });
      if (pending == binding.reservations.end()) return fail(failure(kNothingToResume));
      const Reservation& reservation = pending->second;
      if (!binding.draft_id) return fail(failure(kInvalidOrOversizedResponse));
      const std::string base = draft_path(*binding.draft_id);
      if (reservation.path == base + "/publish") {
        name = "start";
      } else if (reservation.path == base + "/restore") {
        name = "restore";
      } else {
        return fail(failure(kInvalidOrOversizedResponse));
      }
      if (!reservation.publication_request) return fail(failure(kNoSavedRetry));
      auto hash = request_hash(reservation.method, reservation.path, reservation.publication_request);
      if (reservation.method != kPost || !hash || *hash != reservation.request_hash ||
          !reservation.publication_request->is_object()) {
        return fail(failure(kInvalidOrOversizedResponse));
      }
      request = *reservation.publication_request;
      request["draft_id"] = *binding.draft_id;
    }
  } else if (name == "create_draft" || name == "upload_asset" || name == "revise") {
    // 7. Only what was saved is delivered.
    Delivery<std::string> hash = document_hash(*root, context.document_id);
    if (!hash) return fail(std::move(hash.error));
    if (*hash != context.document_hash) return fail(failure(kSavedDocumentChanged));
  }
  // 8.
  binding.last_local_hash = context.document_hash;
  // 9.
  if (name == "upload_asset") return upload_asset(*root, context, *identity, binding, request, guard);

  // 10. The draft.
  const Action* row = find_action(name);
  PathIds ids;
  const DraftRule rule = row ? row->draft : DraftRule::Request;
  if (rule == DraftRule::Binding) {
    ids.draft = binding.draft_id;
  } else if (rule == DraftRule::Request) {
    Delivery<std::string> draft_id = resource(request, "draft_id");
    if (!draft_id) return fail(std::move(draft_id.error));
    if (binding.draft_id != *draft_id) return fail(failure(kDraftNotBound));
    ids.draft = std::move(*draft_id);
  }

  // 11. The request shaped and checked.
  if (!row) return fail(failure(kUnknownAction));
  Shaped shaped{row->method, {}, row->scope, std::nullopt};
  switch (row->shape) {
    case Shape::NewDraft: {
      Delivery<ArticleContent> content = content_of(request);
      if (!content) return fail(std::move(content.error));
      if (!content->body_html.empty() || !content->asset_ids.empty() || content->featured_asset_id) {
        return fail(failure(kDraftFirst));
      }
      Delivery<ArticleTarget> target = target_for(*identity, context.site_id);
      if (!target) return fail(std::move(target.error));
      if (target->publish_target_id != context.publish_target_id) return fail(failure(kTargetChanged));
      shaped.body = json{{"client_document_uuid", binding.client_document_uuid},
                         {"content", to_value(*content)},
                         {"site_id", context.site_id}};
      break;
    }
    case Shape::Revise: {
      Delivery<json> body = request_body(request, row->keys);
      if (!body) return fail(std::move(body.error));
      Delivery<ArticleContent> content = content_of(*body);
      if (!content) return fail(std::move(content.error));
      for (const std::string& asset_id : content->asset_ids) {
        const bool uploaded = std::ranges::any_of(
            binding.assets, [&](const auto& entry) { return entry.second.asset_id == asset_id; });
        if (!uploaded) return fail(failure(kUploadEveryImage));
      }
      shaped.body = std::move(*body);
      break;
    }
    case Shape::Bare:
      break;
    case Shape::Whitelist: {
      Delivery<json> body = request_body(request, row->keys);
      if (!body) return fail(std::move(body.error));
      shaped.body = std::move(*body);
      break;
    }
    case Shape::Preview: {
      Delivery<std::string> preview_id = resource(request, "preview_id");
      if (!preview_id) return fail(std::move(preview_id.error));
      ids.preview = std::move(*preview_id);
      break;
    }
    case Shape::FollowUp: {
      // Step 10 has made sure the request is an object.
      auto enabled = request.find("enabled");
      if (enabled != request.end()) {
        if (!enabled->is_boolean()) return fail(failure(kInvalidOrOversizedResponse));
        shaped.method = kPut;
        shaped.scope = kPublishScope;
        shaped.body = json{{"enabled", enabled->get<bool>()}};
      }
      break;
    }
    case Shape::Operation: {
      Delivery<std::string> operation_id = resource(request, "operation_id");
      if (!operation_id) return fail(std::move(operation_id.error));
      if (binding.operation_id != *operation_id) return fail(failure(kOperationOtherDocument));
      ids.operation = std::move(*operation_id);
      break;
    }
  }
  shaped.path = fill(row->path, ids);

  // 12.
  if (!granted(*identity, shaped.scope)) return fail(failure(kEnableDeliveryAccess));
  // 13. The key, saved before anything is sent.
  std::optional<std::string> key;
  if (shaped.method != kGet) {
    Delivery<std::string> reserved =
        reserve(*root, context, *identity, binding, shaped.method, shaped.path, shaped.body, row->publication);
    if (!reserved) return fail(std::move(reserved.error));
    key = std::move(*reserved);
  }
  // 14-15.
  if (auto stop = guard(); !stop) return fail(std::move(stop.error));
  Delivery<json> answer = transport_.request(*identity, shaped.method, shaped.path, shaped.body, key);

  // 16. A failed request keeps its reservation; only what the error settles is saved.
  if (!answer) {
    PublishingError& error = answer.error;
    if (error.operation_id && valid_id(*error.operation_id)) {
      binding.operation_id = error.operation_id;
      for (auto& [hash, reservation] : binding.reservations) {
        if (key && reservation.idempotency_key == *key) reservation.operation_id = error.operation_id;
      }
    } else if (row->publication && definitive_refusal(error.code)) {
      binding.operation_key.reset();
      binding.operation_id.reset();
      binding.last_operation.reset();
    } else {
      return fail(std::move(error));
    }
    if (auto saved = save_binding(*root, context, *identity, binding); !saved) return fail(std::move(saved.error));
    return fail(std::move(error));
  }

  // 17-18. The answer checked, then recorded.
  const Sent sent{context, request, key, row->uploaded};
  Delivery<json> reply = row->accept(*answer, binding, sent);
  if (!reply) return reply;
  // 19. A confirmed write other than a publication ends its reservation.
  if (key && !row->publication) release(binding, *key);
  // 20-22.
  if (auto saved = save_binding(*root, context, *identity, binding); !saved) return fail(std::move(saved.error));
  if (auto stop = guard(); !stop) return fail(std::move(stop.error));
  return reply;
}

Delivery<PublicationBinding> PublishingClient::binding(const PublishingContext& context, const DocumentCheck& guard) {
  using Result = Delivery<PublicationBinding>;
  auto fail = [](PublishingError error) { return Result::fail(std::move(error)); };

  auto held = hold(lock_);
  if (!held) return fail(failure(kLocalStateUnsafe));
  Delivery<std::filesystem::path> root = guarded_root(guard, context);
  if (!root) return fail(std::move(root.error));
  // Only whether the saved document can be read matters here.
  if (auto hash = document_hash(*root, context.document_id); !hash) return fail(std::move(hash.error));
  Delivery<PublishingIdentity> identity = transport_.identity();
  if (!identity) return fail(std::move(identity.error));
  Result loaded = load_binding(*root, context, *identity);
  if (!loaded) return loaded;
  if (auto saved = save_binding(*root, context, *identity, *loaded); !saved) return fail(std::move(saved.error));
  if (auto stop = guard(); !stop) return fail(std::move(stop.error));
  return loaded;
}

Delivery<ArticleTarget> PublishingClient::target(std::string_view site_id) {
  using Result = Delivery<ArticleTarget>;
  if (!valid_id(site_id)) return Result::fail(failure(kInvalidResourceId));
  Delivery<PublishingIdentity> identity = transport_.identity();
  QUILLO_TRY(identity);
  return target_for(*identity, site_id);
}

}  // namespace quillo_core::publishing
