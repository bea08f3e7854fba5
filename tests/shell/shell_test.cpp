// The real window, web view and script bridge, driven by a test page that reports
// its checks back through the bridge. Each run happens in a child process, so two
// runs can share one web-data folder (local storage must survive a restart).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "app/platform/shell.h"
#include "tests/support/child_process.h"
#include "tests/support/page_checks.h"
#include "tests/support/temp_dir.h"

// Declared outside the unnamed namespace, where it would become a different function, local to
// this source and without a definition.
const quillo_app::assets::Table& quillo_shell_test_assets();

namespace {

using namespace quillo_app;
using platform::Shell;
using platform::ShellOptions;
using Clock = std::chrono::steady_clock;

// What the parent reads back from the results file. The defaults describe a child that wrote
// nothing: not finished and a load time of -1.
struct Outcome {
  quillo_test::PageChecks checks;
  bool finished = false;
  double load_ms = -1;
};

// Runs the shell in a child process; the child writes one line per check.
// The child: args are the web-data folder, the mode and the results file.
[[noreturn]] void page_main(const std::vector<std::string>& args) {
  // The order of the arguments must match the list run_page passes; at() throws if one is missing.
  const std::string& data_dir = args.at(0);
  const int mode = std::stoi(args.at(1));
  const std::string& out_path = args.at(2);
  // The load time counts from here, so it includes building the window and the web view.
  auto started = Clock::now();
  quillo_test::ResultsFile results(out_path);
  // The commands must exist before the shell, yet some need it, so they capture this pointer by
  // reference. It is set right after the shell is built and before run() lets the page make calls.
  Shell* shell_ptr = nullptr;
  CommandTable table;
  // Reports the thread it ran on, which lets the page tell a sync call from an async one. A byte
  // payload is not JSON, so its arguments are not parsed.
  auto echo = [](const Call& c, Responder r) {
    json v = {{"args", c.bytes_payload ? json() : json::parse(c.args)},
              {"main", Shell::on_main_thread()},
              {"bytes", c.bytes_payload}};
    r(Reply::value(v));
  };
  table.add({"echo_sync", Mode::Sync, echo});
  table.add({"echo_async", Mode::Async, echo});
  table.add({"mode", Mode::Sync, [mode](const Call&, Responder r) { r(Reply::value(mode)); }});
  // Never uses its Responder, so an answer can only come from how the thrown exception is handled.
  table.add({"throws", Mode::Sync, [](const Call&, Responder) -> void { throw std::runtime_error("boom"); }});
  table.add({"error_object", Mode::Async, [](const Call&, Responder r) {
               ordered_json e = {{"code", "NOT_CONNECTED"}, {"message", "Connect Orvane to use delivery."},
                                 {"retryable", false}, {"request_id", nullptr}, {"operation_id", nullptr}};
               r(Reply::error(e));
             }});
  table.add({"binary", Mode::Sync, [](const Call&, Responder r) {
               std::vector<unsigned char> b(256);
               // Each byte value appears once, so a conversion to text on the way would show up,
               // at zero or above 127 for instance.
               for (int i = 0; i < 256; ++i) b[i] = static_cast<unsigned char>(i);
               r(Reply::binary(std::move(b)));
             }});
  // A document's record, whose body is the tail of its raw text.
  table.add({"doc_record", Mode::Sync, [](const Call& c, Responder r) {
               json a = json::parse(c.args);
               std::string front = a["front"], body = a["body"];
               // The quotation marks in the id have to be escaped in the JSON reply, next to a
               // body that repeats the end of raw.
               ordered_json v = {{"id", "notes/\"large\".md"}, {"front_matter", nullptr}, {"body", body},
                                 {"raw", front + body}, {"hash", "0f"}};
               r(Reply::value(v));
             }});
  // A save's record as write_doc answers it, on the pool in call order: its raw text is
  // the argument's, and `n` counts the saves answered.
  auto saves = std::make_shared<int>(0);
  // Copies of the lambda share one counter through the pointer. It is changed without a lock,
  // which relies on Ordered calls running one after another.
  table.add({"save_record", Mode::Ordered, [saves](const Call& c, Responder r) {
               json a = json::parse(c.args);
               std::string raw = a["raw"];
               // Finds the end of the front matter. In "---\na: 1\n---\nHi" the match is at 8, and
               // skipping its five characters gives the body "Hi". Without a match the body is the
               // whole text.
               const std::size_t front = raw.find("\n---\n");
               ordered_json v = {{"id", a["id"]},
                                 {"body", front == std::string::npos ? raw : raw.substr(front + 5)},
                                 {"raw", raw},
                                 {"hash", "0f"},
                                 {"n", ++*saves}};
               r(Reply::value(v));
             }});
  table.add({"emit_100", Mode::Async, [&shell_ptr](const Call&, Responder r) {
               for (int i = 0; i < 100; ++i) {
                 // Each event comes from a new thread, but the join makes it finish before the
                 // next starts. The page can therefore expect 0 to 99 in order, although no event
                 // is sent from the thread that runs the command.
                 std::thread([&, i] { shell_ptr->emit_value("test:seq", json{{"i", i}}); }).join();
               }
               r(Reply::null());
             }});
  // The argument text as it reached the back end.
  table.add({"args_text", Mode::Sync, [](const Call& c, Responder r) { r(Reply::value(c.args)); }});
  table.add(results.report_command("report"));
  // DONE is written before the quit is posted, so a results file containing it means that the page
  // reached its end and did not merely time out.
  table.add({"done", Mode::Sync, [&](const Call&, Responder r) {
               r(Reply::null());
               results.line("DONE");
               shell_ptr->post_main([&] { shell_ptr->quit(0); });
             }});
  ShellOptions options;
  options.assets = &quillo_shell_test_assets();
  options.commands = &table;
  // Data and cache lie in the folder the caller passes, which is how a second run finds the local
  // storage of the first.
  options.data_dir = data_dir + "/data";
  options.cache_dir = data_dir + "/cache";
  options.home_dir = "/home/quillo-test";
  options.on_page_loaded = [&](Shell& shell) {
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    results.line("LOAD " + std::to_string(ms));
    // A call whose argument text holds a NUL, posted as the bridge's own half posts
    // calls (its answer comes as the reply's error message): the text reaches the back
    // end whole, NUL and tail included.
    const char* nul_tail =
        "const post = (c, a) => window.webkit.messageHandlers.quillo.postMessage({c, a, b: false})"
        "  .then(() => null, (answer) => answer.message);"
        "const sent = '{\"x\":1}\\u0000{{{';"
        "post('args_text', sent).then((envelope) => {"
        "  const got = JSON.parse(envelope).v;"
        "  return post('report', JSON.stringify({name: 'nul-tail', ok: got === sent, detail: JSON.stringify(got)}));"
        "});";
    // The length -1 makes WebKit read the script up to its first NUL, so the NUL under test is
    // written as a JavaScript escape and only comes into being when the script runs. The script
    // runs in the script world named "quillo", separate from the page's own globals.
    webkit_web_view_evaluate_javascript(shell.web_view(), nul_tail, -1, "quillo", nullptr, nullptr, nullptr, nullptr);
  };
  Shell shell(std::move(options));
  shell_ptr = &shell;
  // Ends a page that hangs. Exit code 3 makes the parent's status check fail instead of leaving it
  // waiting forever.
  g_timeout_add_seconds(60, [](gpointer s) -> gboolean {
    static_cast<Shell*>(s)->quit(3);
    return G_SOURCE_REMOVE;
  }, &shell);
  int code = shell.run();
  // Closed by hand because _exit runs no destructors and flushes no streams.
  results.close();
  _exit(code);
}

// The name must equal the one run_page gives to run_child.
const quillo_test::ChildEntry kPage("shell-page", page_main);

// The results get a temporary folder of their own, while data_dir belongs to the caller and
// outlives the run. A bad exit status is recorded with EXPECT, so the checks written before a
// crash are still read and returned.
Outcome run_page(const std::string& data_dir, int mode) {
  quillo_test::TempDir out_dir;
  std::string out_path = (out_dir / "results.txt").string();
  const int status = quillo_test::run_child("shell-page", {data_dir, std::to_string(mode), out_path});
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first; a child
  // killed by a signal fails here too.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "shell exit status " << status;
  Outcome o;
  std::ifstream in(out_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line == "DONE") {
      o.finished = true;
    } else if (line.rfind("LOAD ", 0) == 0) {
      // Skips the five characters of "LOAD ", so "LOAD 312.500000" gives 312.5.
      o.load_ms = std::stod(line.substr(5));
    } else {
      quillo_test::read_check_line(line, o.checks);
    }
  }
  return o;
}

