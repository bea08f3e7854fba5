// Outcome: the value or the error, the error's kind kept beside its text, and reading
// the value of a failure is a logic error, never undefined behaviour.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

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

TEST(Outcome, MovesTheValueOut) {
  auto owned = Outcome<std::unique_ptr<int>>::ok(std::make_unique<int>(5));
  std::unique_ptr<int> taken = *std::move(owned);
  EXPECT_EQ(*taken, 5);
}

}  // namespace
