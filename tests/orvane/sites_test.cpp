// The site and page records: what a reply may hold, and how they are written back.
#include <gtest/gtest.h>

#include <string>

#include "core/orvane/sites.h"
#include "core/util/record.h"

namespace {

using namespace quillo_core::orvane;
using quillo_core::util::read_record_text;
using quillo_core::util::record_text;
using quillo_core::util::RecordError;

// Checks site and page records by reading JSON text and writing the result back, then comparing it
// with the exact expected text. Tables of cases run through reread(), which gives either the
// rewritten record or kRefused, so accepted and refused inputs share one form. The last test
// builds a page list directly and covers its other output, a JSON value whose keys are sorted.
constexpr const char* kRefused = "refused";

// Only a RecordError counts as a refusal; any other exception escapes and fails the test. The word
// returned is not JSON, so it cannot be mistaken for a written record.
template <class Read, class Write>
std::string reread(const std::string& text, Read read, Write write) {
  try {
    return record_text(write(read_record_text(text, read)));
  } catch (const RecordError&) {
    return kRefused;
  }
}

// A page's own keys after its summary, as the service might send them.
const std::string kPageTail =
    R"("site_id":"s1","organization_id":"org-1","source_revision":"r1","capabilities":[],"warnings":[])";

TEST(OrvaneSiteRecords, ReadWhatTheServiceSendsAndWriteItInDeclaredOrder) {
  // Ends a written page after its summary keys. It differs from kPageTail in holding html as null,
  // which the input leaves out, and fetched_at 5 in its declared place, and it closes the object.
  const std::string page_written_tail =
      R"("site_id":"s1","organization_id":"org-1","html":null,"source_revision":"r1","fetched_at":5,)"
      R"("capabilities":[],"warnings":[]})";
  struct Case {
    std::string name;
    std::string text;
    std::string written;  // or kRefused
  };
  // Records may come as objects or as arrays in declared order. An object may leave out
  // next_cursor, but an array must have exactly the declared number of places. A repeated key is
  // refused even when both values are equal.
  const Case sites[] = {
      {"extra keys dropped, no cursor written as null",
       R"({"x":1,"sites":[{"url":"https://a","id":"s1","name":"A","capabilities":["c"],"y":[]}]})",
       R"({"sites":[{"id":"s1","name":"A","url":"https://a","capabilities":["c"]}],"next_cursor":null})"},
      {"array forms", R"([[["s1","A","https://a",[]]],"k"])",
       R"({"sites":[{"id":"s1","name":"A","url":"https://a","capabilities":[]}],"next_cursor":"k"})"},
      {"a site array one short", R"({"sites":[["s1","A","https://a"]]})", kRefused},
      {"a list array one long", R"([[],null,1])", kRefused},
      {"a repeated key", R"({"sites":[],"sites":[]})", kRefused},
      {"a missing capability list", R"({"sites":[{"id":"s1","name":"A","url":"u"}]})", kRefused},
      {"a number for a name", R"({"sites":[{"id":"s1","name":1,"url":"u","capabilities":[]}]})", kRefused},
  };
  for (const auto& c : sites) EXPECT_EQ(reread(c.text, read_site_list, write_site_list), c.written) << c.name;

  // can_import_url may be absent but not null. The reason may be left out of an object, yet a
  // summary array of five is refused because its sixth place is the reason. Status names are
  // matched with their case.
  const Case pages[] = {
      {"can_import_url missing reads false, reason left out",
       R"({"pages":[{"id":"p","title":"T","url":"u","status":"ready"}],"next_cursor":null})",
       R"({"pages":[{"id":"p","title":"T","url":"u","status":"ready","can_import_url":false}],"next_cursor":null})"},
      {"reason kept", R"({"pages":[["p","T","u","unavailable",true,"gone"]]})",
       R"({"pages":[{"id":"p","title":"T","url":"u","status":"unavailable","can_import_url":true,)"
       R"("reason":"gone"}],"next_cursor":null})"},
      {"can_import_url null", R"({"pages":[{"id":"p","title":"T","url":"u","status":"ready","can_import_url":null}]})",
       kRefused},
      {"status \"Ready\"", R"({"pages":[{"id":"p","title":"T","url":"u","status":"Ready"}]})", kRefused},
      {"summary array of five", R"({"pages":[["p","T","u","ready",false]]})", kRefused},
  };
  for (const auto& c : pages) EXPECT_EQ(reread(c.text, read_page_list, write_page_list), c.written) << c.name;

  // fetched_at must be a whole number that fits 64 unsigned bits: 2^64-1 comes back digit for
  // digit, which a detour through a double would not allow, while 2^64, -1 and 1.5 are refused. A
  // full page is read only as an object, unlike the summaries in a list.
  const Case one[] = {
      {"summary keys first, html null",
       R"({"fetched_at":5,)" + kPageTail + R"(,"id":"p","title":"T","url":"u","status":"unsupported","z":0})",
       R"({"id":"p","title":"T","url":"u","status":"unsupported","can_import_url":false,)" + page_written_tail},
      {"fetched_at 2^64-1", R"({"id":"p","title":"T","url":"u","status":"ready","fetched_at":18446744073709551615,)" +
                                kPageTail + "}",
       R"({"id":"p","title":"T","url":"u","status":"ready","can_import_url":false,"site_id":"s1",)"
       R"("organization_id":"org-1","html":null,"source_revision":"r1","fetched_at":18446744073709551615,)"
       R"("capabilities":[],"warnings":[]})"},
      {"fetched_at -1", R"({"id":"p","title":"T","url":"u","status":"ready","fetched_at":-1,)" + kPageTail + "}",
       kRefused},
      {"fetched_at 1.5", R"({"id":"p","title":"T","url":"u","status":"ready","fetched_at":1.5,)" + kPageTail + "}",
       kRefused},
      {"fetched_at 2^64", R"({"id":"p","title":"T","url":"u","status":"ready","fetched_at":18446744073709551616,)" +
                              kPageTail + "}",
       kRefused},
      {"a page in the array form", R"(["p","T","u","ready",false,null,"s1","org-1",null,"r1",5,[],[]])", kRefused},
      {"a repeated summary key", R"({"id":"p","id":"p","title":"T","url":"u","status":"ready","fetched_at":5,)" +
                                     kPageTail + "}",
       kRefused},
  };
  for (const auto& c : one) EXPECT_EQ(reread(c.text, read_remote_page, write_remote_page), c.written) << c.name;
}

TEST(OrvaneSiteRecords, APageListAsAValueHasItsKeysInByteOrder) {
  // The two pages differ in whether they have a reason: the first must be written without that
  // key, while the absent cursor is still written as null.
  QuilloPageList list{{{"p", "T", "u", PageStatus::Ready, false, std::nullopt},
                       {"q", "U", "v", PageStatus::Unavailable, true, "gone"}},
                      std::nullopt};
  // can_import_url comes before id here, whereas write_page_list puts id first. Text from the two
  // functions therefore differs even for the same list.
  EXPECT_EQ(quillo_core::util::dump(page_list_value(list)),
            R"({"next_cursor":null,"pages":[{"can_import_url":false,"id":"p","status":"ready","title":"T","url":"u"},)"
            R"({"can_import_url":true,"id":"q","reason":"gone","status":"unavailable","title":"U","url":"v"}]})");
}

}  // namespace
