// Outcome: the value or the error, the error's kind kept beside its text, and reading
// the value of a failure is a logic error, never undefined behaviour.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/util/outcome.h"

namespace {

using quillo_core::util::Error;
using quillo_core::util::ErrorKind;
using quillo_core::util::Outcome;

TEST(Outcome, ValueOrErrorWithItsKind) {
  auto ok = Outcome<std::string>::ok("text");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "text");
  EXPECT_EQ(ok->size(), 4u);

  auto plain = Outcome<int>::fail("No such file or directory");
  EXPECT_FALSE(plain);
  EXPECT_EQ(plain.error, "No such file or directory");
  EXPECT_EQ(plain.error.kind, ErrorKind::Failed);

  auto invalid = Outcome<int>::fail({ErrorKind::Invalid, "not a number"});
  EXPECT_EQ(invalid.error.kind, ErrorKind::Invalid);
  const std::string& text = invalid.error;  // the error is its text
  EXPECT_EQ(text, "not a number");
  // Passed on, the kind goes with the text.
  auto passed = Outcome<void>::fail(invalid.error);
  EXPECT_EQ(passed.error.kind, ErrorKind::Invalid);
  EXPECT_EQ(passed.error.text(), "not a number");

  EXPECT_TRUE(Outcome<void>::ok());
  EXPECT_FALSE(Outcome<void>::fail("no"));
}

TEST(Outcome, ReadingAFailureThrowsWithItsText) {
  const auto failed = Outcome<std::string>::fail({ErrorKind::NotFound, "nothing there"});
  try {
    (void)*failed;
    FAIL() << "read a failed Outcome";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "a failed Outcome was read as a value: nothing there");
  }
  EXPECT_THROW((void)failed->size(), std::logic_error);
  auto moved = Outcome<std::unique_ptr<int>>::fail("gone");
  EXPECT_THROW((void)*std::move(moved), std::logic_error);

  // A record error type works the same, without a text to quote.
  struct Record {
    int code = 0;
  };
  auto record = Outcome<int, Record>::fail(Record{7});
  EXPECT_EQ(record.error.code, 7);
  EXPECT_THROW((void)*record, std::logic_error);
}

// QUILLO_TRY passes a failure up as the caller's own Outcome, its kind with it, and
// lets a success through with its value still there.
Outcome<int> parse(std::string_view text) {
  if (text.empty()) return Outcome<int>::fail({ErrorKind::Invalid, "empty"});
  return Outcome<int>::ok(static_cast<int>(text.size()));
}

Outcome<std::unique_ptr<int>> doubled(std::string_view text) {
  auto parsed = parse(text);
  QUILLO_TRY(parsed);
  return Outcome<std::unique_ptr<int>>::ok(std::make_unique<int>(*parsed * 2));
}

Outcome<void> both(std::string_view first, std::string_view second) {
  QUILLO_TRY(doubled(first));
  QUILLO_TRY(parse(second));
  return Outcome<void>::ok();
}

Outcome<std::string> described(std::string_view first, std::string_view second) {
  if (!first.empty()) QUILLO_TRY(both(first, second));  // an if without braces stays one statement
  else return Outcome<std::string>::ok("none");
  return Outcome<std::string>::ok("both");
}

TEST(Outcome, TryPassesTheFailureUp) {
  auto value = doubled("abc");
  ASSERT_TRUE(value);
  EXPECT_EQ(**value, 6);

  struct Case {
    std::string_view first, second;
    const char* answer;  // the value, or the error's text
    bool ok;
  };
  for (const Case& c : {Case{"ab", "c", "both", true}, Case{"", "", "none", true}, Case{"ab", "", "empty", false}}) {
    auto got = described(c.first, c.second);
    ASSERT_EQ(static_cast<bool>(got), c.ok) << c.first << "/" << c.second;
    EXPECT_EQ(c.ok ? *got : got.error.text(), c.answer);
    if (!c.ok) {
      EXPECT_EQ(got.error.kind, ErrorKind::Invalid);
    }
  }

  // A record error passes up into another record it makes.
  struct Code {
    int code = 0;
  };
  struct Wrapped {
    Wrapped() = default;
    Wrapped(Code c) : code(c.code + 100) {}  // NOLINT: implicit on purpose
    int code = 0;
  };
  auto inner = [] { return Outcome<int, Code>::fail(Code{7}); };
  auto outer = [&]() -> Outcome<void, Wrapped> {
    QUILLO_TRY(inner());
    return Outcome<void, Wrapped>::ok();
  };
  auto wrapped = outer();
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error.code, 107);
}

// A module's boundary: its own error type becomes the failure's text; anything else
// thrown is not an answer and passes on.
TEST(Outcome, CaughtStopsAModulesErrorAtItsBoundary) {
  using quillo_core::util::caught;
  auto value = caught<std::invalid_argument>([] { return 4; });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 4);
  auto refused = caught<std::invalid_argument>([]() -> std::string { throw std::invalid_argument("no such thing"); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error, "no such thing");
  bool ran = false;
  EXPECT_TRUE(caught<std::invalid_argument>([&] { ran = true; }));
  EXPECT_TRUE(ran);
  EXPECT_THROW((void)caught<std::invalid_argument>([] { throw std::out_of_range("a fault"); }), std::out_of_range);
}

TEST(Outcome, MovesTheValueOut) {
  auto owned = Outcome<std::unique_ptr<int>>::ok(std::make_unique<int>(5));
  std::unique_ptr<int> taken = *std::move(owned);
  EXPECT_EQ(*taken, 5);
}

}  // namespace
