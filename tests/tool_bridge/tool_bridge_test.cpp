// The tool socket: a real Unix-domain socket in a temporary folder, served by a tool
// server over a small vault, with clients written here.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/images/images.h"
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
using quillo_test::Trickler;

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
  // JSON that is no request is answered too, so that no client waits for nothing.
  const std::string invalid = R"({"error":{"code":-32600,"message":"invalid request"},"id":)";
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  for (const auto& [line, id] : std::vector<std::pair<std::string, std::string>>{
           {"1", "null"}, {"null", "null"}, {"[]", "null"}, {R"("text")", "null"}, {R"({"id":7})", "7"},
           {R"({"id":[1],"params":{}})", "[1]"}, {"[[[[1]]]]", "null"}}) {
    client.send(line + "\n");
    EXPECT_EQ(client.line(), invalid + id + R"(,"jsonrpc":"2.0"})") << line;
  }
  client.send(deep + "\n");  // past the nesting cap: not read as JSON at all
  EXPECT_EQ(client.line(), R"({"error":{"code":-32700,"message":"parse error"},"id":null,"jsonrpc":"2.0"})");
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

TEST_F(ToolSocket, SixteenIdleOrTricklingClientsDoNotLockTheAgentOut) {
  const fs::path path = config_ / "tool.sock";
  ToolBridge bridge = ToolBridge::start(path, dispatcher_, {.max_connections = 16, .idle = std::chrono::hours(1)});
  // Served and then silent, silent from the start, and trickling.
  std::vector<std::unique_ptr<Client>> idle;
  std::vector<std::unique_ptr<Trickler>> tricklers;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(std::make_unique<Client>(path));
    idle.back()->send(kList + "\n");
    ASSERT_EQ(idle.back()->line(), kListReply);
  }
  for (int i = 0; i < 4; ++i) idle.push_back(std::make_unique<Client>(path));
  for (int i = 0; i < 8; ++i) tricklers.push_back(std::make_unique<Trickler>(path, std::chrono::milliseconds(20)));

  // The agent's connections take the places of those idle the longest, one each.
  for (int round = 0; round < 3; ++round) {
    Client agent(path);
    agent.send(kList + "\n");
    EXPECT_EQ(agent.line(), kListReply) << round;
  }
  EXPECT_EQ(idle[0]->line(), std::nullopt);  // the first of them, served longest ago
}

TEST_F(ToolSocket, SixteenClientsThatNeverReadTheirRepliesDoNotLockTheAgentOut) {
  const fs::path path = config_ / "tool.sock";
  ToolBridge bridge = ToolBridge::start(path, dispatcher_, {.max_connections = 16, .idle = std::chrono::hours(1)});
  // Each sends calls until the socket takes no more: once its replies fill the system's
  // buffers, nothing more of it is read.
  const std::size_t before = quillo_test::resident_bytes(::getpid());
  std::vector<std::unique_ptr<Client>> deaf;
  for (int i = 0; i < 16; ++i) deaf.push_back(std::make_unique<Client>(path));
  std::vector<std::size_t> sent(deaf.size());
  {
    std::vector<std::thread> filling;
    for (std::size_t i = 0; i < deaf.size(); ++i) {
      filling.emplace_back([&, i] { sent[i] = deaf[i]->fill(kList + "\n", 64u << 20, std::chrono::seconds(1)); });
    }
    for (auto& thread : filling) thread.join();
  }
  for (std::size_t n : sent) EXPECT_LT(n, 16u << 20);
  EXPECT_LT(quillo_test::resident_bytes(::getpid()), before + (64u << 20));
  // Once each has the replies to what it sent waiting for it, it is idle: the agent's
  // connection takes the place of the one idle the longest (until then, one still
  // handling lines is busy and a new connection is closed).
  EXPECT_TRUE(quillo_test::eventually([&] {
    Client agent(path);
    return agent.offer(kList + "\n") && agent.line() == kListReply;
  }));
  EXPECT_TRUE(quillo_test::eventually(
      [&] { return std::any_of(deaf.begin(), deaf.end(), [](const auto& client) { return client->closed(); }); }));
}

// An image tool that answers only once let go.
class GatedImages final : public rpc::ImageTool {
 public:
  quillo_core::images::GeneratedImage generate(const fs::path&, std::string_view) override {
    std::unique_lock lock(mu_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    throw quillo_core::images::ImageError::storage("let go");
  }
  void wait_for(int calls) {
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return waiting_ >= calls; });
  }
  void let_go() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  int waiting_ = 0;
  bool open_ = false;
};

TEST_F(ToolSocket, AConnectionBusyWithACallKeepsItsPlace) {
  auto images = std::make_shared<GatedImages>();
  dispatcher_->with_images(images);
  const fs::path path = config_ / "tool.sock";
  ToolBridge bridge = ToolBridge::start(path, dispatcher_, {.max_connections = 2, .idle = std::chrono::hours(1)});
  const std::string call = R"({"id":1,"method":"tool.generate_image","params":{"prompt":"p"}})";
  const std::string answer =
      R"({"error":{"code":-32000,"message":"image storage failed: let go"},"id":1,"jsonrpc":"2.0"})";
  Client first(path), second(path);
  first.send(call + "\n");
  second.send(call + "\n");
  images->wait_for(2);
  Client refused(path);
  EXPECT_EQ(refused.line(), std::nullopt);  // both places busy: closed at once
  images->let_go();
  EXPECT_EQ(first.line(), answer);
  EXPECT_EQ(second.line(), answer);
  Client next(path);  // now one idle connection makes room
  next.send(kList + "\n");
  EXPECT_EQ(next.line(), kListReply);
}

TEST_F(ToolSocket, IdleTimeCountsFromTheLastAnswerNotTheLastByte) {
  const fs::path path = config_ / "tool.sock";
  std::optional<ToolBridge> bridge = ToolBridge::start(path, dispatcher_, {.idle = std::chrono::milliseconds(500)});
  Client silent(path);
  Client active(path);
  Trickler trickler(path, std::chrono::milliseconds(20));
  Client served(path);
  served.send(kList + "\n");
  ASSERT_EQ(served.line(), kListReply);  // all four are in
  // Dropped, the bridge still closes what stays open too long.
  bridge.reset();
  // Three idle times of calls, each answered well within the idle time.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  while (std::chrono::steady_clock::now() < until) {
    active.send(kList + "\n");
    ASSERT_EQ(active.line(), kListReply);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(quillo_test::eventually([&] { return trickler.closed(); }));
  EXPECT_EQ(silent.line(), std::nullopt);
  EXPECT_EQ(served.line(), std::nullopt);
}

}  // namespace
