/*
 * Decides whether an upload grant still has time left, and turns a service's error answer into a
 * local error. grant_not_expired cuts the timestamp into pieces, parses each, checks the ranges
 * and only then calculates, an order that keeps the arithmetic from overflowing. service_error
 * takes over only members that pass their own checks and otherwise keeps its defaults.
 */
#include "core/publishing/transport.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/publishing/files.h"

namespace quillo_core::publishing {

namespace {

// The longest usable service error code, in bytes.
constexpr std::size_t kMaxServiceCodeBytes = 80;

// Empty pieces are kept, so "2030--1" gives "2030", "" and "1", and an empty text gives one empty
// piece. The pieces are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const std::size_t at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// A decimal integer of at most 64 bits with an optional sign; nothing for an empty
// piece, any other character or a value out of range.
std::optional<std::int64_t> integer(std::string_view piece) {
  bool negative = false;
  if (!piece.empty() && (piece.front() == '+' || piece.front() == '-')) {
    negative = piece.front() == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap unnoticed. At
    // 1844674407370955161 a next digit of 5 still fits, while 6 is refused.
    if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude of the smallest value is one more than int64_t can hold, so it cannot be cast
    // and then negated like the others.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

bool within(std::int64_t value, std::int64_t low, std::int64_t high) { return value >= low && value <= high; }

// Days from 1970-01-01 to the first of `month` in `year` (proleptic Gregorian), for
// years from 1970 on.
std::int64_t days_to_month(std::int64_t year, std::int64_t month) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before. For January 1970, y is 1969, era 4, year_of_era 369, day_of_year 306 and
  // day_of_era 135080, and the result is 584388 + 135080 - 719468 = 0.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = y / 400;
  const std::int64_t year_of_era = y - era * 400;
  // With March as month 0, this gives the days before each month: 0, 31, 61, 92 and so on.
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5;
  const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

bool usable_code(std::string_view code) {
  if (code.size() > kMaxServiceCodeBytes) return false;
  for (const char c : code) {
    if (!((c >= 'A' && c <= 'Z') || c == '_')) return false;
  }
  return true;
}

// A missing, non-string or malformed id simply yields nothing, so it never costs the caller the
// rest of the error.
std::optional<std::string> id_member(const util::json& error, const char* key) {
  if (!error.is_object()) return std::nullopt;
  auto found = error.find(key);
  if (found == error.end() || !found->is_string()) return std::nullopt;
  const auto& text = found->get_ref<const std::string&>();
  if (!valid_id(text)) return std::nullopt;
  return text;
}

}  // namespace

bool grant_not_expired(std::string_view expires_at, std::uint64_t now_seconds) {
  if (!expires_at.ends_with('Z')) return false;
  expires_at.remove_suffix(1);
  const std::size_t t = expires_at.find('T');
  if (t == std::string_view::npos) return false;
  const std::vector<std::string_view> date = split(expires_at.substr(0, t), '-');
  const std::vector<std::string_view> time = split(expires_at.substr(t + 1), ':');
  if (date.size() != 3 || time.size() != 3) return false;
  // The fraction is cut off unread: "05.9" counts as 05, so a grant can end up to a second early
  // but never late.
  const std::string_view whole_seconds = time[2].substr(0, time[2].find('.'));

  std::optional<std::int64_t> pieces[6] = {integer(date[0]), integer(date[1]), integer(date[2]),
                                           integer(time[0]), integer(time[1]), integer(whole_seconds)};
  for (const auto& piece : pieces) {
    if (!piece) return false;
  }
  const std::int64_t year = *pieces[0], month = *pieces[1], day = *pieces[2];
  const std::int64_t hour = *pieces[3], minute = *pieces[4], second = *pieces[5];
  if (!within(year, 1970, 9999) || !within(month, 1, 12) || !within(day, 1, 31) || !within(hour, 0, 23) ||
      !within(minute, 0, 59) || !within(second, 0, 59)) {
    return false;
  }
  // Every piece is now small: nothing below can overflow.
  const std::int64_t days = days_to_month(year, month) + day - 1;
  const std::int64_t at = days * 86400 + hour * 3600 + minute * 60 + second;
  // The sign is tested first because a negative value would turn into a huge unsigned one.
  return at >= 0 && static_cast<std::uint64_t>(at) > now_seconds;
}

PublishingError service_error(const util::json& answer) {
  // Stays null when the answer has no "error" member; the object checks below then leave every
  // default in place.
  util::json error = nullptr;
  if (answer.is_object()) {
    if (auto found = answer.find("error"); found != answer.end()) error = *found;
  }
  std::string code(code::kDeliveryFailed);
  bool retryable = false;
  if (error.is_object()) {
    if (auto found = error.find("code"); found != error.end() && found->is_string()) {
      const auto& text = found->get_ref<const std::string&>();
      if (usable_code(text)) code = text;
    }
    // Only a JSON boolean counts; a text "true" or the number 1 leaves the error not retryable.
    if (auto found = error.find("retryable"); found != error.end() && found->is_boolean()) {
      retryable = found->get<bool>();
    }
  }
  PublishingError out = failure(code, service_message(code));
  out.retryable = retryable;
  out.request_id = id_member(error, "request_id");
  out.operation_id = id_member(error, "operation_id");
  return out;
}

}  // namespace quillo_core::publishing
