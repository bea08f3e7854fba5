// The agent host's tool socket, run alone by the staged bun from a small script: a
// line that is no request is answered with JSON-RPC's error, a line over the cap
// ends its connection before it is all in, and idle or trickling connections neither
// stay for good nor keep the engines' own connections out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/rpc/dispatcher.h"
#include "core/search/search.h"
#include "core/tool_bridge/tool_bridge.h"
#include "core/util/child_process.h"
#include "core/vault/vault.h"
#include "core/util/json.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unix_client.h"

namespace {

namespace fs = std::filesystem;
using quillo_core::util::json;

const fs::path kStaged = fs::path(QUILLO_BINARY_DIR) / "lib/quillo";
const std::string kParseError = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})";

using Client = quillo_test::UnixClient;
using quillo_test::Trickler;

class HostToolSocket : public testing::Test {
 protected:
  void SetUp() override {
    quillo_core::util::ChildCommand command;
    command.program = kStaged / "bun/bun";
    command.args = {"run", (fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/agent_host/tool_socket.ts").string()};
    command.cwd = kStaged / "sidecar";
    command.added = {{"HOME", home_.path().string()}, {"TMPDIR", home_.path().string()}};
    if (!idle_ms_.empty()) command.added.emplace_back("QUILLO_TEST_IDLE_MS", idle_ms_);
    command.in = quillo_core::util::Stdio::Pipe;
    command.out = quillo_core::util::Stdio::Pipe;
    child_.emplace(quillo_core::util::spawn_child(command));
    out_.emplace(child_->out.get());
    auto first = out_->next();
    ASSERT_TRUE(first);
    const json started = json::parse(*first);
    path_ = started["path"];
    token_ = started["token"];
  }

  std::string call(int id, const std::string& name) {
    return json{{"id", id}, {"token", token_}, {"name", name}, {"args", {{"k", 1}}}}.dump() + "\n";
  }
  static std::string answer(int id, const std::string& name) {
    return R"({"id":)" + std::to_string(id) + R"(,"result":{"name":")" + name + R"(","args":{"k":1}}})";
  }

  // How many calls of the tool "hold" have started.
  int held() {
    quillo_core::util::write_within(child_->in.get(), "held\n", std::chrono::seconds(10));
    auto line = out_->next();
    return line ? json::parse(*line).value("held", -1) : -1;
  }
  // Lets every held call answer.
  void release() { quillo_core::util::write_within(child_->in.get(), "release\n", std::chrono::seconds(10)); }

  std::string idle_ms_;  // the socket's idle time, when not its own
  std::optional<quillo_core::util::LineReader> out_;
  quillo_test::TempDir home_;
  std::optional<quillo_core::util::SpawnedChild> child_;
  std::string path_, token_;
};

TEST_F(HostToolSocket, ALineThatIsNoRequestGetsJsonRpcsError) {
  // One at a time: a tool call is answered once its work is done, after any line
  // read in the meantime.
  const std::string invalid = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"invalid request"}})";
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  Client client(path_);
  for (const auto& [line, reply] : std::vector<std::pair<std::string, std::string>>{
           {"not json", kParseError}, {"{\"id\":2\r", kParseError}, {"1", invalid}, {"null", invalid},
           {"[]", invalid}, {R"("text")", invalid}, {deep, invalid}}) {
    client.send(line + "\n");
    EXPECT_EQ(client.line(), reply) << line.substr(0, 20);
    client.send(call(1, "a"));
    EXPECT_EQ(client.line(), answer(1, "a"));
  }
  client.send("\n \r\n" + call(3, "b"));
  EXPECT_EQ(client.line(), answer(3, "b"));  // blank lines are skipped
}

TEST_F(HostToolSocket, ALineOverTheCapEndsItsConnectionBeforeItIsAllIn) {
  Client good(path_);
  Client big(path_);
  const std::string piece(1 << 20, 'x');
  EXPECT_LT(big.flood(piece, 64), 64 * piece.size());
  EXPECT_EQ(big.line(), std::nullopt);
  good.send(call(1, "after"));
  EXPECT_EQ(good.line(), answer(1, "after"));
}

