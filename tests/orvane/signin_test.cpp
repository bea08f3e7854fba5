// The browser sign-in against the fake service: the values of an attempt, the whole
// sign-in through a browser stand-in, the callbacks the loopback listener refuses and
// accepts, and how attempts end (denied, timed out, refused grants, a failed save,
// cancelled) without leaking a listener.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/orvane/client.h"
#include "core/orvane/signin.h"
#include "core/util/fd.h"
#include "core/util/json.h"
#include "tests/support/fake_browser.h"
#include "tests/support/fake_orvane.h"
#include "tests/support/memory_credential_store.h"
#include "tests/support/processes.h"

namespace {

using namespace quillo_core::orvane;
using quillo_test::eventually;
using quillo_test::FakeBrowser;
using quillo_test::FakeOrvane;
using quillo_test::MemoryCredentialStore;
using quillo_test::raw_callback;

constexpr std::uint64_t kNow = 1'800'000'000;  // the injected clock, in seconds

// Opens nothing, and remembers what it was asked to open.
class QuietBrowser final : public BrowserOpener {
 public:
  // Copies the URL into a string, since the view need not outlive the call. The lock matters
  // because a test polls count() while the client may be calling open() from another thread.
  quillo_core::util::Outcome<void> open(std::string_view url) override {
    std::lock_guard lock(mu_);
    opened_.emplace_back(url);
    return quillo_core::util::Outcome<void>::ok();
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return opened_.size();
  }