TEST(Shell, PageReachesCommandsEventsAndWebFacilities) {
  quillo_test::TempDir dir;
  Outcome first = run_page(dir.path().string(), 1);
  ASSERT_TRUE(first.finished) << "the page never finished";
  std::printf("[ time from process start to the page's load event: %.0f ms ]\n", first.load_ms);
  // Names each check the page must report, so one that was silently skipped fails as well. A new
  // check in the page is not enforced until its name is added here.
  const char* expected[] = {"bridge-frozen",  "home",         "sync",          "async",
                            "unknown",        "throws",       "error-object",  "binary",
                            "bytes-payload",  "large-args",   "large-record", "large-save-in-order",
                            "events-in-order", "module-and-import", "fetch-asset",
                            "fetch-empty",    "fetch-route-fallback", "fetch-dir-index", "worker",
                            "digest",         "uuid",         "sandboxed-srcdoc", "local-storage-write",
                            "navigation-refused", "nul-tail"};
  for (const char* name : expected) {
    auto it = first.checks.find(name);
    // Must stop the test, because the next line reads through the iterator.
    ASSERT_NE(it, first.checks.end()) << name << " was not reported";
    EXPECT_TRUE(it->second.first) << name << ": " << it->second.second;
  }

  // A new process with the same folder and mode 2: what it finds in local storage must have been
  // written to disk by the first.
  Outcome second = run_page(dir.path().string(), 2);
  ASSERT_TRUE(second.finished);
  // Tested before the lookup below, since operator[] would insert an empty entry for a missing
  // name and hide that it was never reported.
  ASSERT_TRUE(second.checks.count("local-storage-kept"));
  EXPECT_TRUE(second.checks["local-storage-kept"].first) << second.checks["local-storage-kept"].second;
}

}  // namespace

