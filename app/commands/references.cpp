#include "app/commands/references.h"

#include <utility>

namespace quillo_app::references {

namespace fs = std::filesystem;
namespace store = quillo_core::references;
using quillo_core::util::Outcome;

namespace {

// Runs one store call and answers its value, or the store error's text.
template <class F>
Reply answer(F&& call) {
  try {
    return std::forward<F>(call)();
  } catch (const store::RefError& e) {
    return Reply::error_text(e.what());
  }
}

}  // namespace

Outcome<fs::path> check_expected_vault(const fs::path& root, const std::optional<std::string>& expected_vault) {
  if (!expected_vault) return Outcome<fs::path>::ok(root);
  std::error_code ec;
  const fs::path expected = fs::canonical(*expected_vault, ec);
  if (ec) return Outcome<fs::path>::fail(ec.message());
  const fs::path open = fs::canonical(root, ec);
  if (ec) return Outcome<fs::path>::fail(ec.message());
  if (expected != open) return Outcome<fs::path>::fail(std::string(kVaultChanged));
  return Outcome<fs::path>::ok(root);
}

Outcome<std::optional<store::ReferenceExtraction>> extraction_arg(const json& value, std::string_view command) {
  using Result = Outcome<std::optional<store::ReferenceExtraction>>;
  if (value.is_null()) return Result::ok(std::nullopt);
  try {
    return Result::ok(store::extraction_from_json(value));
  } catch (const store::RecordFormatError& e) {
    return Result::fail("invalid args `extraction` for command `" + std::string(command) + "`: " + e.what());
  }
}

ordered_json window_json(const store::TextWindow& window) {
  ordered_json out = ordered_json::object();
  out["text"] = window.text;
  out["offset"] = window.offset;
  out["next_offset"] = window.more ? ordered_json(window.next_offset) : ordered_json(nullptr);
  return out;
}

Reply add_reference(const fs::path& root, std::string_view frame_key, std::string_view name, std::string_view mime,
                    std::string_view data_base64, const std::optional<std::string>& text,
                    std::optional<store::ReferenceExtraction> extraction) {
  return answer([&] {
    std::vector<unsigned char> bytes = store::decode_base64(data_base64);
    std::optional<std::string_view> given = text ? std::optional<std::string_view>(*text) : std::nullopt;
    return Reply::value(store::to_json(
        store::store_reference_with_extraction(root, frame_key, name, mime, bytes, given, std::move(extraction))));
  });
}

Reply list_references(const fs::path& root, std::string_view frame_key) {
  return answer([&] {
    ordered_json out = ordered_json::array();
    for (const store::Reference& r : store::list_references(root, frame_key)) out.push_back(store::to_json(r));
    return Reply::value(out);
  });
}

Reply read_reference(const fs::path& root, std::string_view path) {
  return answer([&] { return Reply::binary(store::read_reference(root, path).bytes); });
}

Reply read_reference_text(const fs::path& root, std::string_view path, std::optional<std::size_t> offset,
                          std::optional<std::size_t> limit) {
  return answer([&] {
    return Reply::value(window_json(store::read_reference_text(root, path, offset.value_or(kDefaultWindowOffset),
                                                               limit.value_or(kDefaultWindowLimit))));
  });
}

Reply remove_reference(const fs::path& root, std::string_view path) {
  return answer([&] {
    store::remove_reference(root, path);
    return Reply::null();
  });
}

}  // namespace quillo_app::references
