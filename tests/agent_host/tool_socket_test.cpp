// The agent host's tool socket, run alone by the staged bun from a small script: a
// line that is not JSON is answered with JSON-RPC's parse error, a line over the cap
// ends its connection before it is all in, and connections are capped.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/child_process.h"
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

class HostToolSocket : public testing::Test {
 protected:
  void SetUp() override {
    quillo_core::util::ChildCommand command;
    command.program = kStaged / "bun/bun";
    command.args = {"run", (fs::path(QUILLO_SOURCE_DIR) / "tests/fixtures/agent_host/tool_socket.ts").string()};
    command.cwd = kStaged / "sidecar";
    command.added = {{"HOME", home_.path().string()}, {"TMPDIR", home_.path().string()}};
    command.out = quillo_core::util::Stdio::Pipe;
    child_.emplace(quillo_core::util::spawn_child(command));
    quillo_core::util::LineReader out(child_->out.get());
    auto first = out.next();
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

  quillo_test::TempDir home_;
  std::optional<quillo_core::util::SpawnedChild> child_;
  std::string path_, token_;
};

TEST_F(HostToolSocket, ALineThatIsNotJsonGetsTheParseError) {
  // One at a time: a tool call is answered once its work is done, after any line
  // read in the meantime.
  Client client(path_);
  client.send("not json\n");
  EXPECT_EQ(client.line(), kParseError);
  client.send(call(1, "a"));
  EXPECT_EQ(client.line(), answer(1, "a"));
  client.send("{\"id\":2\r\n");
  EXPECT_EQ(client.line(), kParseError);
  client.send("[]\nnull\n\n" + call(3, "b"));
  EXPECT_EQ(client.line(), answer(3, "b"));  // a value that is no object is not answered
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

TEST_F(HostToolSocket, AtMostSixteenConnectionsAreServed) {
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 16; ++i) {
    open.push_back(std::make_unique<Client>(path_));
    open.back()->send(call(i, "c"));
    ASSERT_EQ(open.back()->line(), answer(i, "c"));
  }
  Client refused(path_);
  EXPECT_EQ(refused.line(), std::nullopt);
  open.pop_back();
  EXPECT_TRUE(quillo_test::eventually([&] {
    Client next(path_);
    return next.offer(call(99, "c")) && next.line() == answer(99, "c");
  }));
}

}  // namespace