 private:
  std::mutex mu_;
  std::vector<std::string> opened_;
};

// The raw value of `key` in the query of `url`.
std::string query_value(const std::string& url, const std::string& key) {
  // The key must follow "?" or "&", so asking for "state" cannot match the tail of a longer key.
  // An absent key gives an empty string, the same answer as a key with an empty value.
  const std::string marker = key + "=";
  std::size_t at = url.find("?" + marker);
  if (at == std::string::npos) at = url.find("&" + marker);
  if (at == std::string::npos) return "";
  // `at` stood on the separator, so one more than the marker's length skips both. For the last key
  // find() gives npos, and substr() clamps the huge count to the end of the URL.
  at += marker.size() + 1;
  return url.substr(at, url.find('&', at) - at);
}

std::uint16_t callback_port(const std::string& url) {
  const std::string redirect = *decode(query_value(url, "redirect_uri"));
  const std::size_t start = std::string("http://127.0.0.1:").size();
  return static_cast<std::uint16_t>(std::stoi(redirect.substr(start)));
}

// The default path already ends in "?", so `query` is passed without one. The parameters after it
// exist so that a test can spoil just one part of an otherwise valid head.
std::string callback_request(const std::string& query, const std::string& method = "GET",
                             const std::string& version = "HTTP/1.1", const std::string& path = "/oauth/callback?") {
  return method + " " + path + query + " " + version + "\r\nHost: 127.0.0.1\r\n\r\n";
}

// A connection to the listener, or a closed descriptor when none could be made.
quillo_core::util::UniqueFd connect_to(std::uint16_t port) {
  quillo_core::util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Resetting on failure closes the socket and leaves a negative descriptor, which is what
  // accepts_connections() and the tests look for.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fd.reset();
  return fd;
}

// The probe connection closes as soon as the expression ends, having sent nothing, so it does not
// use up the attempt's callback.
bool accepts_connections(std::uint16_t port) { return connect_to(port).get() >= 0; }

// The count includes the descriptor opendir() itself holds on the directory. That one is there in
// every call, so it cancels out when two counts are compared; the number alone means little.
std::size_t open_descriptors() {
  std::size_t count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

// Members are destroyed in reverse order: the client pointer goes first, then the store, then the
// service, so the client never outlives what it talks to. Keep this order when adding fields.
struct Fixture {
  FakeOrvane orvane;
  std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::shared_ptr<OrvaneClient> client;

  explicit Fixture(std::shared_ptr<BrowserOpener> browser,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(180000)) {
    ClientOptions options;
    // The client's clock is in milliseconds and stands 999 ms into the second kNow. An expiry of
    // exactly kNow + 3600 therefore shows that the fraction is dropped: rounding to the nearest
    // second would give kNow + 3601.
    options.clock = [] { return kNow * 1000 + 999; };
    options.sign_in_limit = limit;
    client = *OrvaneClient::create(orvane.origin(), store, std::move(browser), options);
  }
  ~Fixture() {
    // An attempt may still be pending when a test ends or an ASSERT returns early. It is cancelled
    // and waited for here, while the service and the store still exist.
    client->cancel();
    (void)finished();
  }

  // Waits until no sign-in thread holds the client any more.
  bool finished() {
    // A running attempt keeps its own shared pointer to the client, so a count of 1 means only the
    // fixture's is left. A test that copied `client` would make this wait fail. It tells that the
    // attempt is over, not how it ended.
    return eventually([&] { return client.use_count() == 1; });
  }
  std::optional<Credentials> stored() { return quillo_test::stored_connection(*store, orvane.origin()); }

  // What the service's authorization page redirects the browser to: a real code
  // with the attempt's state.
  std::string code_for(const std::string& url) {
    auto page = quillo_test::loopback_get(url);
    auto location = quillo_test::location_of(page.value_or(""));
    EXPECT_TRUE(location) << page.value_or("(no answer)");
    // The code is returned raw, as it stood in the redirect, so it can go back into a callback
    // query without being encoded again. Failures above are EXPECTs because ASSERT cannot be used
    // in a function that returns a value; the code is then empty.
    return query_value(location.value_or(""), "code");
  }
};

TEST(OrvaneSignInValues, RandomChallengeAndDecode) {
  // The name is qualified because the C library declares a random() too, and the using directive
  // would make a bare call ambiguous.
  const std::string a = quillo_core::orvane::random(), b = quillo_core::orvane::random();
  // 43 characters is what 32 bytes take in unpadded base64url: 256 bits at 6 per character,
  // rounded up.
  EXPECT_EQ(a.size(), 43u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  // The PKCE example pair.
  EXPECT_EQ(code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");

  // "+" becomes a space while "%2B" stays a plus, and hex digits may be of either case. Cut-off
  // escapes and non-hex digits give no value, and so does %FF, which is a well-formed escape but
  // not UTF-8. An empty text is valid and decodes to itself.
  struct Case {
    std::string text;
    std::optional<std::string> decoded;
  } cases[] = {
      {"a+b", "a b"},          {"%41%6a%2B", "Aj+"}, {"%C3%A9", "\xC3\xA9"}, {"100%", std::nullopt},
      {"%4", std::nullopt},    {"%zz", std::nullopt}, {"%FF", std::nullopt},  {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c.text), c.decoded) << c.text;
}

TEST(OrvaneSignIn, CompletesThroughTheBrowserAndSavesTheConnection) {
  auto browser = std::make_shared<FakeBrowser>();
  Fixture f(browser);

  const OrvaneConnectionStatus started = f.client->connect();
  EXPECT_EQ(started.kind, kAuthorizing);
  EXPECT_EQ(started.stage, "browser");
  ASSERT_TRUE(started.authorization_url);
  const std::string& url = *started.authorization_url;
  const std::uint16_t port = callback_port(url);
  const std::string state = query_value(url, "state");
  const std::string challenge = query_value(url, "code_challenge");
  // Port, state and challenge differ from run to run, so they are read out of the URL and put back
  // into the expected text. All the rest, including key order and escaping, is compared literally.
  EXPECT_EQ(url, f.orvane.origin() +
                     "/oauth/authorize?client_id=orvane-quillo&response_type=code&redirect_uri=http%3A%2F%2F127.0.0.1%"
                     "3A" + std::to_string(port) +
                     "%2Foauth%2Fcallback&scope=website%3Aread%20brand%3Aread&state=" + state +
                     "&code_challenge=" + challenge + "&code_challenge_method=S256");
  EXPECT_EQ(state.size(), 43u);
  EXPECT_EQ(challenge.size(), 43u);

  ASSERT_TRUE(f.finished());
  EXPECT_EQ(browser->wait_callback_reply(), callback_reply(true));
  const OrvaneConnectionStatus done = f.client->snapshot();
  // Both sides go through write_status() and dump(), so the check covers the whole written status:
  // a leftover stage, URL or error would show up as well.
  EXPECT_EQ(quillo_core::util::dump(write_status(done)),
            quillo_core::util::dump(write_status({"connected", f.orvane.origin(), std::nullopt,
                                                  FakeOrvane::default_connection(), std::nullopt, std::nullopt})));
  EXPECT_EQ(f.orvane.confirmed_code_grants(), 1u);

  auto saved = f.stored();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->connection, FakeOrvane::default_connection());
  EXPECT_EQ(saved->expires_at, kNow + 3600);
  EXPECT_TRUE(f.orvane.live(saved->access));
  EXPECT_EQ(f.store->entries().size(), 2u);  // the connection and the index naming it

  // The token request carried the code, the verifier and the redirect.
  const auto grants = f.orvane.log("/api/oauth/token");
  ASSERT_EQ(grants.size(), 1u);
  const auto form = quillo_core::util::json::parse(grants[0].body);
  EXPECT_EQ(form["grant_type"], "authorization_code");
  EXPECT_EQ(form["redirect_uri"], "http://127.0.0.1:" + std::to_string(port) + "/oauth/callback");
  // Hashing the verifier from the token request must give the challenge sent earlier in the URL,
  // which ties the two requests to one attempt.
  EXPECT_EQ(code_challenge(form["code_verifier"].get<std::string>()), challenge);
  // No secret reaches the status.
  const std::string shown = quillo_core::util::dump(write_status(f.client->snapshot()));
  // The code and verifier come from the logged request and the tokens from the store, so the
  // search uses the very values of this attempt.
  for (const std::string& secret : {form["code"].get<std::string>(), form["code_verifier"].get<std::string>(),
                                   saved->access, saved->refresh}) {
    EXPECT_EQ(shown.find(secret), std::string::npos);
  }
}

TEST(OrvaneSignIn, RefusesInvalidCallbacksAndKeepsWaiting) {
  Fixture f(std::make_shared<QuietBrowser>());
  const std::string url = *f.client->connect().authorization_url;
  const std::uint16_t port = callback_port(url);
  const std::string state = query_value(url, "state");
  const std::string invalid = callback_reply(false);
  const std::string closed;

  // Each request spoils one thing in a callback that would otherwise be accepted. Repeating the
  // state is refused even though both copies are right, and 4,097 bytes is one more than the
  // longest code, whose accepted twin is in AcceptsCallbacksThatDecodeToTheState. The last two
  // never yield a complete head within the limits, so they get no reply page at all.
  struct Case {
    std::string name;
    std::string bytes;
    std::string reply;
  } cases[] = {
      {"wrong state", callback_request("state=other&code=c"), invalid},
      {"no state", callback_request("code=c"), invalid},
      {"state twice", callback_request("state=" + state + "&state=" + state + "&code=c"), invalid},
      {"piece without =", callback_request("state=" + state + "&code=c&flag"), invalid},
      {"undecodable piece", callback_request("state=" + state + "&code=%G1"), invalid},
      {"no code", callback_request("state=" + state), invalid},
      {"empty code", callback_request("state=" + state + "&code="), invalid},
      {"control character in the code", callback_request("state=" + state + "&code=a%09b"), invalid},
      {"trailing slash", callback_request("state=" + state + "&code=c", "GET", "HTTP/1.1", "/oauth/callback/?"),
       invalid},
      {"no ?", "GET /oauth/callback HTTP/1.1\r\n\r\n", invalid},
      {"POST", callback_request("state=" + state + "&code=c", "POST"), invalid},
      {"HTTP/1.0", callback_request("state=" + state + "&code=c", "GET", "HTTP/1.0"), invalid},
      {"code of 4,097 bytes", callback_request("state=" + state + "&code=" + std::string(4097, 'c')), invalid},
      {"not UTF-8", "GET /oauth/callback?state=" + state + "&code=c HTTP/1.1\r\nX-Note: \xFF\r\n\r\n", invalid},
      {"head over 8,192 bytes",
       "GET /oauth/callback?state=" + state + "&code=c HTTP/1.1\r\nX-Pad: " + std::string(9000, 'p') + "\r\n\r\n",
       closed},
      {"blank line never comes", "GET /oauth/callback?state=" + state + "&code=c HTTP/1.1\r\nHost: h\r\n", closed},
  };
  // One attempt and one port serve all the cases, so each request also shows that the refusal
  // before it left the listener open. The snapshot must not move, or any local program could end a
  // sign-in it does not belong to.
  for (const auto& c : cases) {
    EXPECT_EQ(raw_callback(port, c.bytes), c.reply) << c.name;
    const OrvaneConnectionStatus waiting = f.client->snapshot();
    EXPECT_EQ(waiting.kind, kAuthorizing) << c.name;
    EXPECT_EQ(waiting.stage, "browser") << c.name;
  }
  // Refusal comes before the exchange: none of the made-up codes was sent to the service.
  EXPECT_TRUE(f.orvane.log("/api/oauth/token").empty());
  EXPECT_TRUE(f.store->entries().empty());

  // The sign-in still completes, from a head that arrives in small pieces.
  const std::string code = f.code_for(url);
  EXPECT_EQ(raw_callback(port, callback_request("state=" + state + "&code=" + code), 7), callback_reply(true));
  ASSERT_TRUE(f.finished());
  EXPECT_EQ(f.client->snapshot().kind, kConnected);
  EXPECT_TRUE(f.stored());
  EXPECT_FALSE(accepts_connections(port));  // the first valid callback closed the listener
}

// Another local program that sends a request head a byte every 150 ms, each byte
// well within any limit on a single read, until the listener drops it.
class SlowClient {
 public:
  // The thread starts in the constructor body, after the atomics it uses have been initialised. If
  // it cannot connect it ends with dropped() still false, so a test waiting for a drop fails
  // instead of passing by mistake.
  explicit SlowClient(std::uint16_t port) {
    thread_ = std::thread([this, port] {
      quillo_core::util::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_port = htons(port);
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return;
      // The head is 8,033 bytes and has no blank line. That is below the 8,192-byte limit and
      // would take about 20 minutes to send, so a drop can only come from a limit on time, not on
      // size.
      const std::string head = "GET /oauth/callback?state=s&code=" + std::string(8000, 'c');
      for (std::size_t i = 0; i < head.size() && !stop_; ++i) {
        // A send after the peer has closed may still succeed once, so the drop can be noticed a
        // byte late. MSG_NOSIGNAL turns the broken connection into an error return; otherwise
        // SIGPIPE would kill the test process.
        if (::send(fd.get(), &head[i], 1, MSG_NOSIGNAL) != 1) {
          dropped_ = true;
          return;
        }
        ++sent_;
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
    });
  }
  ~SlowClient() {
    // The flag is looked at between bytes, so the join waits for little more than one 150 ms
    // pause. Joining without setting it could last until the whole head was sent.
    stop_ = true;
    thread_.join();
  }
  bool dropped() const { return dropped_; }
  std::size_t sent() const { return sent_; }

 private:
  // Written on one thread and read on the other, hence atomic.
  std::atomic<bool> stop_ = false, dropped_ = false;
  std::atomic<std::size_t> sent_ = 0;
  std::thread thread_;
};

TEST(OrvaneSignIn, ASlowClientNeitherDelaysTheCallbackNorStaysConnected) {
  Fixture f(std::make_shared<QuietBrowser>());
  const std::string url = *f.client->connect().authorization_url;
  const std::uint16_t port = callback_port(url);
  const std::string state = query_value(url, "state");

  {
    // Its whole head has a deadline: the listener drops it and goes on waiting.
    SlowClient slow(port);
    // The client stops sending only when it is dropped, so this passes only if the deadline covers
    // the head as a whole. A limit per read would be renewed by every byte.
    EXPECT_TRUE(eventually([&] { return slow.dropped(); }));
    EXPECT_EQ(f.client->snapshot().kind, kAuthorizing);
  }

  SlowClient slow(port);
  ASSERT_TRUE(eventually([&] { return slow.sent() >= 2; }));  // it is being read
  const std::string code = f.code_for(url);
  EXPECT_EQ(raw_callback(port, callback_request("state=" + state + "&code=" + code)), callback_reply(true));
  EXPECT_FALSE(slow.dropped());  // answered while the slow client was still sending
  ASSERT_TRUE(f.finished());
  EXPECT_EQ(f.client->snapshot().kind, kConnected);
}

TEST(OrvaneSignIn, TwoThousandIdleConnectionsDoNotHoldUpTheCallback) {
  constexpr std::size_t kIdle = 2000;
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  // A process may raise its soft limit as far as the hard one. With 1,024 soft and 4,096 hard this
  // asks for 2,256, which leaves 256 for other descriptors, among them the listener's ends of
  // these connections. The raised limit stays for later tests in the same process.
  if (files.rlim_cur < kIdle + 256 && files.rlim_max > files.rlim_cur) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, kIdle + 256);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // Skipping returns from the test here, before an attempt has been started.
  if (files.rlim_cur < kIdle + 256) GTEST_SKIP() << "too few file descriptors: " << files.rlim_cur;

  // Well under the time 2,000 connections read 16 at a time would take.
  Fixture f(std::make_shared<QuietBrowser>(), std::chrono::seconds(60));
  const std::string url = *f.client->connect().authorization_url;
  const std::uint16_t port = callback_port(url);
  const std::string state = query_value(url, "state");

  // Local programs that connect and send nothing, or only part of a head, and
  // stay connected.
  std::vector<quillo_core::util::UniqueFd> idle;
  for (std::size_t i = 0; i < kIdle; ++i) {
    idle.push_back(connect_to(port));
    ASSERT_GE(idle.back().get(), 0) << i;
    // 20 of the 2,000 send the first 26 bytes of a valid head and then stop, so the listener holds
    // both silent connections and unfinished heads.
    if (i % 100 == 0) {
      ASSERT_EQ(::send(idle.back().get(), "GET /oauth/callback?state=", 26, MSG_NOSIGNAL), 26);
    }
  }
  // All the connections are still held in `idle` at this point and stay open until the test ends,
  // so the callback has to get through alongside them.
  const std::string code = f.code_for(url);
  EXPECT_EQ(raw_callback(port, callback_request("state=" + state + "&code=" + code)), callback_reply(true));
  ASSERT_TRUE(f.finished());
  EXPECT_EQ(f.client->snapshot().kind, kConnected);
}

// A browser may connect and send its request a moment later. Meanwhile the heads still
// coming in may fill the listener's table with other programs' idle connections: the
// oldest of them makes room for the browser, which is answered once its head arrives.
TEST(OrvaneSignIn, ABrowserWhoseHeadComesLateIsAnsweredWithTheTableFull) {
  Fixture f(std::make_shared<QuietBrowser>());
  const std::string url = *f.client->connect().authorization_url;
  const std::uint16_t port = callback_port(url);
  const std::string state = query_value(url, "state");
  // Fetched before the table is filled, so that afterwards the browser only has its head left to
  // send.
  const std::string code = f.code_for(url);

  std::vector<quillo_core::util::UniqueFd> connected;  // the idle ones, then the browser
  // The bound is inclusive: with a table of N this makes N idle connections and one more, the
  // browser, which is the one that finds the table full.
  for (std::size_t i = 0; i <= kMaxCallbackConnections; ++i) {
    connected.push_back(connect_to(port));
    ASSERT_GE(connected.back().get(), 0) << i;
  }
  const int browser = connected.back().get();
  // Taking the browser's connection with the table full closes one of them.
  std::vector<pollfd> watched;
  // Nobody has sent a request yet, so no reply can be on its way: a connection turning readable
  // means that the listener has closed it.
  for (const auto& fd : connected) watched.push_back({fd.get(), POLLIN, 0});
  int ready = -1;
  // A signal restarts the wait with its full minute. A result of 0 is a timeout and fails the
  // ASSERT below.
  while ((ready = ::poll(watched.data(), watched.size(), 60'000)) < 0 && errno == EINTR) {
  }
  ASSERT_GT(ready, 0) << "no connection was closed";

  const std::string head = callback_request("state=" + state + "&code=" + code);
  (void)::send(browser, head.data(), head.size(), MSG_NOSIGNAL);
  // Limits each recv() to 10 seconds. If no answer comes, the loop breaks on the error and the
  // comparison fails, where a blocking read would hang the run.
  timeval limit{10, 0};
  (void)setsockopt(browser, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string answer;
  char buffer[1024];
  // The reply may come in several parts, so it is gathered until the listener closes the
  // connection, which recv() reports as 0.
  for (ssize_t got; (got = ::recv(browser, buffer, sizeof buffer, 0)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_EQ(answer, callback_reply(true));
  ASSERT_TRUE(f.finished());
  EXPECT_EQ(f.client->snapshot().kind, kConnected);
}

TEST(OrvaneSignIn, AcceptsCallbacksThatDecodeToTheState) {
  Fixture f(std::make_shared<QuietBrowser>());
  const std::string expired_code =
      "Could not complete Orvane sign-in: Orvane authorization expired or was revoked. Reconnect in Quillo to try "
      "again.";
  // Escapes every byte, even those that need none: "a" is 0x61 and becomes "%61". The loop
  // variable is unsigned because a negative char would index outside kHex.
  auto fully_encoded = [](const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) out += std::string("%") + kHex[c >> 4] + kHex[c & 15];
    return out;
  };
  struct Case {
    std::string name;
    std::function<std::string(const std::string& state, const std::string& code)> query;
    std::string kind;
    std::optional<std::string> error;
  } cases[] = {
      {"state percent-encoded", [&](auto& s, auto& c) { return "code=" + c + "&state=" + fully_encoded(s); },
       "connected", std::nullopt},
      {"extra key with + and escapes",
       [](auto& s, auto& c) { return "state=" + s + "&note=a+b%20c%2B%F0%9F%98%80&code=" + c; }, "connected",
       std::nullopt},
      // Accepted, then refused by the service, which issued no such code.
      {"code of 4,096 bytes", [](auto& s, auto&) { return "state=" + s + "&code=" + std::string(4096, 'c'); },
       "failed", expired_code},
      {"error beside a code", [](auto& s, auto& c) { return "state=" + s + "&code=" + c + "&error=access_denied"; },
       "failed", "Orvane login was denied"},
  };
  // The cases share one fixture and build on each other. The second leaves a saved connection, and
  // the third expects none after its failure: that holds because a plain connect() forgets the
  // saved connection when it starts.
  for (const auto& c : cases) {
    const std::string url = *f.client->connect().authorization_url;
    const std::string code = f.code_for(url);
    // The reply answers the callback, not the sign-in: the two cases that end as failed get the
    // same page as those that connect.
    EXPECT_EQ(raw_callback(callback_port(url), callback_request(c.query(query_value(url, "state"), code))),
              callback_reply(true))
        << c.name;
    ASSERT_TRUE(f.finished()) << c.name;
    const OrvaneConnectionStatus done = f.client->snapshot();
    EXPECT_EQ(done.kind, c.kind) << c.name;
    EXPECT_EQ(done.error, c.error) << c.name;
    EXPECT_FALSE(done.stage) << c.name;
    EXPECT_FALSE(done.authorization_url) << c.name;
    EXPECT_EQ(f.stored().has_value(), c.kind == "connected") << c.name;
  }
  const auto grants = f.orvane.log("/api/oauth/token");
  // Four callbacks but three exchanges: an error beside a code wins, and that code is never sent.
  // The third request is therefore the one with the 4,096-byte code, which must arrive whole.
  ASSERT_EQ(grants.size(), 3u);
  EXPECT_EQ(quillo_core::util::json::parse(grants[2].body)["code"], std::string(4096, 'c'));
}

TEST(OrvaneSignIn, GrantsThatDoNotFitSaveNothing) {
  const QuilloConnection readable = FakeOrvane::default_connection();
  QuilloConnection delivering = readable;
  delivering.scopes = {"website:read", "brand:read", "article:read", "article:draft", "article:review",
                       "article:publish"};
  // In the first case the token's scopes also differ from the connection's, yet the delivery
  // message is expected, so that check has to come first. The second grants no article scope to
  // the token, which leaves the mismatch as the thing to report.
  struct Case {
    std::string name;
    FakeOrvane::SignIn grant;
    bool delivery;
    std::optional<std::string> error;
  } cases[] = {
      {"article scope without delivery", {delivering, "website:read brand:read article:read"}, false,
       "Enable delivery explicitly before granting article access"},
      {"scopes differ from the connection's", {delivering, "website:read brand:read"}, false,
       "Orvane connection scopes do not match the granted token"},
      {"article scopes with delivery", {delivering, std::nullopt}, true, std::nullopt},
      {"denied on the service's page", {std::nullopt, std::nullopt, true}, false, "Orvane login was denied"},
  };
  // A new fixture per case, so that a connection saved by one cannot be mistaken for the result of
  // the next.
  for (const auto& c : cases) {
    auto browser = std::make_shared<FakeBrowser>();
    Fixture f(browser);
    f.orvane.set_sign_in(c.grant);
    const OrvaneConnectionStatus started = c.delivery ? f.client->enable_delivery() : f.client->connect();
    // Compared as raw query text, with %20 between scopes. What is asked for depends on the method
    // called, not on what the service will grant.
    EXPECT_EQ(query_value(*started.authorization_url, "scope"),
              c.delivery ? "website%3Aread%20brand%3Aread%20article%3Aread%20article%3Adraft%20article%3Areview%"
                           "20article%3Apublish"
                         : "website%3Aread%20brand%3Aread")
        << c.name;
    ASSERT_TRUE(f.finished()) << c.name;
    EXPECT_EQ(browser->wait_callback_reply(), callback_reply(true)) << c.name;
    const OrvaneConnectionStatus done = f.client->snapshot();
    EXPECT_EQ(done.error, c.error) << c.name;
    EXPECT_EQ(done.kind, c.error ? kFailed : kConnected) << c.name;
    // An error and a saved connection exclude each other here: a refused grant must leave nothing
    // behind, although the service did answer.
    EXPECT_EQ(f.stored().has_value(), !c.error) << c.name;
  }
}

TEST(OrvaneSignIn, AFailedSaveNamesTheStoreErrorInThisPlatformsWords) {
  Fixture f(std::make_shared<FakeBrowser>());
  f.store->fail(MemoryCredentialStore::Op::Put, "", "Orvane Keychain unavailable");
  f.client->connect();
  ASSERT_TRUE(f.finished());
  const OrvaneConnectionStatus done = f.client->snapshot();
  EXPECT_EQ(done.kind, kFailed);
  EXPECT_EQ(done.error,
            "Could not save your Orvane connection on this computer: Orvane Keychain unavailable. Reconnect in "
            "Quillo to try again.");
  EXPECT_TRUE(f.store->entries().empty());
}

TEST(OrvaneSignInAttempts, ASecondConnectJoinsThePendingSignIn) {
  auto browser = std::make_shared<QuietBrowser>();
  Fixture f(browser);
  const OrvaneConnectionStatus first = f.client->connect();
  // The browser may be opened after connect() has returned. Waiting for it lets the attempt
  // settle, so the descriptor count taken next is a steady one.
  ASSERT_TRUE(eventually([&] { return browser->count() == 1; }));
  const std::size_t descriptors = open_descriptors();
  // The whole status is compared, URL included, so the second call must report the same port,
  // state and challenge.
  EXPECT_EQ(f.client->connect(), first);
  EXPECT_EQ(open_descriptors(), descriptors);  // no second listener
  EXPECT_EQ(browser->count(), 1u);
}

TEST(OrvaneSignInAttempts, APlainConnectForgetsTheSavedConnectionAtOnce) {
  Fixture f(std::make_shared<QuietBrowser>());
  f.orvane.seed_connection(*f.store, kNow + 3600);
  const std::string url = *f.client->connect().authorization_url;
  // Checked before any callback is sent: the saved connection goes when the attempt starts, not
  // when it succeeds.
  EXPECT_TRUE(f.store->entries().empty());

  const std::string state = query_value(url, "state");
  // A denial needs only the state and an error; without a code it is still a valid callback and
  // ends the attempt.
  EXPECT_EQ(raw_callback(callback_port(url), callback_request("state=" + state + "&error=access_denied")),
            callback_reply(true));
  ASSERT_TRUE(f.finished());
  const OrvaneConnectionStatus after = f.client->status();
  EXPECT_EQ(after.kind, kFailed);
  EXPECT_FALSE(after.connection);
  EXPECT_EQ(after.error, "Orvane login was denied");
}

TEST(OrvaneSignInAttempts, ADeliverySignInThatTimesOutKeepsTheSavedConnection) {
  // QuietBrowser never calls back, so the 300 ms limit is what ends this attempt.
  Fixture f(std::make_shared<QuietBrowser>(), std::chrono::milliseconds(300));
  const Credentials saved = f.orvane.seed_connection(*f.store, kNow + 3600);
  const OrvaneConnectionStatus started = f.client->enable_delivery();
  EXPECT_EQ(started.kind, kAuthorizing);
  // While the attempt is pending the status shows no connection, although the saved one is still
  // in the store.
  EXPECT_FALSE(started.connection);
  ASSERT_TRUE(f.finished());
  const OrvaneConnectionStatus done = f.client->snapshot();
  // Unlike a failed plain connect(), this falls back to connected and carries the timeout as an
  // error next to the kept connection.
  EXPECT_EQ(done.kind, kConnected);
  EXPECT_EQ(done.connection, saved.connection);
  EXPECT_EQ(done.error, "Orvane login timed out");
  EXPECT_FALSE(done.stage);
  EXPECT_EQ(f.stored(), saved);
}

TEST(OrvaneSignInAttempts, CancelDuringTheTokenExchangeWins) {
  auto browser = std::make_shared<FakeBrowser>();
  Fixture f(browser);
  // The gate has to be in place before connect(), or the token request could pass before there is
  // anything to hold it.
  auto gate = f.orvane.gate("POST", "/api/oauth/token");
  f.client->connect();
  ASSERT_TRUE(gate->wait_held(1));
  EXPECT_EQ(f.client->snapshot().stage, "token_exchange");
  // The service still holds the token request, so the cancel lands in the middle of the exchange.
  const OrvaneConnectionStatus cancelled = f.client->cancel();
  EXPECT_EQ(cancelled.kind, kDisconnected);
  gate->release();
  ASSERT_TRUE(f.finished());
  // Compared only after the attempt's thread is gone: a grant that arrives late must neither
  // change the status nor save a connection.
  EXPECT_EQ(f.client->snapshot(), cancelled);
  EXPECT_TRUE(f.store->entries().empty());
}

TEST(OrvaneSignInAttempts, CancelWhileWaitingClosesTheListener) {
  Fixture f(std::make_shared<QuietBrowser>());
  const std::uint16_t port = callback_port(*f.client->connect().authorization_url);
  EXPECT_TRUE(accepts_connections(port));
  f.client->cancel();
  ASSERT_TRUE(f.finished());
  EXPECT_FALSE(accepts_connections(port));
}

TEST(OrvaneSignInAttempts, ABrowserThatCannotOpenLeavesTheLinkToOpen) {
  Fixture f(std::make_shared<FakeBrowser>(false));
  const OrvaneConnectionStatus started = f.client->connect();
  // The failure to open is reported some time after connect() returns. The error appears while the
  // attempt is still authorizing, so here it is advice to the user and not an end.
  ASSERT_TRUE(eventually([&] { return f.client->snapshot().error.has_value(); }));
  const OrvaneConnectionStatus waiting = f.client->snapshot();
  EXPECT_EQ(waiting.kind, kAuthorizing);
  EXPECT_EQ(waiting.stage, "browser");
  EXPECT_EQ(waiting.authorization_url, started.authorization_url);
  EXPECT_EQ(waiting.error, "Open the login link in your browser");
}

TEST(OrvaneSignInAttempts, RoundsOfConnectAndCancelLeaveNoDescriptorOpen) {
  Fixture f(std::make_shared<QuietBrowser>());
  // Taken after the fixture is built, so the descriptors of the fake service and the client are
  // part of the baseline.
  const std::size_t before = open_descriptors();
  // Cancelling straight after connect() can catch an attempt before its browser step. A descriptor
  // lost per round would add up to 20, and finished() waits for the threads of all rounds before
  // the count is compared.
  for (int round = 0; round < 20; ++round) {
    f.client->connect();
    f.client->cancel();
  }
  ASSERT_TRUE(f.finished());
  // A descriptor of the test process's own that was open at the start (a loopback
  // server's connection still closing) may be gone by now: none may be added.
  EXPECT_LE(open_descriptors(), before);
}

}  // namespace
