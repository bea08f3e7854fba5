// The fake Orvane service as a program of its own: it prints its origin, answers
// what its scenario scripts and ends on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/util/http.h"
#include "core/util/json.h"
#include "tests/support/temp_dir.h"

namespace {

// The program started on a free port with `scenario`, its input kept open (it also
// ends when its input closes).
struct Program {
  // The value -1 stands for "nothing to end": stop() puts it back after waiting, so a second call,
  // such as the one from the destructor, does nothing.
  pid_t pid = -1;
  int input = -1;
  std::string origin;  // its first line of output

  // Returns once the program has printed its first line or closed its output. A failed pipe or
  // spawn leaves `origin` empty, so the tests' check of the origin prefix is where a failed start
  // shows up.
  explicit Program(const std::filesystem::path& scenario) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child drops the test's ends of both pipes. If it kept in[1], it would hold a writer to
    // its own input open and could not see that input close.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    // argv needs writable, null-terminated buffers that live until the spawn returns, hence named
    // strings rather than literals.
    std::string program = QUILLO_FAKE_ORVANE, port = "0", file = scenario.string();
    char* argv[] = {program.data(), port.data(), file.data(), nullptr};
    // After a failed spawn the content of `pid` is unspecified, so it is set back to -1 to keep
    // stop() from signalling an unrelated process.
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The test must give up its copy of the write end before reading. Otherwise a program that
    // died without printing a newline would leave the loop below waiting for ever instead of
    // seeing the end of the output.
    close(out[1]);
    close(in[0]);
    input = in[1];
    // Reading byte by byte stops exactly at the newline, which stays out of `origin`, so paths can
    // be appended to it directly.
    char c = 0;
    while (pid > 0 && read(out[0], &c, 1) == 1 && c != '\n') origin += c;
    close(out[0]);
  }
  // Ends it with SIGTERM; its exit status, or -1.
  int stop() {
    if (pid <= 0) return -1;
    kill(pid, SIGTERM);
    int status = 0;
    // The input is closed after the wait, not before it: a closed input also ends the program, and
    // the exit would then no longer show that SIGTERM was obeyed.
    const bool reaped = waitpid(pid, &status, 0) == pid;
    pid = -1;
    close(input);
    // A program killed by the signal, rather than exiting on its own after it, has WIFEXITED false
    // and gives -1. A result of 0 therefore needs a handled SIGTERM.
    return reaped && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Covers a test that leaves early through a failed ASSERT, which would otherwise leave the
  // program running.
  ~Program() { stop(); }
};

TEST(FakeOrvaneProgram, PrintsItsOriginAnswersItsScenarioAndEndsOnSigterm) {
  quillo_test::TempDir dir;
  auto scenario = dir.write("scenario.json", R"({
      "connections": [{"connection_id": "c1", "scopes": ["website:read", "brand:read"],
                       "access": "a1", "refresh": "r1", "user": {"id": "u9", "display_name": "Bo"}}],
      "sites": [{"id": "s1", "name": "Main", "url": "https://example.com", "capabilities": []}],
      "pages": {"s1": [{"id": "home", "html": "<p>hi</p>"}]},
      "contexts": {"s1": {"site_id": "s1"}},
      "workflows": {"s1": {"site_id": "s1"}},
      "knowledge": [{"id": "k1"}],
      "replies": [{"method": "GET", "path": "/api/quillo/v1/ping", "status": 200, "body": {"pong": true}}]})");

  Program program(scenario);
  const std::string& line = program.origin;
  ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line;

