#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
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
  // Sealed, a reply holds only its envelope, handed over once.
  for (Reply reply : {Reply::value(json{{"a", 1}}), Reply::binary({0, 255, 'a'}), Reply::error_text("No vault open")}) {
    const std::string envelope = reply.envelope();
    reply.seal();
    EXPECT_TRUE(reply.json_text.empty() && reply.bytes.empty()) << envelope;
    EXPECT_EQ(reply.envelope(), envelope);
    EXPECT_EQ(reply.envelope(), "");
  }
}

// A long text of an answer is sent once: the body of a record as the tail of its raw
// text, and a text the call's own arguments hold, character for character, not at all.
TEST(Reply, LongTextsCrossOnce) {
  const std::string text(70000, 'x');
  const std::string slashes = text + "\\\\";  // ends in an escaped backslash
  auto lit = [](const std::string& t) { return "\"" + t + "\""; };
  auto record = [&](const std::string& front, const std::string& body) {
    return R"({"id":"a.md","body":)" + lit(body) + R"(,"raw":)" + lit(front + body) + R"(,"hash":"h"})";
  };
  const std::string head = R"({"ok":true,"v":{"id":"a.md","body":0,"raw":)";
  struct Case {
    const char* what;
    std::string value;
    std::string args;
    std::string envelope;  // empty: the plain one
  } cases[] = {
      {"a body shared with its raw text", record("---\\n---\\n", text), "{}",
       head + lit("---\\n---\\n" + text) + R"(,"hash":"h"},"s":["body","raw","---\n---\n"]})"},
      {"and the raw text the arguments hold", record("", slashes), R"({"id":"a.md","raw":)" + lit(slashes) + "}",
       head + R"(0,"hash":"h"},"s":["body","raw",""],"r":[["raw","raw"]]})"},
      {"an argument of another name", R"({"text":)" + lit(text) + "}", R"({"t":1,"given":)" + lit(text) + "}",
       R"({"ok":true,"v":{"text":0},"r":[["text","given"]]})"},
      {"the same text escaped otherwise", R"({"text":)" + lit(text + "\\n") + "}",
       R"({"given":)" + lit(text + "\\u000a") + "}", ""},
      {"an argument named twice", R"({"text":)" + lit(text) + "}",
       R"({"given":)" + lit(text) + R"(,"given":"y"})", ""},
      {"an argument inside another", R"({"text":)" + lit(text) + "}", R"({"a":{"given":)" + lit(text) + "}}", ""},
      {"a text only its tail of", R"({"text":)" + lit(text) + "}", R"({"given":)" + lit("y" + text) + "}", ""},
      {"arguments that are no object", R"({"text":)" + lit(text) + "}", "[" + lit(text) + "]", ""},
      {"short texts", R"({"body":"b","raw":"b","x":"b"})", R"({"x":"b"})", ""},
  };
  for (const Case& c : cases) {
    Reply reply{Reply::Kind::Value, c.value, {}};
    EXPECT_EQ(reply.envelope_for(c.args), c.envelope.empty() ? R"({"ok":true,"v":)" + c.value + "}" : c.envelope)
        << c.what;
    reply.seal(c.args);
    EXPECT_EQ(reply.envelope(), c.envelope.empty() ? R"({"ok":true,"v":)" + c.value + "}" : c.envelope) << c.what;
  }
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

// A sync command's long argument text is read on the pool and its body run back on
// the main thread; calls made meanwhile wait and run after it, in the order they came.
TEST(CommandTable, LongArgumentsAreReadOnThePoolAndCallsKeepTheirOrder) {
  WorkerPool pool;
  CommandTable table;
  const std::thread::id main_thread = std::this_thread::get_id();
  std::mutex mu;
  std::vector<std::string> ran;      // bodies, in the order they ran
  std::vector<bool> read_on_main;    // each reading of a "save"
  std::vector<std::string> answers;  // in the order they came

  Command save{"save", Mode::Sync, nullptr};
  save.read = [&](const Call& call, const Responder& respond) -> std::function<void()> {
    {
      std::lock_guard lock(mu);
      read_on_main.push_back(std::this_thread::get_id() == main_thread);
    }
    return [&, size = call.args.size(), respond] {
      {
        std::lock_guard lock(mu);
        ran.push_back("save " + std::to_string(size));
      }
      respond(Reply::null());
    };
  };
  save.run = [read = save.read](const Call& call, Responder respond) {
    if (auto body = read(call, respond)) body();
  };
  table.add(save);
  table.add({"small", Mode::Sync, [&](const Call& call, Responder respond) {
               {
                 std::lock_guard lock(mu);
                 ran.push_back("small " + call.args);
               }
               respond(Reply::null());
             }});

  std::deque<std::function<void()>> posted;
  std::condition_variable posted_cv;
  MainPoster post = [&](std::function<void()> task) {
    std::lock_guard lock(mu);
    posted.push_back(std::move(task));
    posted_cv.notify_all();
  };
  auto answer = [&](std::string tag) {
    return [&, tag](Reply) {
      std::lock_guard lock(mu);
      answers.push_back(tag);
    };
  };

  const std::string big(kReadOnMainBytes + 1, ' ');
  table.dispatch(Call{"save", big, false}, answer("first save"), pool, post);
  table.dispatch(Call{"small", "1", false}, answer("small"), pool, post);
  table.dispatch(Call{"save", "{}", false}, answer("second save"), pool, post);
  table.dispatch(Call{"nope", "{}", false}, answer("unknown"), pool, post);
  {
    std::lock_guard lock(mu);
    EXPECT_TRUE(ran.empty());  // nothing runs before the long call's body
    EXPECT_TRUE(answers.empty());
  }
  std::function<void()> body;
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(posted_cv.wait_for(lock, std::chrono::seconds(10), [&] { return !posted.empty(); }));
    body = std::move(posted.front());
    posted.pop_front();
  }
  body();  // on the main thread, as the window's loop runs it
  std::lock_guard lock(mu);
  EXPECT_EQ(ran, (std::vector<std::string>{"save " + std::to_string(big.size()), "small 1", "save 2"}));
  EXPECT_EQ(read_on_main, (std::vector<bool>{false, true}));
  EXPECT_EQ(answers, (std::vector<std::string>{"first save", "small", "second save", "unknown"}));
  EXPECT_TRUE(posted.empty());
}