TEST_F(HostToolSocket, SixteenIdleOrTricklingClientsDoNotLockTheEnginesOut) {
  // Served and then silent, silent from the start, and trickling.
  std::vector<std::unique_ptr<Client>> idle;
  std::vector<std::unique_ptr<Trickler>> tricklers;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<Client>(path_));
    idle.back()->send(call(i, "c"));
    ASSERT_EQ(idle.back()->line(), answer(i, "c"));
  }
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<Client>(path_));
  for (int i = 0; i < 8; ++i) tricklers.push_back(std::make_unique<Trickler>(path_, std::chrono::milliseconds(20)));

  // Each takes the place of the connection idle the longest.
  for (int round = 0; round < 3; ++round) {
    Client engine(path_);
    engine.send(call(100 + round, "c"));
    EXPECT_EQ(engine.line(), answer(100 + round, "c")) << round;
  }
  EXPECT_EQ(idle[0]->line(), std::nullopt);  // the first of them, served longest ago
}

TEST_F(HostToolSocket, EightRequestsOfAConnectionRunAtOnceAndTheNextWaitsForOneToEnd) {
  Client busy(path_);
  std::string calls;
  for (int id = 1; id <= 9; ++id) calls += call(id, "hold");
  busy.send(calls);
  ASSERT_TRUE(quillo_test::eventually([&] { return held() >= 8; }));
  // Another connection is served meanwhile, and the ninth line still waits.
  Client other(path_);
  other.send(call(20, "c"));
  EXPECT_EQ(other.line(), answer(20, "c"));
  EXPECT_EQ(held(), 8);
  release();
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(busy.line()) << i;
  EXPECT_EQ(held(), 9);
}

TEST_F(HostToolSocket, ABusyConnectionIsNeverTheOneClosedAtTheCap) {
  std::vector<std::unique_ptr<Client>> busy;
  for (int i = 0; i < 16; ++i) {
    busy.push_back(std::make_unique<Client>(path_));
    busy.back()->send(call(i, "hold"));
  }
  ASSERT_TRUE(quillo_test::eventually([&] { return held() == 16; }));
  // Every place busy: the newcomer is closed, as soon as it connects, so its line may
  // find the connection already closed.
  Client newcomer(path_);
  newcomer.offer(call(100, "c"));
  EXPECT_EQ(newcomer.line(), std::nullopt);
  release();
  for (int i = 0; i < 16; ++i) {
    const auto line = busy[i]->line();
    ASSERT_TRUE(line) << i;
    EXPECT_EQ(json::parse(*line)["id"], i);
  }
}

// The tool server the Codex and Google engines start, spoken to as they do: MCP on its
// standard input and output.
class EnginesToolServer {
 public:
  EnginesToolServer(const fs::path& home, const std::string& path, const std::string& token) {
    quillo_core::util::ChildCommand command;
    command.program = kStaged / "bun/bun";
    command.args = {"run", "src/codex-tools.ts"};
    command.cwd = kStaged / "sidecar";
    command.added = {{"HOME", home.string()},
                     {"QUILLO_TOOL_SOCKET", path},
                     {"QUILLO_TOOL_TOKEN", token},
                     {"QUILLO_TOOL_NAMES", "list_vault"}};
    command.in = quillo_core::util::Stdio::Pipe;
    command.out = quillo_core::util::Stdio::Pipe;
    server_.emplace(quillo_core::util::spawn_child(command));
    out_.emplace(server_->out.get());
  }
  json ask(int id, const std::string& method, const json& params) {
    const std::string line = json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump() + "\n";
    quillo_core::util::write_within(server_->in.get(), line, std::chrono::seconds(10));
    for (auto reply = out_->next(); reply; reply = out_->next()) {
      const json message = json::parse(*reply);
      if (message.value("id", json()) == id) return message;
    }
    return json();
  }
  bool initialize() {
    return ask(1, "initialize",
               {{"protocolVersion", "2025-06-18"},
                {"capabilities", json::object()},
                {"clientInfo", {{"name", "test"}, {"version", "1"}}}})
        .contains("result");
  }
  // The text of a call of list_vault.
  json list_vault(int id) {
    return ask(id, "tools/call", {{"name", "list_vault"}, {"arguments", json::object()}})["result"]["content"][0]["text"];
  }
  static constexpr const char* kCalled = R"({"name":"list_vault","args":{}})";

 private:
  std::optional<quillo_core::util::SpawnedChild> server_;
  std::optional<quillo_core::util::LineReader> out_;
};

TEST_F(HostToolSocket, TheEnginesToolServerConnectsAgainOnceCrowdedOut) {
  EnginesToolServer server(home_.path(), path_, token_);
  ASSERT_TRUE(server.initialize());
  EXPECT_EQ(server.list_vault(2), EnginesToolServer::kCalled);

  // 16 other connections: the last closes the tool server's, idle the longest.
  std::vector<std::unique_ptr<Client>> crowd;
  for (int i = 0; i < 16; ++i) crowd.push_back(std::make_unique<Client>(path_));
  crowd.back()->send(call(1, "c"));
  ASSERT_EQ(crowd.back()->line(), answer(1, "c"));
  EXPECT_EQ(server.list_vault(3), EnginesToolServer::kCalled);
}

