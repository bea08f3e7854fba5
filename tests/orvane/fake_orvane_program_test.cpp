// The fake Orvane service as a program of its own: it prints its origin, answers
// what its scenario scripts and ends on SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/util/http.h"
#include "tests/support/temp_dir.h"

namespace {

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

  int out[2];
  ASSERT_EQ(pipe(out), 0);
  int in[2];  // kept open: the program also ends when its input closes
  ASSERT_EQ(pipe(in), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  std::string program = QUILLO_FAKE_ORVANE, port = "0", file = scenario.string();
  char* argv[] = {program.data(), port.data(), file.data(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(in[0]);

  std::string line;
  char c = 0;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  ASSERT_TRUE(line.starts_with("http://127.0.0.1:")) << line;

  quillo_core::util::HttpRequest request;
  request.url = line + "/api/quillo/v1/ping";
  request.https_only = false;
  request.body_cap = 1000;
  request.time_limit = std::chrono::seconds(10);
  auto answer = quillo_core::util::http_exchange(request);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"pong":true})");

  // The seeded connection's token reads its record, and revokes it once.
  request.url = line + "/api/quillo/v1/connection";
  request.headers = {"Authorization: Bearer a1"};
  answer = quillo_core::util::http_exchange(request);
  EXPECT_EQ(answer.status, 200);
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
  EXPECT_EQ(quillo_core::util::http_exchange(request).body,
            R"({"items":[{"id":"k1"}],"organization_id":"org-1","query":"a b","warnings":[]})");

  request.url = line + "/api/quillo/v1/connection";
  request.method = "DELETE";
  EXPECT_EQ(quillo_core::util::http_exchange(request).status, 204);
  EXPECT_EQ(quillo_core::util::http_exchange(request).status, 401);

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(in[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