namespace {

// Needs no child process, because run() returns 101 without a page to show. The error output is
// compared in full, so an extra warning on stderr fails the test too.
TEST(Shell, AFrontEndWithoutIndexEndsStartUpWith101) {
  quillo_app::assets::Table empty{nullptr, 0};
  quillo_app::CommandTable table;
  ShellOptions options;
  options.assets = &empty;
  options.commands = &table;
  testing::internal::CaptureStderr();
  EXPECT_EQ(Shell(std::move(options)).run(), 101);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "quillo: the embedded front end has no index.html\n");
}

}  // namespace

namespace {

// The front end of this build, served from the program's own asset table: it mounts
// and its fonts load.
// The child: args are a folder for the web view's data and the results file.
[[noreturn]] void front_end_main(const std::vector<std::string>& args) {
  const std::filesystem::path dir = args.at(0);
  const std::string& out_path = args.at(1);
  quillo_app::CommandTable table;
  ShellOptions options;
  options.assets = &quillo_embedded_assets();
  // The table stays empty, so the front end has to mount without an answer from any registered
  // command.
  options.commands = &table;
  options.data_dir = (dir / "data").string();
  options.cache_dir = (dir / "cache").string();
  // Stays "none" if the script never answers. That is not valid JSON, so the parent cannot mistake
  // it for a result.
  std::string result = "none";
  options.on_page_loaded = [&](Shell& shell) {
    // Browsers load a font face only when text uses it, so each face is loaded explicitly before
    // counting. A failed load is caught and leaves loaded below faces, instead of rejecting the
    // whole script and losing the other values.
    const char* script =
        "return await (async () => {"
        "  await document.fonts.ready;"
        "  const faces = [...document.fonts].filter((f) => f.family.replace(/\"/g, '') === 'Poppins');"
        "  await Promise.all(faces.map((f) => f.load().catch(() => null)));"
        "  const mounted = document.querySelector('#app').childElementCount > 0;"
        "  return JSON.stringify({mounted, title: document.title, faces: faces.length,"
        "    loaded: faces.filter((f) => f.status === 'loaded').length, bridge: typeof window.__QUILLO__});"
        "})();";
    // This call waits for the promise the script returns, where a plain evaluation would not. The
    // null world name selects the page's own world, where window.__QUILLO__ can be seen.
    webkit_web_view_call_async_javascript_function(
        shell.web_view(), script, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
          // The pair is on the heap because this callback runs after on_page_loaded has returned,
          // and the callback deletes it. The string and shell it points to are locals of
          // front_end_main, alive until run() returns.
          auto* out = static_cast<std::pair<std::string*, Shell*>*>(data);
          GError* err = nullptr;
          // Returns null and sets err on failure. On success the value and the string made from it
          // belong to the caller and are released here.
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, &err);
          if (v) {
            gchar* s = jsc_value_to_string(v);
            *out->first = s;
            g_free(s);
            g_object_unref(v);
          } else {
            *out->first = std::string("error: ") + (err ? err->message : "?");
            if (err) g_error_free(err);
          }
          // Reached on success and on error alike; without it the loop would run until the
          // timeout.
          out->second->quit(0);
          delete out;
        },
        new std::pair<std::string*, Shell*>(&result, &shell));
  };
  Shell shell(std::move(options));
  g_timeout_add_seconds(60, [](gpointer s) -> gboolean {
    static_cast<Shell*>(s)->quit(3);
    return G_SOURCE_REMOVE;
  }, &shell);
  int code = shell.run();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before _exit.
  std::ofstream(out_path) << result;
  _exit(code);
}

const quillo_test::ChildEntry kFrontEnd("shell-front-end", front_end_main);

TEST(Shell, TheBuiltFrontEndLoadsFromTheAssetTable) {
  quillo_test::TempDir dir;
  std::string out_path = (dir / "result.txt").string();
  const int status = quillo_test::run_child("shell-front-end", {dir.path().string(), out_path});
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // With exceptions turned off, text that is not JSON gives a discarded value. It fails the object
  // check below, which prints the child's "error: ..." text.
  json r = json::parse(quillo_test::read_file(out_path), nullptr, false);
  ASSERT_TRUE(r.is_object()) << quillo_test::read_file(out_path);
  EXPECT_TRUE(r["mounted"].get<bool>());
  EXPECT_EQ(r["title"], "Quillo");
  EXPECT_EQ(r["bridge"], "object");
  // The two counts separate the causes: too few faces means missing font declarations, while too
  // few loaded means that a font file could not be fetched or read.
  EXPECT_EQ(r["faces"], 6);
  EXPECT_EQ(r["loaded"], 6);
}

}  // namespace
