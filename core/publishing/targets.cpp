/*
 * Fetches the article target of one site, turns the service's JSON into checked values and writes
 * such values back as ordered JSON. target_for drives the reading: it checks the site id, sends
 * the GET, has decode run read_target over the answer and holds the result to check_target.
 * Reading settles the record's shape, checking settles ids and sizes, so a target straight from
 * read_target is not yet tied to the site that was asked for. The functions share no state.
 */
#include "core/publishing/targets.h"

#include "core/publishing/client.h"
#include "core/publishing/decode.h"
#include "core/publishing/files.h"

namespace quillo_core::publishing {

namespace {

using util::ordered_json;
using util::RecordForm;
using util::RecordNode;
using util::RecordReader;
using util::RecordRules;
using util::UnknownKeys;

constexpr std::string_view kChoiceFields[] = {"id", "label"};
// Same order as the members of ArticleTarget. A new field has to go into this list, the struct,
// read_target and to_record together.
constexpr std::string_view kTargetFields[] = {"site_id",
                                              "organization_id",
                                              "publish_target_id",
                                              "label",
                                              "authors",
                                              "categories",
                                              "tags",
                                              "templates",
                                              "reviewers",
                                              "bridge_version",
                                              "template_revision",
                                              "render_version",
                                              "preview_supported",
                                              "guarded_write_supported",
                                              "separate_reviewer_required",
                                              "policy_revision"};

constexpr RecordRules kChoice{kChoiceFields, UnknownKeys::Refuse, RecordForm::Object};
constexpr RecordRules kTarget{kTargetFields, UnknownKeys::Refuse, RecordForm::Object};

// Reads a list without limiting it; check_choices applies the limits once the whole target is
// decoded.
std::vector<TargetChoice> choices(const RecordReader& r, std::string_view key) {
  return util::as_list(r.field(key), read_choice);
}

// The count is tested before any entry is looked at. An empty list passes, and label length is in
// bytes, so a two-byte UTF-8 character counts twice.
Delivery<void> check_choices(const std::vector<TargetChoice>& list) {
  if (list.size() > kMaxTargetChoices) return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  for (const TargetChoice& choice : list) {
    if (auto checked = id(choice.id); !checked) return checked;
    if (choice.label.size() > kMaxChoiceLabelBytes) return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  }
  return Delivery<void>::ok();
}

ordered_json choices_record(const std::vector<TargetChoice>& list) {
  // Starting from array() makes an empty list come out as []; a default-constructed value would be
  // null.
  ordered_json out = ordered_json::array();
  for (const TargetChoice& choice : list) out.push_back(to_record(choice));
  return out;
}

}  // namespace

// The prefix already ends in a slash: "s1" gives "/api/quillo/v1/sites/s1/article-target".
std::string target_path(std::string_view site_id) {
  std::string path(kDeliveryApiPrefix);
  path.append("sites/").append(site_id).append("/article-target");
  return path;
}

TargetChoice read_choice(const RecordNode& node) {
  RecordReader r(node, kChoice);
  return {r.text("id"), r.text("label")};
}

ArticleTarget read_target(const RecordNode& node) {
  RecordReader r(node, kTarget);
  // The values fill the struct by position, so their order must be that of its members. Two
  // neighbouring texts or lists swapped here would still compile and exchange their contents.
  return {r.text("site_id"),
          r.text("organization_id"),
          r.text("publish_target_id"),
          r.text("label"),
          choices(r, "authors"),
          choices(r, "categories"),
          choices(r, "tags"),
          choices(r, "templates"),
          choices(r, "reviewers"),
          r.text("bridge_version"),
          r.text("template_revision"),
          r.text("render_version"),
          r.boolean("preview_supported"),
          r.boolean("guarded_write_supported"),
          r.boolean("separate_reviewer_required"),
          r.text("policy_revision")};
}

Delivery<void> check_target(const ArticleTarget& target, const PublishingIdentity& identity, std::string_view site_id) {
  // The later checks look only at form and size, so a well-formed answer about another site or
  // organization would pass them; only this comparison stops it.
  if (target.site_id != site_id || target.organization_id != identity.connection.organization.id) {
    return Delivery<void>::fail(failure(kInvalidOrOversizedResponse));
  }
  if (auto checked = id(target.publish_target_id); !checked) return checked;
  // Pointers keep the five lists from being copied into the loop's initializer list.
  for (const auto* list : {&target.authors, &target.categories, &target.tags, &target.templates, &target.reviewers}) {
    if (auto checked = check_choices(*list); !checked) return checked;
  }
  return Delivery<void>::ok();
}

ordered_json to_record(const TargetChoice& choice) {
  ordered_json out = ordered_json::object();
  out["id"] = choice.id;
  out["label"] = choice.label;
  return out;
}

// ordered_json keeps keys in insertion order, so the order of these assignments is the order of
// the output.
ordered_json to_record(const ArticleTarget& target) {
  ordered_json out = ordered_json::object();
  out["site_id"] = target.site_id;
  out["organization_id"] = target.organization_id;
  out["publish_target_id"] = target.publish_target_id;
  out["label"] = target.label;
  out["authors"] = choices_record(target.authors);
  out["categories"] = choices_record(target.categories);
  out["tags"] = choices_record(target.tags);
  out["templates"] = choices_record(target.templates);
  out["reviewers"] = choices_record(target.reviewers);
  out["bridge_version"] = target.bridge_version;
  out["template_revision"] = target.template_revision;
  out["render_version"] = target.render_version;
  out["preview_supported"] = target.preview_supported;
  out["guarded_write_supported"] = target.guarded_write_supported;
  out["separate_reviewer_required"] = target.separate_reviewer_required;
  out["policy_revision"] = target.policy_revision;
  return out;
}

Delivery<ArticleTarget> PublishingClient::target_for(const PublishingIdentity& identity, std::string_view site_id) {
  using Result = Delivery<ArticleTarget>;
  // The id becomes part of the path: anything but a resource id could change it.
  QUILLO_TRY(id(site_id));
  // A GET changes nothing at the service, so it goes out without a body or a reserved idempotency
  // key.
  Delivery<util::json> answer = transport_.request(identity, "GET", target_path(site_id), std::nullopt, std::nullopt);
  QUILLO_TRY(answer);
  Result target = decode(*answer, read_target);
  if (!target) return target;
  // Checked against the same identity the request was sent under, not a newly read one.
  QUILLO_TRY(check_target(*target, identity, site_id));
  return target;
}

}  // namespace quillo_core::publishing
