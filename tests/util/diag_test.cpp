#include "core/util/diag.h"
#include "core/util/json.h"

#include <gtest/gtest.h>

namespace {

using quillo_core::util::dump;
using quillo_core::util::json;

TEST(Json, DumpReplacesInvalidUtf8) {
  json v = std::string("a\xff" "b");
  EXPECT_EQ(dump(v), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Diag, WritesOnePrefixedLine) {
  testing::internal::CaptureStderr();
  quillo_core::util::diag("hello");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillo: hello\n");
}

}  // namespace
