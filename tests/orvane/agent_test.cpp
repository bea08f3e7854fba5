// The Orvane client's HTTP agent against the fake service: every status an answer,
// no redirect followed, the body cap while streaming, the time limit, no proxy for
// the loopback origin and no TLS shortcut for https.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "core/orvane/client.h"
#include "tests/support/fake_orvane.h"
#include "tests/support/memory_credential_store.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace quillo_core::orvane;
using quillo_core::util::HttpRequest;
using quillo_core::util::HttpResponse;
using quillo_test::FakeOrvane;
using quillo_test::FakeResponse;
using Body = HttpResponse::Body;

std::shared_ptr<OrvaneClient> client_for(const std::string& origin, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  ClientOptions options;
  options.http_limit = limit;
  auto made = OrvaneClient::create(origin, std::make_shared<quillo_test::MemoryCredentialStore>(),
                                   std::make_shared<ManualFixtureBrowser>(), options);
  EXPECT_TRUE(made) << made.error;
  return *made;
}

HttpRequest get(std::size_t cap = 1000) {
  HttpRequest request;
  request.body_cap = cap;
  request.reads_body = [](long status) { return status == 200; };
  return request;
}

TEST(OrvaneAgent, HandsBackEveryStatusFollowsNoRedirectAndReadsOnlyTheBodiesAsked) {
  FakeOrvane orvane;
  auto client = client_for(orvane.origin());
  orvane.script("GET", "/moved", FakeResponse::redirect(302, "/target"));
  orvane.script("GET", "/target", FakeResponse::json(200, "{}"));
  orvane.script("GET", "/broken", FakeResponse::json(500, std::string(5000, 'x')));

  HttpResponse moved = client->send("/moved", get());
  EXPECT_EQ(moved.status, 302);
  EXPECT_EQ(moved.body_state, Body::NotRead);
  EXPECT_TRUE(orvane.log("/target").empty());

  HttpResponse failed = client->send("/broken", get());
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body_state, Body::NotRead);
  EXPECT_EQ(failed.body, "");

  // Only the caller's headers go out: no agent, encoding or default Accept line.
  HttpRequest with_header = get();
  with_header.headers = {"Authorization: Bearer t"};
  client->send("/target", with_header);
  auto sent = orvane.log("/target").at(0);
  EXPECT_EQ(sent.header("authorization"), "Bearer t");
  for (const char* name : {"user-agent", "accept-encoding", "accept", "expect"}) {
    EXPECT_FALSE(sent.header(name)) << name;
  }

  // The fake routes on the target as sent: an encoded slash stays in its segment.
  orvane.script("GET", "/sites/a%2Fb", FakeResponse::json(200, "{}"));
  EXPECT_EQ(client->send("/sites/a%2Fb", get()).status, 200);
  EXPECT_EQ(client->send("/sites/a/b", get()).status, 404);
}

TEST(OrvaneAgent, EnforcesTheBodyCapWhileStreaming) {
  FakeOrvane orvane;
  auto client = client_for(orvane.origin());
  struct Case {
    std::size_t size;
    bool chunked;
    Body expected;
  } cases[] = {
      {999, false, Body::Whole}, {1000, false, Body::Whole}, {1001, false, Body::OverCap},
      {1000, true, Body::Whole}, {1001, true, Body::OverCap}, {200000, true, Body::OverCap},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : ""));
    FakeResponse reply = FakeResponse::text(200, std::string(c.size, 'b'));
    reply.chunked = c.chunked;
    orvane.script("GET", "/body", reply);
    HttpResponse answer = client->send("/body", get(1000));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body_state, c.expected);
    EXPECT_EQ(answer.body.size(), c.expected == Body::Whole ? c.size : 0u);
  }
}

TEST(OrvaneAgent, ABodyThatBreaksOffIsBrokenAndASilentServiceIsNoResponse) {
  FakeOrvane orvane;
  auto client = client_for(orvane.origin(), std::chrono::milliseconds(300));
  FakeResponse cut = FakeResponse::json(200, std::string(100, 'x'));
  cut.break_after = 40;
  orvane.script("GET", "/cut", cut);
  HttpResponse answer = client->send("/cut", get());
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body_state, Body::Broken);

  FakeResponse late = FakeResponse::json(200, "{}");
  late.delay = std::chrono::seconds(5);  // the server ends the wait when it stops
  orvane.script("GET", "/late", late);
  EXPECT_FALSE(client->send("/late", get()).responded());
}

TEST(OrvaneAgent, TheLoopbackOriginBypassesAProxyFromTheEnvironment) {
  FakeOrvane orvane;
  quillo_test::FakeHttpServer proxy;
  proxy.otherwise([](const quillo_test::FakeRequest&) { return FakeResponse::json(200, R"({"proxy":true})"); });
  orvane.script("GET", "/here", FakeResponse::json(200, "{}"));
  ::setenv("http_proxy", proxy.url().c_str(), 1);
  ::setenv("HTTP_PROXY", proxy.url().c_str(), 1);
  auto answer = client_for(orvane.origin())->send("/here", get());
  ::unsetenv("http_proxy");
  ::unsetenv("HTTP_PROXY");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "{}");
  EXPECT_EQ(proxy.request_count(), 0u);
  EXPECT_EQ(orvane.log("/here").size(), 1u);
}

// A certificate for 127.0.0.1 signed by its own key, written as PEM files.
void write_self_signed(const std::string& cert_path, const std::string& key_path) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  ASSERT_TRUE(key);
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                             0);
  X509_set_issuer_name(cert, name);
  ASSERT_GT(X509_sign(cert, key, EVP_sha256()), 0);
  FILE* c = std::fopen(cert_path.c_str(), "w");
  FILE* k = std::fopen(key_path.c_str(), "w");
  ASSERT_TRUE(c && k);
  PEM_write_X509(c, cert);
  PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(c);
  std::fclose(k);
  X509_free(cert);
  EVP_PKEY_free(key);
}

TEST(OrvaneAgent, AnHttpsServiceWithAnUntrustedCertificateIsNoResponse) {
  quillo_test::TempDir dir;
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  write_self_signed(cert, key);
  httplib::SSLServer server(cert.c_str(), key.c_str());
  ASSERT_TRUE(server.is_valid());
  bool served = false;
  server.Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    served = true;
    res.set_content("{}", "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  auto answer = client_for("https://127.0.0.1:" + std::to_string(port))->send("/x", get());
  server.stop();
  thread.join();
  EXPECT_FALSE(answer.responded());
  EXPECT_FALSE(served);
}

}  // namespace
