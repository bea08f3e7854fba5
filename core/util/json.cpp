#include "core/util/json.h"

#include <array>
#include <cstdint>
#include <memory>

#include "core/util/utf8.h"

namespace quillo_core::util {

namespace {

// An output of nlohmann's serializer that only counts what it is given.
class Counter final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  void write_character(char) override { ++bytes; }
  void write_characters(const char*, std::size_t length) override { bytes += length; }
  std::size_t bytes = 0;
};

template <class Json>
std::size_t serialized(const Json& value, nlohmann::detail::error_handler_t handler) {
  auto counter = std::make_shared<Counter>();
  nlohmann::detail::serializer<Json> writer(counter, ' ', handler);
  writer.dump(value, false, false, 0);
  return counter->bytes;
}

// The bytes the compact dump adds to each byte of UTF-8 text: one for a two-character
// escape, five for \u00XX, none for a byte written as it is.
constexpr std::array<std::uint8_t, 256> kEscapeExtra = [] {
  std::array<std::uint8_t, 256> extra{};
  for (int byte = 0; byte < 0x20; ++byte) extra[byte] = 5;
  for (unsigned char byte : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) extra[byte] = 1;
  return extra;
}();

// The length of `text` as the compact dump writes it, quotes included, counted a byte
// at a time where the serializer decodes each character. Text that is not UTF-8 goes
// to the serializer, which replaces or refuses it.
template <class Json>
std::size_t string_length(const typename Json::string_t& text, nlohmann::detail::error_handler_t handler) {
  if (!is_valid_utf8(text)) return serialized(Json(text), handler);
  std::size_t length = text.size() + 2;
  for (const char c : text) length += kEscapeExtra[static_cast<unsigned char>(c)];
  return length;
}

template <class Json>
std::size_t count(const Json& value, nlohmann::detail::error_handler_t handler) {
  switch (value.type()) {
    case Json::value_t::object: {
      const auto& object = *value.template get_ptr<const typename Json::object_t*>();
      std::size_t length = object.empty() ? 2 : 1 + object.size();  // braces, commas
      for (const auto& [key, member] : object) length += string_length<Json>(key, handler) + 1 + count(member, handler);
      return length;
    }
    case Json::value_t::array: {
      const auto& array = *value.template get_ptr<const typename Json::array_t*>();
      std::size_t length = array.empty() ? 2 : 1 + array.size();  // brackets, commas
      for (const auto& item : array) length += count(item, handler);
      return length;
    }
    case Json::value_t::string:
      return string_length<Json>(*value.template get_ptr<const typename Json::string_t*>(), handler);
    default:
      return serialized(value, handler);
  }
}

}  // namespace

std::size_t dump_length(const json& value) { return count(value, nlohmann::detail::error_handler_t::replace); }

std::size_t dump_length(const ordered_json& value) {
  return count(value, nlohmann::detail::error_handler_t::replace);
}

std::optional<std::size_t> dump_length_if_utf8(const json& value) {
  try {
    return count(value, nlohmann::detail::error_handler_t::strict);
  } catch (const json::type_error&) {
    return std::nullopt;  // 316: a string that is not UTF-8
  }
}

// The reader's description of a value of the wrong kind, such as "integer `-1`".
std::string describe_value(const json& v, std::string_view raw_number) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_unsigned:
    case json::value_t::number_integer:
      return "integer `" + dump(v) + "`";
    case json::value_t::number_float:
      return "floating point `" + (raw_number.empty() ? dump(v) : std::string(raw_number)) + "`";
    case json::value_t::string: {
      std::string s = dump(v);
      if (s.size() > 40) s = s.substr(0, 36) + "...\"";
      return "string " + s;
    }
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, std::string_view raw, std::string_view expected) {
  return "invalid type: " + describe_value(v, raw) + ", expected " + std::string(expected);
}

std::optional<std::string> nul_byte_refusal(std::string_view text) {
  const std::size_t nul = text.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  return "parse error at byte " + std::to_string(nul + 1) + ": NUL byte in JSON text";
}

}  // namespace quillo_core::util