// A save of the website store and the draft write the page makes right after it: the
// save runs on the pool while the main thread goes on, and the write, made while the
// save runs, waits for it and is applied after it, as on the main thread.
TEST(CommandTable, OrderedCallsRunOnThePoolAndHoldTheCallsAfterThem) {
  WorkerPool pool;
  CommandTable table;
  const std::thread::id main_thread = std::this_thread::get_id();
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::string> ran;      // bodies, in the order they ran, with where they ran
  std::vector<std::string> answers;  // in the order they came
  std::deque<std::function<void()>> posted;
  std::promise<void> gate;
  std::shared_future<void> open = gate.get_future().share();

  auto record = [&](const std::string& what) {
    std::lock_guard lock(mu);
    ran.push_back(what + (std::this_thread::get_id() == main_thread ? " on main" : " on pool"));
    changed.notify_all();
  };
  table.add({"website_save", Mode::Ordered, [&, open](const Call& call, Responder respond) {
               record("save " + call.args);
               open.wait();
               respond(Reply::value(json::parse(call.args)));
             }});
  table.add({"write_doc", Mode::Sync, [&](const Call& call, Responder respond) {
               record("write " + call.args);
               respond(Reply::value(json::parse(call.args)));
             }});
  table.add({"silent", Mode::Ordered, [](const Call&, Responder) {}});
  MainPoster post = [&](std::function<void()> task) {
    std::lock_guard lock(mu);
    posted.push_back(std::move(task));
    changed.notify_all();
  };
  auto answer = [&](std::string tag) {
    return [&, tag](Reply reply) {
      std::lock_guard lock(mu);
      answers.push_back(tag + " " + reply.envelope());
      changed.notify_all();
    };
  };

  table.dispatch(Call{"website_save", "1", false}, answer("save"), pool, post);
  table.dispatch(Call{"write_doc", "2", false}, answer("write"), pool, post);
  table.dispatch(Call{"silent", "{}", false}, answer("silent"), pool, post);
  table.dispatch(Call{"write_doc", "3", false}, answer("write"), pool, post);
  {
    // The save runs while nothing after it has run or answered.
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !ran.empty(); }));
    EXPECT_EQ(ran, (std::vector<std::string>{"save 1 on pool"}));
    EXPECT_TRUE(answers.empty());
  }
  gate.set_value();
  // The window's loop: the posted tasks, on the main thread, until every call answered.
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mu);
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10),
                                   [&] { return !posted.empty() || answers.size() == 4; }));
      if (posted.empty()) break;
      task = std::move(posted.front());
      posted.pop_front();
    }
    task();
  }
  std::lock_guard lock(mu);
  EXPECT_EQ(ran, (std::vector<std::string>{"save 1 on pool", "write 2 on main", "write 3 on main"}));
  EXPECT_EQ(answers, (std::vector<std::string>{R"(save {"ok":true,"v":1})", R"(write {"ok":true,"v":2})",
                                               R"(silent {"ok":false,"e":"Command silent ended without an answer"})",
                                               R"(write {"ok":true,"v":3})"}));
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
