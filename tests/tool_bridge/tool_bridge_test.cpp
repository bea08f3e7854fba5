// The tool socket: a real Unix-domain socket in a temporary folder, served by a tool
// server over a small vault, with clients written here.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/rpc/dispatcher.h"
#include "core/search/search.h"
#include "core/tool_bridge/tool_bridge.h"
#include "core/util/child_process.h"
#include "core/util/fd.h"
#include "core/vault/vault.h"
#include "tests/support/processes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unix_client.h"

namespace {

namespace fs = std::filesystem;
namespace rpc = quillo_core::rpc;
using quillo_core::tool_bridge::ToolBridge;
using quillo_core::util::UniqueFd;

const std::string kList = R"({"id":1,"method":"tool.list_vault"})";
const std::string kListReply = R"({"id":1,"jsonrpc":"2.0","result":{"docs":[{"id":"a.md","title":"A"}]}})";

// A socket address for `path` (short test paths only).
sockaddr_un address_of(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

using Client = quillo_test::UnixClient;

class ToolSocket : public testing::Test {
 protected:
  ToolSocket() {
    vault_.write("a.md", "# A\n");
    auto vault = quillo_core::vault::Vault::open(vault_.path());
    auto index = quillo_core::search::SearchIndex::build(vault);
    auto [tx, rx] = rpc::stream_channel();
    dispatcher_ = std::make_shared<rpc::Dispatcher>(quillo_core::documents::make_vault(std::move(vault), std::move(index)), std::move(tx));
    events_ = std::make_unique<rpc::StreamReceiver>(std::move(rx));
  }

  quillo_test::TempDir vault_;
  quillo_test::TempDir config_;
  std::shared_ptr<rpc::Dispatcher> dispatcher_;
  std::unique_ptr<rpc::StreamReceiver> events_;
};

TEST_F(ToolSocket, StartsInAMissingFolderAndReplacesAStaleSocket) {
  const fs::path path = config_ / "run/x/tool.sock";
  {
    ToolBridge bridge = ToolBridge::start(path, dispatcher_);
    EXPECT_TRUE(fs::is_socket(path));
  }
  // A socket file left by a process that did not remove it.
  {
    UniqueFd stale(::socket(AF_UNIX, SOCK_STREAM, 0));
    sockaddr_un address = address_of(path);
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(fs::is_socket(path));
  ToolBridge bridge = ToolBridge::start(path, dispatcher_);
  Client client(path);
  ASSERT_TRUE(client.connected());
  client.send(kList + "\n");
  EXPECT_EQ(client.line(), kListReply);
}

TEST_F(ToolSocket, AnswersEachMessageInOrder) {
  const fs::path path = config_ / "tool.sock";
  ToolBridge bridge = ToolBridge::start(path, dispatcher_);
  Client client(path);
  // Blank lines and a notification get no reply; everything is sent without waiting.
  client.send("\n \t\r\n" R"({"method":"event.stream","params":{"session_id":"s1","kind":"done","data":"{}"}})" "\n"
              "not json\r\n" +
              kList + "\r\n" + R"({"id":"two","method":"tool.read_document"})" + "\n");
  EXPECT_EQ(client.line(), R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(client.line(), kListReply);
  EXPECT_EQ(client.line(),
            R"({"error":{"code":-32602,"message":"missing param: id"},"id":"two","jsonrpc":"2.0"})");
  EXPECT_EQ(events_->receive_for(std::chrono::seconds(10)), (rpc::StreamEvent{"s1", "done", "{}"}));
}

TEST_F(ToolSocket, ALineThatIsNotUtf8EndsOnlyItsConnection) {
  const fs::path path = config_ / "tool.sock";
  ToolBridge bridge = ToolBridge::start(path, dispatcher_);
  Client bad(path);
  Client good(path);
  bad.send("{\"id\":1,\"method\":\"\xff\"}\n" + kList + "\n");
  EXPECT_EQ(bad.line(), std::nullopt);
  good.send(kList + "\n");
  EXPECT_EQ(good.line(), kListReply);
}

TEST_F(ToolSocket, DroppingStopsAcceptingButNotOpenConnections) {
  const fs::path path = config_ / "tool.sock";
  std::optional<Client> open;
  {
    ToolBridge bridge = ToolBridge::start(path, dispatcher_);
    open.emplace(path);
    open->send(kList + "\n");
    ASSERT_EQ(open->line(), kListReply);  // served before the drop
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  EXPECT_FALSE(Client(path).connected());
  open->send(kList + "\n");
  EXPECT_EQ(open->line(), kListReply);
}

TEST_F(ToolSocket, APathTooLongForASocketAddressFails) {
  const std::string base = (config_.path() / "s").native();
  const fs::path longest = base + std::string(107 - base.size(), 'x');
  ASSERT_EQ(longest.native().size(), 107u);
  {
    ToolBridge bridge = ToolBridge::start(longest, dispatcher_);
    EXPECT_TRUE(fs::is_socket(longest));
  }
  const fs::path too_long = longest.native() + "x";
  try {
    ToolBridge bridge = ToolBridge::start(too_long, dispatcher_);
    ADD_FAILURE() << "a 108-byte path was bound";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::filename_too_long);
  }
  EXPECT_TRUE(fs::is_empty(config_.path()));  // nothing bound at the cut path either
}

}  // namespace

TEST_F(ToolSocket, ALineOverTheCapEndsItsConnectionBeforeItIsAllIn) {
  const fs::path path = config_ / "tool.sock";
  ToolBridge bridge = ToolBridge::start(path, dispatcher_);
  Client good(path);
  Client big(path);
  // 64 MB with no newline: the bridge closes the connection once 4 MB are in, so
  // the client's sending fails long before the end.
  const std::string piece(1 << 20, 'x');
  EXPECT_LT(big.flood(piece, 64), 64 * piece.size());
  EXPECT_EQ(big.line(), std::nullopt);
  // A line just under the cap is still read and answered.
  std::string padded = kList;
  padded.insert(padded.size() - 1, ",\"pad\":\"" + std::string(4 * 1024 * 1024 - 1 - kList.size() - 9, ' ') + "\"");
  ASSERT_EQ(padded.size(), 4u * 1024 * 1024 - 1);
  good.send(padded + "\r\n");
  EXPECT_EQ(good.line(), kListReply);
}

TEST_F(ToolSocket, ConnectionsAreCappedAndIdleOnesClosed) {
  const fs::path path = config_ / "tool.sock";
  ToolBridge bridge = ToolBridge::start(path, dispatcher_, {.max_connections = 16, .idle = std::chrono::hours(1)});
  std::vector<std::unique_ptr<Client>> open;
  for (int i = 0; i < 16; ++i) {
    open.push_back(std::make_unique<Client>(path));
    open.back()->send(kList + "\n");
    ASSERT_EQ(open.back()->line(), kListReply);
  }
  Client refused(path);
  EXPECT_EQ(refused.line(), std::nullopt);  // closed at once, unanswered
  // One ends: its place is free again.
  open.pop_back();
  EXPECT_TRUE(quillo_test::eventually([&] {
    Client next(path);
    return next.offer(kList + "\n") && next.line() == kListReply;
  }));

  const fs::path quick = config_ / "quick.sock";
  ToolBridge idle_bridge = ToolBridge::start(quick, dispatcher_, {.idle = std::chrono::milliseconds(50)});
  Client idle(quick);
  EXPECT_EQ(idle.line(), std::nullopt);  // closed for sending nothing
}