TEST_F(HostToolSocket, TheEnginesAreServedWhileAnotherClientConnectsAndClosesAsFastAsItCan) {
  EnginesToolServer server(home_.path(), path_, token_);
  ASSERT_TRUE(server.initialize());
  quillo_test::ScriptChurner churner(kStaged / "bun/bun",
                                     fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/agent_host/churn.ts", path_);
  int served = 0;
  for (int id = 2; id < 22; ++id) served += server.list_vault(id) == EnginesToolServer::kCalled;
  EXPECT_EQ(served, 20);
}

// The coding agent's tool socket (core/tool_bridge) under the same churn, served by a
// tool server over a small vault.
TEST(CodingAgentToolSocket, TheAgentIsServedWhileAnotherClientConnectsAndClosesAsFastAsItCan) {
  quillo_test::TempDir vault_dir, run;
  vault_dir.write("a.md", "# A\n");
  auto vault = quillo_core::vault::Vault::open(vault_dir.path());
  auto index = quillo_core::search::SearchIndex::build(vault);
  auto [tx, rx] = quillo_core::rpc::stream_channel();
  auto dispatcher = std::make_shared<quillo_core::rpc::Dispatcher>(
      quillo_core::documents::make_vault(std::move(vault), std::move(index)), std::move(tx));
  const fs::path path = run / "tool.sock";
  auto bridge = quillo_core::tool_bridge::ToolBridge::start(path, dispatcher);
  quillo_test::ScriptChurner churner(kStaged / "bun/bun",
                                     fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/agent_host/churn.ts", path);
  // Each request on one connection that does not wait for room in the backlog, as the
  // agent's tool extension's runtime connects.
  const std::string list = R"({"id":1,"method":"tool.list_vault"})";
  const std::string listed = R"({"id":1,"jsonrpc":"2.0","result":{"docs":[{"id":"a.md","title":"A"}]}})";
  int served = 0;
  for (int i = 0; i < 20; ++i) {
    Client agent(path, /*at_once=*/true);
    served += agent.connected() && agent.offer(list + "\n") && agent.line() == listed;
  }
  EXPECT_EQ(served, 20);
}

class HostToolSocketQuickIdle : public HostToolSocket {
 protected:
  HostToolSocketQuickIdle() { idle_ms_ = "500"; }
};

TEST_F(HostToolSocketQuickIdle, IdleTimeCountsFromTheLastAnswerNotTheLastByte) {
  Client silent(path_);
  Client served(path_);
  Client active(path_);
  {
    Trickler trickler(path_, std::chrono::milliseconds(20));
    served.send(call(1, "c"));
    ASSERT_EQ(served.line(), answer(1, "c"));
    // Three idle times of calls, each answered well within the idle time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    for (int id = 2; std::chrono::steady_clock::now() < until; ++id) {
      active.send(call(id, "c"));
      ASSERT_EQ(active.line(), answer(id, "c"));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(quillo_test::eventually([&] { return trickler.closed(); }));
  }
  EXPECT_EQ(silent.line(), std::nullopt);
  EXPECT_EQ(served.line(), std::nullopt);
}

TEST_F(HostToolSocketQuickIdle, AClientThatNeverReadsItsAnswersIsReadNoFurtherAndClosedWhenIdle) {
  // Calls with a large argument, whose answers are as large, sent as long as the
  // socket takes them: once its answers wait for the client, nothing more is read.
  const std::size_t before = quillo_test::resident_bytes(child_->child.pid());
  const std::string line =
      json{{"id", 1}, {"token", token_}, {"name", "c"}, {"args", {{"k", std::string(64 * 1024, 'x')}}}}.dump() + "\n";
  Client deaf(path_);
  EXPECT_LT(deaf.fill(line, 256u << 20, std::chrono::seconds(1)), 16u << 20);
  EXPECT_LT(quillo_test::resident_bytes(child_->child.pid()), before + (48u << 20));
  // The engines are served meanwhile, and the client is closed at the idle time.
  Client engine(path_);
  engine.send(call(2, "c"));
  EXPECT_EQ(engine.line(), answer(2, "c"));
  EXPECT_TRUE(quillo_test::eventually([&] { return deaf.closed(); }));
}

}  // namespace
