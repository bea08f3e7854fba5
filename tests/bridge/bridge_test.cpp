#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/bridge/call.h"
#include "app/bridge/dispatch.h"
#include "app/bridge/worker_pool.h"
#include "core/util/base64.h"

namespace {

using namespace quillo_app;

TEST(Reply, Envelopes) {
  EXPECT_EQ(Reply::value(json{{"a", 1}}).envelope(), R"({"ok":true,"v":{"a":1}})");
  EXPECT_EQ(Reply::null().envelope(), R"({"ok":true,"v":null})");
  EXPECT_EQ(Reply::binary({0, 255, 'a'}).envelope(), R"({"ok":true,"b":"AP9h"})");
  EXPECT_EQ(Reply::error_text("No vault open").envelope(), R"({"ok":false,"e":"No vault open"})");
  ordered_json e = {{"code", "X"}, {"message", "m"}};
  EXPECT_EQ(Reply::error(e).envelope(), R"({"ok":false,"e":{"code":"X","message":"m"}})");
  // Text from the file system need not be UTF-8; the reply still serialises.
  EXPECT_EQ(Reply::error_text("bad \xff name").envelope(), "{\"ok\":false,\"e\":\"bad \xEF\xBF\xBD name\"}");
}

TEST(Base64, StrictDecodingAcceptsOnlyTheCanonicalForm) {
  struct Case {
    const char* text;
    bool ok;
    const char* bytes;
  } cases[] = {
      {"", true, ""},         {"YQ==", true, "a"},   {"YWI=", true, "ab"},  {"YWJj", true, "abc"},
      {"YQ", false, ""},      {"YQ=", false, ""},    {"YR==", false, ""},   {"Y Q==", false, ""},
      {"YQ==\n", false, ""},  {"-_8=", false, ""},   {"=YQ=", false, ""},   {"YQ==YQ==", false, ""},
  };
  for (const auto& c : cases) {
    auto got = quillo_core::util::base64_decode_strict(c.text);
    EXPECT_EQ(got.has_value(), c.ok) << c.text;
    if (got && c.ok) {
      EXPECT_EQ(std::string(got->begin(), got->end()), c.bytes) << c.text;
    }
  }
  EXPECT_EQ(quillo_core::util::base64_encode("\xfb\xff"), "+/8=");
}

TEST(CommandTable, EveryCallIsAnsweredExactlyOnce) {
  WorkerPool pool;
  CommandTable table;
  table.add({"twice", Mode::Sync, [](const Call&, Responder r) {
               r(Reply::value(1));
               r(Reply::value(2));
             }});
  table.add({"silent", Mode::Async, [](const Call&, Responder) {}});
  table.add({"throws", Mode::Async, [](const Call&, Responder) { throw std::runtime_error("disk gone"); }});

  auto run = [&](const std::string& name) {
    auto replies = std::make_shared<std::vector<std::string>>();
    auto mu = std::make_shared<std::mutex>();
    auto first_ptr = std::make_shared<std::promise<void>>();
    auto fut = first_ptr->get_future();
    table.dispatch(Call{name, "{}", false}, [=](Reply r) {
      std::lock_guard lock(*mu);
      replies->push_back(r.envelope());
      if (replies->size() == 1) first_ptr->set_value();
    }, pool);
    EXPECT_EQ(fut.wait_for(std::chrono::seconds(5)), std::future_status::ready) << name;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(*mu);
    return *replies;
  };
  EXPECT_EQ(run("twice"), std::vector<std::string>{R"({"ok":true,"v":1})"});
  EXPECT_EQ(run("silent"), std::vector<std::string>{R"({"ok":false,"e":"Command silent ended without an answer"})"});
  EXPECT_EQ(run("throws"), std::vector<std::string>{R"({"ok":false,"e":"Command throws failed: disk gone"})"});
  EXPECT_EQ(run("nope"), std::vector<std::string>{R"({"ok":false,"e":"Command nope not found"})"});
}

TEST(WorkerPool, GrowsWhenEveryThreadIsBusy) {
  WorkerPool pool(2, 8, std::chrono::milliseconds(50));
  std::mutex mu;
  std::condition_variable cv;
  int started = 0;
  bool release = false;
  for (int i = 0; i < 6; ++i) {
    pool.submit([&] {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    });
  }
  {
    std::unique_lock lock(mu);
    // Six blocked jobs all run at once: the pool grew past its floor of two.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return started == 6; }));
    release = true;
    cv.notify_all();
  }
  EXPECT_LE(pool.threads(), 8u);
  // Idle threads above the floor leave again.
  for (int i = 0; i < 100 && pool.threads() > 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(pool.threads(), 2u);
}

}  // namespace
