// The fake Orvane's stateful delivery mode: one site with one publication target,
// drafts with their revisions, images, previews, reviews, publication operations and
// the follow-up, answered as the delivery service answers them.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "core/util/base64.h"
#include "core/util/sha256.h"
#include "tests/support/fake_orvane_delivery.h"

namespace quillo_test {

using quillo_core::util::json;

namespace {

constexpr std::string_view kApi = "/api/quillo/v1/";
constexpr std::string_view kUpload = "/upload/";
constexpr const char* kTemplateRevision = "fixture-template-1";
constexpr const char* kRenderVersion = "fixture-render-1";
constexpr const char* kPermalink = "https://example.com/fixture-article/";
// The states an operation passes through, one per poll.
constexpr const char* kOperationStates[] = {"queued", "uploading_assets", "writing_cms", "verifying", "verified"};
constexpr const char* kStylesheet = "body{font-family:Georgia,serif;margin:0}main{max-width:720px;margin:32px auto}";

// Successes that carry a record go through here and answer 200, including those that create a
// draft, a revision or an operation.
FakeResponse record_reply(const json& record) { return FakeResponse::json(200, quillo_core::util::dump(record)); }

// Builds the error shape {"error":{"code":"...","retryable":false}}. The retryable flag is fixed,
// so a client under test is told not to repeat any request refused through here.
FakeResponse refused(int status, std::string_view code) {
  return FakeResponse::json(status, quillo_core::util::dump(json{{"error", {{"code", code}, {"retryable", false}}}}));
}

// The wall clock in the service's timestamp form, `ahead` seconds from now.
std::string timestamp(std::chrono::seconds ahead = std::chrono::seconds(0)) {
  const std::time_t at = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + ahead);
  std::tm parts{};
  gmtime_r(&at, &parts);
  char text[32];
  // The result is UTC and 20 characters long, such as 2030-01-02T03:04:05Z, so the 32-byte buffer
  // has room for it and its terminator.
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// Splits on '/' and keeps empty segments in the middle but not one at the end: "a/b" gives {a, b},
// "a//b" gives {a, "", b}, "a/" gives {a} and an empty path gives nothing. The routing in deliver
// counts these segments.
std::vector<std::string> segments_of(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    const std::size_t end = path.find('/');
    out.emplace_back(path.substr(0, end));
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  return out;
}

// Reads a string field without throwing. A field that is absent or of another type reads as the
// empty string, so callers can compare or measure the result without checking the type first.
std::string text_of(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
}

// Width and height from a PNG's header chunk; nothing when the bytes are no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes) {
  // The length is given explicitly because the signature is binary data, not ordinary text.
  constexpr std::string_view kSignature("\x89PNG\r\n\x1a\n", 8);
  // 24 bytes are the 8-byte signature, the chunk's 4-byte length and 4-byte type, then 4 bytes
  // each of width and height. This check must come first, since the reads below index up to byte
  // 23.
  if (bytes.size() < 24 || !bytes.starts_with(kSignature) || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  const auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    // PNG stores numbers with the high byte first: 00 00 02 D0 becomes 2 * 256 + 208 = 720. The
    // cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the bits
    // already gathered.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return std::pair{word(16), word(20)};
}

}  // namespace

quillo_core::orvane::QuilloConnection FakeOrvane::fixture_connection() {
  return {"fixture-connection",
          {kFixtureActor, "You"},
          {kFixtureOrganization, "Fixture organization"},
          {"website:read", "brand:read", "article:read", "article:draft", "article:review", "article:publish"}};
}

void FakeOrvane::serve_delivery() {
  std::lock_guard lock(mu_);
  // A second call keeps the drafts, assets and operations already held rather than starting over.
  if (!delivery_) delivery_ = std::make_unique<Delivery>();
}

void FakeOrvane::hold_answer(std::string method, std::string path, std::chrono::milliseconds hold) {
  std::lock_guard lock(mu_);
  // The hold is kept per exact method and path, and a later call for the same pair replaces the
  // earlier value.
  holds_[{std::move(method), std::move(path)}] = hold;
}

// Answers one request from the delivery state, or returns nullopt when the path is not one of this
// mode's. It dereferences delivery_, so serve_delivery must have run first, and it takes no lock
// itself. The usual course is draft, preview, submit, decision, publish, then polls of the
// operation; each step checks the ids and fingerprint handed out by the ones before it.
std::optional<FakeResponse> FakeOrvane::deliver(const FakeRequest& request, const Key& key) {
  const auto& [method, path] = key;
  Delivery& d = *delivery_;
  // One counter serves all kinds of id, so a number is not reused across kinds. On fresh state,
  // creating a draft issues draft-1 and then revision-2 for its first revision.
  const auto next_id = [&](std::string_view kind) { return std::string(kind) + "-" + std::to_string(++d.issued); };

  // The storage a grant points to: the bytes of one registered image, no credentials.
  if (method == "PUT" && path.starts_with(kUpload)) {
    // This branch stands before the bearer check because an upload is identified by the asset id
    // in its path alone. A request that does carry an authorization header is refused, which
    // exposes a client that sends its token to the storage address.
    auto asset = d.assets.find(path.substr(kUpload.size()));
    if (asset == d.assets.end()) return refused(404, "NOT_FOUND");
    if (request.header("authorization")) return refused(400, "CREDENTIALS_NOT_ALLOWED");
    // A repeated PUT replaces the bytes. An empty body still counts as an upload, because the
    // optional then holds an empty string.
    asset->second.bytes = request.body;
    return FakeResponse::text(200, "");
  }
  if (!path.starts_with(kApi)) return std::nullopt;
  const std::vector<std::string> parts = segments_of(std::string_view(path).substr(kApi.size()));
  if (parts.empty()) return std::nullopt;
  // Paths outside this list are handed back before any token is looked at, so this mode does not
  // answer 401 for a route it does not own.
  const bool ours = parts[0] == "capabilities" || parts[0] == "article-drafts" || parts[0] == "publication-operations" ||
                    (parts.size() == 3 && parts[0] == "sites" && parts[2] == "article-target");
  if (!ours) return std::nullopt;
  const Grant* grant = bearer(request);
  // The error here is a plain string, not the object with code and retryable that refused builds.
  if (!grant) return FakeResponse::json(401, R"({"error":"unauthorized"})");
  // The caller's identity is layered: the default connection, then the grant's id and scopes, then
  // the entry in live_ if there is one. That entry replaces the whole record, scopes included.
  quillo_core::orvane::QuilloConnection who = default_connection();
  who.connection_id = grant->connection_id;
  who.scopes = grant->scopes;
  if (auto found = live_.find(grant->connection_id); found != live_.end()) who = found->second;
  // Parsing with exceptions off turns malformed text into a discarded value, which is not an
  // object and so gets the 400 below. An empty body counts as {}, so requests without one pass.
  const json body = request.body.empty() ? json::object() : json::parse(request.body, nullptr, false);
  if (!body.is_object()) return refused(400, "INVALID_REQUEST");

  if (parts[0] == "capabilities" && parts.size() == 1 && method == "GET") {
    const json on = {{"enabled", true}, {"reason_code", nullptr}};
    return record_reply({{"schema_version", 1},
                   {"organization_id", who.organization.id},
                   {"actor_id", who.user.id},
                   {"scopes", who.scopes},
                   {"features",
                    {{"draft", on}, {"follow_up", on}, {"publish", on}, {"read", on}, {"restore", on}, {"review", on}}},
                   {"limits",
                    {{"article_bytes", 1048576},
                     {"image_count", 30},
                     {"image_bytes", 10485760},
                     {"total_image_bytes", 104857600},
                     {"image_pixels", 40000000}}},
                   {"provider_policy_revision", nullptr}});
  }
  // The check of `ours` admits "sites" only with three segments ending in article-target, so
  // parts[1] exists here.
  if (parts[0] == "sites") {
    if (method != "GET") return refused(405, "METHOD_NOT_ALLOWED");
    if (parts[1] != kFixtureSite) return refused(404, "SITE_UNSUPPORTED");
    const json you = {{"id", who.user.id}, {"label", "You"}};
    return record_reply({{"site_id", kFixtureSite},
                   {"organization_id", who.organization.id},
                   {"publish_target_id", kFixtureTarget},
                   {"label", "Local WordPress fixture"},
                   {"authors", json::array({you})},
                   {"categories", json::array()},
                   {"tags", json::array()},
                   {"templates", json::array({{{"id", "fixture-template"}, {"label", "Article"}}})},
                   {"reviewers", json::array({you, {{"id", "fixture-editor"}, {"label", "Editor"}}})},
                   {"bridge_version", "fixture-bridge-1"},
                   {"template_revision", kTemplateRevision},
                   {"render_version", kRenderVersion},
                   {"preview_supported", true},
                   {"guarded_write_supported", true},
                   {"separate_reviewer_required", false},
                   {"policy_revision", "fixture-policy-1"}});
  }

  // A new revision of `draft_id` carrying `content`.
  const auto add_revision = [&](const std::string& draft_id, Delivery::Draft& draft, const json& content,
                                json intent) {
    // The hash covers the serialized content alone; the intent, the ids and the time do not enter
    // into it.
    json revision = {{"draft_id", draft_id},
                     {"revision_id", next_id("revision")},
                     {"organization_id", draft.organization_id},
                     {"site_id", kFixtureSite},
                     {"payload_hash", quillo_core::util::sha256_hex(quillo_core::util::dump(content))},
                     {"template_revision", kTemplateRevision},
                     {"intent", std::move(intent)},
                     {"content", content},
                     {"created_at", timestamp()}};
    // Appending makes this the draft's current revision. It may also move the vector's storage, so
    // references to earlier elements must not be used afterwards.
    draft.revisions.push_back(revision);
    return revision;
  };
  // Ordinary revisions name no source publication; only recovery revisions fill in the two null
  // fields.
  const json publish_intent = {{"action", "publish"}, {"source_publication_id", nullptr}, {"expected_remote_revision", nullptr}};

  if (parts[0] == "article-drafts" && parts.size() == 1) {
    if (method != "POST") return refused(405, "METHOD_NOT_ALLOWED");
    if (text_of(body, "site_id") != kFixtureSite) return refused(422, "SITE_UNSUPPORTED");
    if (!body.contains("content") || !body["content"].is_object()) return refused(422, "INVALID_ARTICLE");
    const std::string draft_id = next_id("draft");
    // Indexing creates the draft with no revisions, so add_revision must follow before the request
    // ends: later requests take revisions.back() as the current revision, which needs at least one
    // element.
    Delivery::Draft& draft = d.drafts[draft_id];
    draft.organization_id = who.organization.id;
    return record_reply(add_revision(draft_id, draft, body["content"], publish_intent));
  }

  if (parts[0] == "publication-operations") {
    auto found = parts.size() >= 2 ? d.operations.find(parts[1]) : d.operations.end();
    if (found == d.operations.end()) return refused(404, "OPERATION_NOT_FOUND");
    json& operation = found->second;
    // Taken before the state changes, so it describes the operation as this request found it. The
    // poll that reaches "verified" therefore still sets updated_at, while later polls leave it
    // alone.
    const bool terminal = operation["state"] == "verified" || operation["state"] == "cancelled";
    if (parts.size() == 3 && parts[2] == "cancel" && method == "POST") {
      // Cancelling a finished operation is not an error: the unchanged record is returned.
      if (!terminal) operation["state"] = "cancelled";
    } else if ((parts.size() == 2 && method == "GET") || (parts.size() == 3 && parts[2] == "reconcile" && method == "POST")) {
      if (!terminal) {
        // Finds the current state in the list and moves one step on. The search ends and at + 1
        // stays in range because "verified", the last entry, and "cancelled", which is not listed,
        // were ruled out above. A new operation is "queued"; the first poll answers
        // "uploading_assets" and the fourth "verified".
        std::size_t at = 0;
        while (operation["state"] != kOperationStates[at]) ++at;
        operation["state"] = kOperationStates[at + 1];
        if (operation["state"] == "verified") {
          // The results appear together on the step to "verified" and not before. Recovery
          // revisions and the follow-up look for cms_committed, and a recovery must quote the
          // remote_revision issued here.
          operation["cms_committed"] = true;
          operation["media_effects"] = operation["uploaded_asset_ids"].empty() ? "none" : "uploaded";
          operation["permalink"] = kPermalink;
          operation["remote_revision"] = next_id("remote");
          operation["inventory_status"] = "registered";
        }
      }
    } else {
      return refused(405, "METHOD_NOT_ALLOWED");
    }
    // A finished operation is answered as it is: it changes no more.
    if (!terminal) operation["updated_at"] = timestamp();
    return record_reply(operation);
  }

  // Everything else is about one draft.
  auto draft_at = d.drafts.find(parts[1]);
  // A draft of another organization gets the same answer as one that does not exist.
  if (draft_at == d.drafts.end() || draft_at->second.organization_id != who.organization.id) {
    return refused(404, "DRAFT_NOT_FOUND");
  }
  const std::string& draft_id = draft_at->first;
  Delivery::Draft& draft = draft_at->second;
  // Refers into the revisions vector, so it must not be read after add_revision has appended to
  // it. The routes below do their checks against it first and append last.
  const json& current = draft.revisions.back();
  const std::string route = parts.size() == 2 ? "" : parts[2];
  // Searches this draft's previews only, so an id from another draft is not found. The result
  // points at the stored record.
  const auto preview_of = [&](const std::string& id) -> json* {
    auto found = draft.previews.find(id);
    return found == draft.previews.end() ? nullptr : &found->second;
  };
  const auto operation_record = [&](const std::string& revision_id, const json& asset_ids) {
    const std::string id = next_id("operation");
    // The order of these ids matters: the last one decides whether a new publication may start and
    // is shown as last_operation.
    draft.operations.push_back(id);
    return d.operations[id] = {{"operation_id", id},
                               {"draft_id", draft_id},
                               {"revision_id", revision_id},
                               {"state", "queued"},
                               {"cms_committed", false},
                               {"media_effects", "none"},
                               {"uploaded_asset_ids", asset_ids},
                               {"permalink", nullptr},
                               {"remote_revision", nullptr},
                               {"inventory_status", "pending"},
                               {"error_code", nullptr},
                               {"updated_at", timestamp()}};
  };

  // The segment count is checked as well because a doubled slash also gives an empty route:
  // "article-drafts/x//y" splits into four segments with an empty third.
  if (route.empty() && method == "GET" && parts.size() == 2) {
    json reviews = json::array();
    // Reviews are stored oldest first and answered newest first, unlike the history, which keeps
    // its stored order.
    for (auto it = draft.reviews.rbegin(); it != draft.reviews.rend(); ++it) reviews.push_back(*it);
    return record_reply({{"draft_id", draft_id},
                   {"organization_id", draft.organization_id},
                   {"site_id", kFixtureSite},
                   {"author_id", who.user.id},
                   {"current_revision", current},
                   {"history", draft.revisions},
                   {"next_cursor", nullptr},
                   {"reviews", std::move(reviews)},
                   {"last_operation", draft.operations.empty() ? json(nullptr)
                                                                : d.operations.at(draft.operations.back())}});
  }
  if (route == "assets" && method == "POST" && parts.size() == 3) {
    const json size = body.value("bytes", json(nullptr));
    const std::string mime = text_of(body, "mime");
    // A negative or fractional size fails the unsigned test, as does a missing one, which reads as
    // null. Of the hash only the length of 64 is checked here.
    if (!size.is_number_unsigned() || mime.empty() || text_of(body, "sha256").size() != 64) {
      return refused(422, "ASSET_INVALID");
    }
    char uuid[40];
    // The asset id has the shape of a UUID, with the shared counter as its last twelve digits: a
    // count of 3 ends in 000000000003. That makes 36 characters, within the buffer of 40. The cast
    // matches the argument to %llu on platforms where the 64-bit type is a different one.
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012llu", static_cast<unsigned long long>(++d.issued));
    // Bytes left empty mean that nothing has been uploaded yet; completing the asset and naming it
    // in a revision are both refused until they are set.
    d.assets[uuid] = {draft_id, mime, std::nullopt};
    return record_reply({{"asset_id", uuid},
                   {"draft_id", draft_id},
                   {"status", "pending"},
                   {"upload",
                    {{"url", origin() + std::string(kUpload) + uuid},
                     {"method", "PUT"},
                     {"headers", {{"content-type", mime}}},
                     {"expires_at", timestamp(std::chrono::minutes(15))},
                     {"max_bytes", size}}}});
  }
  if (route == "assets" && method == "POST" && parts.size() == 5 && parts[4] == "complete") {
    auto asset = d.assets.find(parts[3]);
    // Assets of all drafts share one map, so the draft id has to be compared to keep an image with
    // the draft it was registered for.
    if (asset == d.assets.end() || asset->second.draft_id != draft_id) return refused(404, "NOT_FOUND");
    if (!asset->second.bytes) return refused(409, "UPLOAD_UNCONFIRMED");
    const std::string& bytes = *asset->second.bytes;
    // The hash, size and dimensions are computed from the bytes that arrived, not from what was
    // declared at registration. Bytes that are not a PNG keep the declared type and report 0 by 0.
    const auto size = png_size(bytes);
    return record_reply({{"asset_id", asset->first},
                   {"draft_id", draft_id},
                   {"status", "ready"},
                   {"sha256", quillo_core::util::sha256_hex(bytes)},
                   {"bytes", bytes.size()},
                   {"mime", size ? std::string("image/png") : asset->second.mime},
                   {"width", size ? size->first : 0},
                   {"height", size ? size->second : 0}});
  }
  if (route == "revisions" && method == "POST") {
    // An edit must name the revision it started from. If two edits both start from revision-2, the
    // first is stored under a new id and the second gets the conflict.
    if (text_of(body, "expected_revision_id") != current["revision_id"]) return refused(409, "SOURCE_CONFLICT");
    if (!body.contains("content") || !body["content"].is_object()) return refused(422, "INVALID_ARTICLE");
    // Content without asset_ids passes as an empty list. An id that is no string is treated like
    // an unknown one, and one unusable image refuses the whole revision before anything is stored.
    for (const json& id : body["content"].value("asset_ids", json::array())) {
      auto asset = id.is_string() ? d.assets.find(id.get<std::string>()) : d.assets.end();
      if (asset == d.assets.end() || asset->second.draft_id != draft_id || !asset->second.bytes) {
        return refused(422, "ASSET_INVALID");
      }
    }
    return record_reply(add_revision(draft_id, draft, body["content"], publish_intent));
  }
  if (route == "recovery-revisions" && method == "POST") {
    auto published = d.operations.find(text_of(body, "publication_id"));
    // Only a publication of this draft that reached the CMS can be recovered from; a queued or
    // cancelled operation has cms_committed false.
    if (published == d.operations.end() || published->second["draft_id"] != draft_id ||
        published->second["cms_committed"] != true) {
      return refused(409, "NO_PENDING_OPERATION");
    }
    // The caller must quote the remote revision recorded when the publication was verified. A
    // missing field reads as null and does not match it.
    if (body.value("expected_remote_revision", json(nullptr)) != published->second["remote_revision"]) {
      return refused(409, "SOURCE_CONFLICT");
    }
    const std::string action = text_of(body, "action");
    if (action != "unpublish" && action != "restore_previous") return refused(422, "INVALID_ARTICLE");
    json content;
    // The content comes from the revision that was published, which may be older than the current
    // one.
    for (const json& revision : draft.revisions) {
      if (revision["revision_id"] == published->second["revision_id"]) content = revision["content"];
    }
    // The recovery becomes the current revision, so approvals of earlier revisions no longer count
    // and it needs its own preview and review before it can go out.
    return record_reply(add_revision(draft_id, draft, content,
                               {{"action", action},
                                {"source_publication_id", published->first},
                                {"expected_remote_revision", body["expected_remote_revision"]}}));
  }
  if (route == "previews" && method == "POST" && parts.size() == 3) {
    if (text_of(body, "revision_id") != current["revision_id"]) return refused(409, "SOURCE_CONFLICT");
    const std::string id = next_id("preview");
    const bool publishing = current["intent"]["action"] == "publish";
    // The fingerprint mixes the preview id with the payload hash, so two previews of the same
    // revision differ. An approval given for one therefore does not cover the other.
    draft.previews[id] = {{"preview_id", id},
                          {"revision_id", current["revision_id"]},
                          {"fingerprint", quillo_core::util::sha256_hex(id + ":" + current["payload_hash"].get<std::string>())},
                          {"template_revision", kTemplateRevision},
                          {"render_version", kRenderVersion},
                          {"kind", publishing ? "site_render" : "recovery_summary"},
                          {"status", "ready"},
                          {"checked_at", timestamp()},
                          {"expires_at", timestamp(std::chrono::minutes(10))},
                          {"warnings", json::array()}};
    // The stored preview is ready at once, but this reply is a copy altered to say "building". A
    // client has to fetch the preview again to see it ready.
    json building = draft.previews[id];
    building["status"] = "building";
    building["checked_at"] = nullptr;
    return record_reply(building);
  }
  if (route == "previews" && method == "GET" && parts.size() >= 4) {
    json* preview = preview_of(parts[3]);
    if (!preview) return refused(404, "PREVIEW_NOT_FOUND");
    if (parts.size() == 4) return record_reply(*preview);
    if (parts.size() != 5 || parts[4] != "package") return refused(404, "NOT_FOUND");
    json content;
    // Looks up the content by the preview's own revision, since the draft may have gained newer
    // ones since the preview was made.
    for (const json& revision : draft.revisions) {
      if (revision["revision_id"] == (*preview)["revision_id"]) content = revision["content"];
    }
    const std::string html = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                             text_of(content, "title") +
                             "</title><link rel=\"stylesheet\" href=\"assets/site.css\"></head><body><main><h1>" +
                             text_of(content, "title") + "</h1>" + text_of(content, "body_html") +
                             "</main></body></html>";
    // The asset's path must stay equal to the stylesheet link in the html above. Its hash is that
    // of the raw stylesheet, not of the base64 text.
    return record_reply({{"preview_id", (*preview)["preview_id"]},
                   {"revision_id", (*preview)["revision_id"]},
                   {"fingerprint", (*preview)["fingerprint"]},
                   {"html", html},
                   {"assets",
                    json::array({{{"path", "assets/site.css"},
                                  {"mime", "text/css"},
                                  {"sha256", quillo_core::util::sha256_hex(kStylesheet)},
                                  {"bytes_base64", quillo_core::util::base64_encode(std::string_view(kStylesheet))}}})},
                   {"expires_at", (*preview)["expires_at"]}});
  }
  if (route == "submit" && method == "POST") {
    const json* preview = preview_of(text_of(body, "preview_id"));
    // An unknown preview, or one that belongs to a different revision than the request names, is a
    // 404. A matching pair that is merely out of date gets the 409 on the next line.
    if (!preview || (*preview)["revision_id"] != text_of(body, "revision_id")) return refused(404, "PREVIEW_NOT_FOUND");
    if ((*preview)["revision_id"] != current["revision_id"]) return refused(409, "REVIEW_STALE");
    draft.reviews.push_back({{"review_id", next_id("review")},
                             {"revision_id", (*preview)["revision_id"]},
                             {"preview_id", (*preview)["preview_id"]},
                             {"reviewer_id", text_of(body, "reviewer_id")},
                             {"submitter_id", who.user.id},
                             {"fingerprint", (*preview)["fingerprint"]},
                             {"decision", "pending"},
                             {"comment", ""},
                             {"created_at", timestamp()},
                             {"decided_at", nullptr}});
    return record_reply(draft.reviews.back());
  }
  if (route == "decisions" && method == "POST") {
    const std::string decision = text_of(body, "decision");
    // Walks from the newest review, so if the same preview was submitted twice, the later
    // submission is the one decided.
    for (auto it = draft.reviews.rbegin(); it != draft.reviews.rend(); ++it) {
      json& review = *it;
      if (review["revision_id"] != text_of(body, "revision_id") || review["preview_id"] != text_of(body, "preview_id")) {
        continue;
      }
      const bool decidable = review["decision"] == "pending" && review["reviewer_id"] == who.user.id &&
                             review["revision_id"] == current["revision_id"] &&
                             review["fingerprint"] == text_of(body, "fingerprint") &&
                             (decision == "approve" || decision == "request_changes");
      // Stops at the first match instead of trying older reviews: once the newest one is decided,
      // a second decision for the same preview is refused.
      if (!decidable) break;
      review["decision"] = decision;
      review["comment"] = text_of(body, "comment");
      review["decided_at"] = timestamp();
      return record_reply(review);
    }
    return refused(409, "REVIEW_STALE");
  }
  // Publishing and restoring run the same checks and start the same kind of operation; the current
  // revision's intent is what tells them apart.
  if ((route == "publish" || route == "restore") && method == "POST" && parts.size() == 3) {
    // Checking the last operation is enough, because this test lets no new one start while another
    // is unfinished. Operations advance only when polled or cancelled, so a client that does
    // neither keeps the draft blocked.
    if (!draft.operations.empty()) {
      const json& last = d.operations.at(draft.operations.back());
      if (last["state"] != "verified" && last["state"] != "cancelled") return refused(409, "OPERATION_IN_PROGRESS");
    }
    const json* preview = preview_of(text_of(body, "preview_id"));
    const std::string revision_id = text_of(body, "revision_id");
    if (!preview || (*preview)["revision_id"] != revision_id) return refused(404, "PREVIEW_NOT_FOUND");
    bool approved = false;
    for (const json& review : draft.reviews) {
      // One single review must satisfy everything: the named id, an approval, this revision and
      // this preview's fingerprint.
      approved = approved || (review["review_id"] == text_of(body, "approval_id") && review["decision"] == "approve" &&
                              review["revision_id"] == revision_id && review["fingerprint"] == (*preview)["fingerprint"]);
    }
    if (revision_id != current["revision_id"] || !approved || text_of(body, "fingerprint") != (*preview)["fingerprint"]) {
      return refused(409, "REVIEW_STALE");
    }
    // The revision was just shown to be the current one, so its content supplies the list of
    // images.
    return record_reply(operation_record(revision_id, current["content"].value("asset_ids", json::array())));
  }
  if (route == "follow-up" && parts.size() == 3 && (method == "GET" || method == "PUT")) {
    if (method == "PUT") {
      if (!body.contains("enabled") || !body["enabled"].is_boolean()) return refused(422, "INVALID_REQUEST");
      draft.follow_up = body["enabled"].get<bool>();
      // Each PUT that enables the follow-up sets the due time to seven days from now, even if it
      // was already enabled. Disabling clears it.
      draft.follow_up_due = draft.follow_up ? std::optional(timestamp(std::chrono::hours(24 * 7))) : std::nullopt;
    }
    json publication = nullptr;
    // The ids run oldest first and later matches overwrite earlier ones, so this ends with the
    // newest committed publication, or null if there is none.
    for (const std::string& id : draft.operations) {
      if (d.operations.at(id)["cms_committed"] == true) publication = id;
    }
    return record_reply({{"draft_id", draft_id},
                         {"enabled", draft.follow_up},
                         {"state", draft.follow_up ? "pending" : "unavailable"},
                         {"due_at", draft.follow_up_due ? json(*draft.follow_up_due) : json(nullptr)},
                         {"publication_id", publication},
                         {"window_start", nullptr},
                         {"window_end", nullptr},
                         {"evidence", json::array()},
                         {"next_action", nullptr}});
  }
  // Known routes called with an unsupported method or segment count also end here, so under a
  // draft they answer 404 and not 405.
  return refused(404, "NOT_FOUND");
}

}  // namespace quillo_test
