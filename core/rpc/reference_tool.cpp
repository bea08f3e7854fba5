// `tool.read_reference`: an attached reference's record, with a window of its
// extracted text (text references) or its bytes in base64 (images, when asked).
#include <limits>

#include "core/references/references.h"
#include "core/rpc/dispatcher.h"
#include "core/rpc/tool_params.h"

namespace quillo_core::rpc {

using util::json;

namespace {

constexpr std::uint64_t kDefaultOffset = 0;
constexpr std::uint64_t kDefaultLimit = 20'000;

// A count parameter of the window: anything but a count is the default.
std::size_t window_param(const json& params, const char* name, std::uint64_t fallback) {
  const json* value = detail::param(params, name);
  std::uint64_t count = fallback;
  if (value) count = detail::count_value(*value).value_or(fallback);
  return static_cast<std::size_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::size_t>::max()));
}

}  // namespace

json Dispatcher::read_reference(const json& params) const {
  const std::string& path = detail::text_param(params, "path");
  // Refused before anything is read, so a missing path gets the same answer.
  if (!reference_granted(path, params)) detail::fail(kToolFailed, kReferenceNotAttached);
  const std::size_t offset = window_param(params, "offset", kDefaultOffset);
  const std::size_t limit = window_param(params, "limit", kDefaultLimit);
  const std::string* encoding = detail::optional_text_param(params, "encoding");
  const bool base64 = encoding && *encoding == "base64";

  const std::filesystem::path root = vault_root();
  // The store's error texts pass on unchanged as -32000.
  auto found = references::meta_of(root, path);
  if (!found) detail::fail(kToolFailed, found.error);
  const references::Reference& meta = found->record;
  json out = {{"path", meta.path},
              {"name", meta.name},
              {"mime", meta.mime},
              {"kind", references::kind_name(meta.kind)},
              {"bytes", meta.bytes},
              {"extraction", meta.extraction ? json(references::to_json(*meta.extraction)) : json(nullptr)},
              {"content_hash", meta.content_hash ? json(*meta.content_hash) : json(nullptr)}};
  if (meta.kind == references::RefKind::Text) {
    auto window = references::read_reference_text(root, path, offset, limit);
    if (!window) detail::fail(kToolFailed, window.error);
    out["text"] = std::move(window->text);
    out["offset"] = window->offset;
    out["next_offset"] = window->more ? json(window->next_offset) : json(nullptr);
    out["text_chars"] = meta.text_chars;
    out["truncated"] = meta.truncated;
  } else if (base64) {
    auto read = references::read_reference_base64(root, path);
    if (!read) detail::fail(kToolFailed, read.error);
    out["data_base64"] = std::move(read->base64);
  } else {
    out["note"] = "this is an image attachment; its pixels are not available as text";
  }
  return out;
}

}  // namespace quillo_core::rpc
