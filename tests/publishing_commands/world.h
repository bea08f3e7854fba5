#pragma once
// A vault holding article.md with one PNG it refers to, opened in a headless command
// table whose Orvane client is connected to the fake Orvane in its delivery mode.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "app/commands/publishing.h"
#include "app/orvane/orvane_state.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "core/util/sha256.h"
#include "tests/images/png_bytes.h"
#include "tests/support/fake_orvane.h"
#include "tests/support/headless.h"
#include "tests/support/memory_credential_store.h"
#include "tests/support/temp_dir.h"

namespace publishing_test {

using quillo_core::util::json;
using quillo_test::FakeOrvane;

inline constexpr const char* kImage = ".quillo/assets/generated-0b5c52a4-8a0b-4a55-9f0e-3c1b2d4e5f60.png";
inline constexpr std::uint32_t kImageWidth = 3, kImageHeight = 2;

// The article the front end sends: a new draft has no body and no images yet.
inline json article(json asset_ids = json::array(), std::string body = "") {
  return {{"schema_version", 1},  {"title", "Spring notes"},     {"excerpt", "What changed."},
          {"body_html", body},    {"author_id", "fixture-author"}, {"slug", ""},
          {"category_ids", json::array()}, {"tag_ids", json::array()}, {"template_id", "fixture-template"},
          {"featured_asset_id", nullptr},  {"asset_ids", std::move(asset_ids)}};
}

struct World {
  FakeOrvane orvane;
  std::shared_ptr<quillo_test::MemoryCredentialStore> store = std::make_shared<quillo_test::MemoryCredentialStore>();
  quillo_test::TempDir vault;
  std::unique_ptr<quillo_test::Headless> h;
  std::string text = std::string("# Spring notes\n\n![chart](") + kImage + ")\n";

  // `limit`: the client's time limit per request.
  explicit World(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    orvane.serve_delivery();
    orvane.seed_connection(*store, 4'000'000'000, FakeOrvane::fixture_connection());
    quillo_core::orvane::ClientOptions options;
    options.http_limit = limit;
    h = std::make_unique<quillo_test::Headless>(
        nullptr, quillo_test::test_orvane_state(
                     quillo_core::util::EnvVars().set("QUILLO_ORVANE_ORIGIN", orvane.origin()), store, options));
    vault.write("article.md", text);
    vault.write(kImage, images_test::png(kImageWidth, kImageHeight));
    open();
  }

  void open() const { h->dispatch("open_vault", {{"path", vault.path().string()}}); }

  // `command` (a delivery command with the body `body`) sends through `transport`
  // from now on; publishing::orvane_transport is the Orvane client itself again.
  template <class Body>
  void send_through(std::string_view command, Body body, quillo_app::publishing::Transport transport) const {
    h->set_handler(command, [body, transport](quillo_app::Args& args, const quillo_app::CommandContext& context,
                                              quillo_app::Responder respond) {
      body(args, context, std::move(respond), transport);
    });
  }

  json context() const {
    return {{"expected_vault", vault.path().string()},
            {"document_id", "article.md"},
            {"document_hash", quillo_core::util::sha256_hex(text)},
            {"site_id", FakeOrvane::kFixtureSite},
            {"publish_target_id", FakeOrvane::kFixtureTarget}};
  }

  quillo_test::Result call(std::string_view command, const json& args = json::object()) const {
    return h->dispatch(command, args);
  }
  // An action on article.md.
  quillo_test::Result act(std::string_view command, const json& request) const {
    return call(command, {{"context", context()}, {"request", request}});
  }
  // The one binding file of the vault, read as JSON.
  json binding_file() const {
    const auto folder = vault.path() / ".quillo/state/publishing";
    json found = nullptr;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      if (entry.is_regular_file()) found = json::parse(quillo_test::read_file(entry.path()));
    }
    return found;
  }
};

}  // namespace publishing_test