  quillo_core::util::HttpRequest request;
  request.url = line + "/api/quillo/v1/ping";
  // The origin is plain http on the loopback address, which an https-only request would refuse.
  request.https_only = false;
  request.body_cap = 1000;
  request.time_limit = std::chrono::seconds(10);
  auto answer = quillo_core::util::http_exchange(request);
  // This answer comes from the scenario's "replies" list, and the request carries no token yet.
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"pong":true})");

  // The seeded connection's token reads its record, and revokes it once.
  request.url = line + "/api/quillo/v1/connection";
  // The request object is reused, so this header goes out with every later request in the test.
  request.headers = {"Authorization: Bearer a1"};
  answer = quillo_core::util::http_exchange(request);
  EXPECT_EQ(answer.status, 200);
  // The scenario names no organization, so org-1 and Acme are the fake's own defaults. The texts
  // are compared byte for byte, which makes key order part of the expectation.
  EXPECT_EQ(answer.body,
            R"({"connection_id":"c1","user":{"id":"u9","display_name":"Bo"},)"
            R"("organization":{"id":"org-1","name":"Acme"},"scopes":["website:read","brand:read"]})");
  // The seeded workspace.
  request.url = line + "/api/quillo/v1/sites";
  answer = quillo_core::util::http_exchange(request);
  EXPECT_EQ(answer.body,
            R"({"next_cursor":null,"sites":[{"capabilities":[],"id":"s1","name":"Main","url":"https://example.com"}]})");
  request.url = line + "/api/quillo/v1/sites/s1/pages";
  answer = quillo_core::util::http_exchange(request);
  // The seeded page has just an id and html. The fake fills in the status, title and address, and
  // the listing leaves the html out.
  EXPECT_EQ(answer.body,
            R"({"next_cursor":null,"pages":[{"can_import_url":false,"id":"home","status":"ready","title":"Page home",)"
            R"("url":"https://www.example.com/home"}]})");
  request.url = line + "/api/quillo/v1/sites/s1/context";
  EXPECT_EQ(quillo_core::util::http_exchange(request).body, R"({"site_id":"s1"})");
  // Company data: the seeded workflow, the default policy and the echoing search.
  request.url = line + "/api/quillo/v1/sites/s1/workflow?provider=openai&auth_mode=oauth";
  EXPECT_EQ(quillo_core::util::http_exchange(request).body, R"({"site_id":"s1"})");
  request.url = line + "/api/quillo/v1/provider-policy?provider=openai&auth_mode=oauth";
  EXPECT_EQ(quillo_core::util::http_exchange(request).body,
            R"({"organization_id":"org-1","provider_policy":{"allowed":true,"auth_mode":"oauth",)"
            R"("provider":"openai","reason_code":null,"revision":"policy-1"}})");
  request.url = line + "/api/quillo/v1/brand-loom/search?q=a%20b";
  // The escaped "a%20b" comes back decoded as "a b", and k1 is returned although nothing in it
  // matches the query.
  EXPECT_EQ(quillo_core::util::http_exchange(request).body,
            R"({"items":[{"id":"k1"}],"organization_id":"org-1","query":"a b","warnings":[]})");

  // Revoking has to come last, because it ends the token that the requests above depend on. The
  // same DELETE sent again then gets 401.
  request.url = line + "/api/quillo/v1/connection";
  request.method = "DELETE";
  EXPECT_EQ(quillo_core::util::http_exchange(request).status, 204);
  EXPECT_EQ(quillo_core::util::http_exchange(request).status, 401);

  // Stopping explicitly lets the exit status be checked; the destructor would discard it.
  EXPECT_EQ(program.stop(), 0);
}

TEST(FakeOrvaneProgram, ServesTheDeliveryModeItsScenarioSwitchesOn) {
  quillo_test::TempDir dir;
  // The scenario seeds no sites, so the site and target ids expected below come from the delivery
  // mode itself. Only the user and organization ids are taken from this connection.
  auto scenario = dir.write("scenario.json", R"({"delivery": true,
      "connections": [{"connection_id": "c1", "access": "a1", "refresh": "r1",
                       "scopes": ["website:read", "brand:read", "article:read"],
                       "user": {"id": "fixture-author", "display_name": "You"},
                       "organization": {"id": "fixture-organization", "name": "Fixture"}}]})");
  Program program(scenario);
  ASSERT_TRUE(program.origin.starts_with("http://127.0.0.1:")) << program.origin;
  quillo_core::util::HttpRequest request;
  request.url = program.origin + "/api/quillo/v1/capabilities";
  request.https_only = false;
  request.body_cap = 10000;
  request.time_limit = std::chrono::seconds(10);
  request.headers = {"Authorization: Bearer a1"};
  auto answer = quillo_core::util::http_exchange(request);
  EXPECT_EQ(answer.status, 200);
  // Parsed rather than compared as text, so the other keys of the reply may change without failing
  // this test.
  auto capabilities = quillo_core::util::json::parse(answer.body);
  EXPECT_EQ(capabilities["actor_id"], "fixture-author");
  EXPECT_EQ(capabilities["organization_id"], "fixture-organization");
  request.url = program.origin + "/api/quillo/v1/sites/fixture-site/article-target";
  EXPECT_EQ(quillo_core::util::json::parse(quillo_core::util::http_exchange(request).body)["publish_target_id"],
            "fixture-target");
  EXPECT_EQ(program.stop(), 0);
}

}  // namespace
