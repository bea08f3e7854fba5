/*
 * Reads, writes and checks a site's brand context and the binding that ties a local page to its
 * remote one. The readers look at presence and kinds only, so their results must still pass
 * validate_metadata before they are kept. That function works inwards: the binding, the context's
 * ids and its match with the binding, the list limits, then the items through check_items. Last it
 * measures the text write_brand_context produces, so a change to that writer also changes which
 * contexts are accepted.
 */
#include "core/orvane/brand_context.h"

#include <unordered_set>

#include "core/orvane/origin.h"
#include "core/orvane/text_rules.h"
#include "core/util/uri.h"

namespace quillo_core::orvane {

namespace {

// In these tables position matters as well as name, since a record may come as an array: the third
// element of a context is its revision.
constexpr std::string_view kItemFields[] = {"id", "label", "text", "source_url", "updated_at"};
constexpr std::string_view kContextFields[] = {"site_id", "organization_id", "revision", "fetched_at", "items", "gaps"};
constexpr std::string_view kBindingFields[] = {"origin",  "connection_id", "organization_id",
                                               "site_id", "page_id",       "source_revision"};

util::Outcome<void> fail(std::string_view text) { return util::Outcome<void>::fail(std::string(text)); }

bool ascii_iequals(std::string_view a, std::string_view b) {
  // Equal lengths let the loop index both texts with one counter.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The first of `ids` that breaks the identifier rule, as its failure.
util::Outcome<void> ids(std::initializer_list<const std::string*> texts) {
  // The list holds pointers so that passing the ids copies no strings.
  for (const std::string* text : texts) {
    if (auto valid = id(*text); !valid) return valid;
  }
  return util::Outcome<void>::ok();
}

util::Outcome<void> check_items(const std::vector<QuilloContextItem>& items) {
  std::unordered_set<std::string_view> seen;
  seen.reserve(items.size());
  for (const QuilloContextItem& item : items) {
    if (auto valid = id(item.id); !valid) return valid;
    // The insertion runs first, so a repeated id is refused even when the rest of the item is
    // within its limits. The set's views point into `items`, which stays unchanged meanwhile.
    const bool fine = seen.insert(item.id).second && item.label.size() <= kMaxItemLabelBytes &&
                      item.text.size() <= kMaxItemTextBytes && (!item.updated_at || *item.updated_at <= kMaxTimestamp) &&
                      (!item.source_url || safe_reference_url(*item.source_url));
    if (!fine) return fail(kInvalidBrandItem);
  }
  return util::Outcome<void>::ok();
}

}  // namespace

QuilloContextItem read_context_item(const util::RecordNode& node) {
  util::RecordReader r(node, util::strict_rules(kItemFields));
  return {r.text("id"), r.text("label"), r.text("text"), r.optional_text("source_url"),
          r.optional_number<std::uint64_t>("updated_at")};
}

QuilloBrandContext read_brand_context(const util::RecordNode& node) {
  util::RecordReader r(node, util::strict_rules(kContextFields));
  return {r.text("site_id"),
          r.text("organization_id"),
          r.text("revision"),
          r.number<std::uint64_t>("fetched_at"),
          util::as_list(r.field("items"), read_context_item),
          r.texts("gaps")};
}

QuilloRemoteBinding read_remote_binding(const util::RecordNode& node) {
  util::RecordReader r(node, util::strict_rules(kBindingFields));
  return {r.text("origin"),  r.text("connection_id"), r.text("organization_id"),
          r.text("site_id"), r.text("page_id"),       r.text("source_revision")};
}

util::ordered_json write_context_item(const QuilloContextItem& item) {
  // The optional keys are appended after the fixed ones, which keeps the declared order, with
  // source_url before updated_at.
  util::ordered_json out = {{"id", item.id}, {"label", item.label}, {"text", item.text}};
  if (item.source_url) out["source_url"] = *item.source_url;
  if (item.updated_at) out["updated_at"] = *item.updated_at;
  return out;
}

util::ordered_json write_brand_context(const QuilloBrandContext& context) {
  util::ordered_json items = util::ordered_json::array();
  for (const QuilloContextItem& item : context.items) items.push_back(write_context_item(item));
  return {{"site_id", context.site_id},
          {"organization_id", context.organization_id},
          {"revision", context.revision},
          {"fetched_at", context.fetched_at},
          {"items", std::move(items)},
          {"gaps", context.gaps}};
}

util::ordered_json write_remote_binding(const QuilloRemoteBinding& binding) {
  return {{"origin", binding.origin},   {"connection_id", binding.connection_id},
          {"organization_id", binding.organization_id}, {"site_id", binding.site_id},
          {"page_id", binding.page_id}, {"source_revision", binding.source_revision}};
}

bool safe_reference_url(std::string_view url) {
  // Tested before parsing, so an overlong address costs no parse.
  if (url.size() > kMaxReferenceUrlBytes) return false;
  auto uri = util::parse_uri(url);
  // An address without a scheme, such as a relative path, is refused here.
  if (!uri || !uri->scheme || !(ascii_iequals(*uri->scheme, "http") || ascii_iequals(*uri->scheme, "https"))) {
    return false;
  }
  // Only the authority is searched, so user information before the host is refused while an "@" in
  // the path is allowed.
  return uri->authority && !uri->authority->empty() && uri->authority->find('@') == std::string::npos;
}

util::Outcome<void> validate_metadata(const std::optional<QuilloRemoteBinding>& binding,
                                      const std::optional<QuilloBrandContext>& context) {
  if (binding) {
    if (!validate_origin(binding->origin)) return fail(kInvalidOrigin);
    if (auto valid = ids({&binding->connection_id, &binding->organization_id, &binding->site_id, &binding->page_id,
                          &binding->source_revision});
        !valid) {
      return valid;
    }
  }
  // A binding may stand alone, and having neither part is fine too.
  if (!context) return util::Outcome<void>::ok();
  if (auto valid = ids({&context->site_id, &context->organization_id, &context->revision}); !valid) return valid;
  // The missing binding is tested first, which guards the dereferences after it. A context is
  // refused without a binding, even if its own ids are well formed.
  if (!binding || binding->site_id != context->site_id || binding->organization_id != context->organization_id) {
    return fail(kInvalidBrandContext);
  }
  bool gaps_fine = context->gaps.size() <= kMaxBrandGaps;
  for (const std::string& gap : context->gaps) gaps_fine = gaps_fine && gap.size() <= kMaxGapBytes;
  // The item count is capped before check_items walks the list, and both limits are inclusive: 100
  // items pass, 101 do not.
  if (context->items.size() > kMaxBrandItems || !gaps_fine || context->fetched_at > kMaxTimestamp) {
    return fail(kInvalidBrandContext);
  }
  if (auto valid = check_items(context->items); !valid) return valid;
  // The item limits alone would allow far more: eight texts of 32,768 bytes already make 262,144,
  // so with their keys and quotes they are too large together.
  if (util::dump_length(write_brand_context(*context)) > kMaxBrandContextBytes) return fail(kBrandContextTooLarge);
  return util::Outcome<void>::ok();
}

}  // namespace quillo_core::orvane
