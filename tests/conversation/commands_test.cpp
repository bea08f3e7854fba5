// The application side of conversations and canvases, over a vault opened through the
// headless dispatcher: a prompt's turn (reserve_turn, claim_turn) and its turn-lock
// map, and the claim_canvas_ownership command.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/agents/conversations.h"
#include "core/conversation/conversation.h"
#include "core/documents/document_service.h"
#include "core/util/env.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/headless.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using quillo_core::conversation::ConversationError;
using quillo_core::conversation::ConversationRequest;
using quillo_core::conversation::digest;
using quillo_test::Headless;
using quillo_test::TempDir;

constexpr const char* kId = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
constexpr const char* kOtherOwner =
    "This saved canvas has already been assigned to another document. No history was opened.";

class ConversationCommands : public ::testing::Test {
 protected:
  ConversationCommands() {
    env.set("QUILLO_CONFIG_DIR", (tmp / "config").string());
    for (const char* vault : {"vault", "vault2"}) {
      tmp.write(std::string(vault) + "/notes.md", "# Notes\n");
      tmp.write(std::string(vault) + "/other.md", "# Other\n");
    }
  }

  void open(const char* vault) {
    auto r = h.dispatch("open_vault", {{"path", (tmp / vault).string()}});
    ASSERT_TRUE(r.ok()) << r.error_text();
  }
  // The canvas claim's error text; "" when it succeeded (answering null).
  std::string claim_canvas(const std::string& slug, const std::string& document) {
    auto r = h.dispatch("claim_canvas_ownership", {{"canvas_slug", slug}, {"document_id", document}});
    if (r.ok()) {
      EXPECT_EQ(r.value(), nullptr);
      return "";
    }
    return r.error_text();
  }
  fs::path canvases(const char* vault = "vault") const {
    return tmp / "config" / "conversations" / digest(fs::canonical(tmp / vault).native()) / "legacy-canvases";
  }
  // A turn as a prompt takes it on the open vault: the session's entry reserved under
  // the agent-runtime lock, then the conversation claimed without it and its lock kept
  // in that entry (a refused claim drops the entry, as a failed request does). Its
  // error text, or "".
  std::string begin(const std::string& session, std::optional<std::string> document = "notes.md",
                    const std::string& history = "") {
    const quillo_core::documents::PinnedVault open = h.services().documents->pinned();
    if (auto reserved = reserve_turn(*quillo_test::agent_state(h.agent_runtime()), static_cast<bool>(open), session,
                                     document);
        !reserved) {
      return reserved.error;
    }
    try {
      auto claim = claim_turn(open, *document, "anthropic|Oauth", ConversationRequest{kId, history});
      claimed = std::move(claim.conversation);
      quillo_test::agent_state(h.agent_runtime())->turn_locks[session] = TurnLock(std::move(claim.lock));
    } catch (const ConversationError& e) {
      quillo_test::agent_state(h.agent_runtime())->turn_locks.erase(session);
      return e.what();
    }
    return "";
  }
  std::size_t turns() { return quillo_test::agent_state(h.agent_runtime())->turn_locks.size(); }

  TempDir tmp;
  quillo_core::util::ScopedEnv env;
  Headless h;
  std::optional<quillo_core::conversation::Conversation> claimed;  // the last turn's
};

TEST_F(ConversationCommands, BeginKeepsOneTurnPerSessionAndConversation) {
  EXPECT_EQ(begin("s1"), "No workspace is open.");
  open("vault");
  EXPECT_EQ(begin("s1", std::nullopt), "A frame conversation requires an open document.");
  EXPECT_EQ(turns(), 0u);

  EXPECT_EQ(begin("s1", "notes.md", "before"), "");
  ASSERT_TRUE(claimed);
  EXPECT_EQ(claimed->id, kId);
  EXPECT_EQ(claimed->history, "before");
  EXPECT_TRUE(fs::is_directory(claimed->dir));
  EXPECT_EQ(turns(), 1u);
  EXPECT_EQ(begin("s1"), "This request is already running.");
  EXPECT_EQ(begin("s2"), "This frame's conversation is still finishing a request. Wait for it to finish, then retry.");
  EXPECT_EQ(turns(), 1u);

  quillo_test::agent_state(h.agent_runtime())->turn_locks.erase("s1");  // the turn ended: its lock file closes
  EXPECT_EQ(begin("s2"), "");
  EXPECT_EQ(turns(), 1u);
}

TEST_F(ConversationCommands, TheFirstDocumentOwnsACanvas) {
  EXPECT_EQ(claim_canvas("plan", "notes.md"), "No workspace is open.");
  open("vault");
  EXPECT_EQ(claim_canvas("plan", "missing.md"), "document not found: missing.md");
  EXPECT_EQ(claim_canvas("plan", "../notes.md"), "invalid doc id: ../notes.md");
  EXPECT_FALSE(fs::exists(tmp / "config"));  // refused before anything is written

  EXPECT_EQ(claim_canvas("plan", "notes.md"), "");
  const fs::path record = canvases() / (digest("plan") + ".json");
  const std::string owner = R"({"version":1,"id":"plan","document":"notes.md"})";
  EXPECT_EQ(quillo_test::read_file(record), owner);
  EXPECT_EQ(quillo_test::read_file(canvases() / (digest("plan") + ".lock")), "");

  EXPECT_EQ(claim_canvas("plan", "notes.md"), "");
  EXPECT_EQ(claim_canvas("plan", "other.md"), kOtherOwner);
  EXPECT_EQ(quillo_test::read_file(record), owner);

  EXPECT_EQ(claim_canvas(std::string(512, 's'), "other.md"), "");
  EXPECT_EQ(claim_canvas(std::string(513, 's'), "other.md"), "Invalid canvas identity.");
  EXPECT_EQ(claim_canvas("", "other.md"), "Invalid canvas identity.");

  // Another vault has its own owners.
  open("vault2");
  EXPECT_EQ(claim_canvas("plan", "other.md"), "");
  EXPECT_EQ(claim_canvas("plan", "notes.md"), kOtherOwner);
}

TEST_F(ConversationCommands, ADamagedCanvasRecordIsNeverRepaired) {
  open("vault");
  ASSERT_EQ(claim_canvas("plan", "notes.md"), "");
  const fs::path record = canvases() / (digest("plan") + ".json");
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* error;
  } cases[] = {
      {"an extra key",
       [&] {
         tmp.write(fs::relative(record, tmp.path()).native(),
                   R"({"version":1,"id":"plan","document":"notes.md","x":1})");
       },
       "Saved canvas ownership is damaged. No history was opened."},
      {"a link in place of the record",
       [&] {
         fs::remove(record);
         tmp.write("owner.json", R"({"version":1,"id":"plan","document":"notes.md"})");
         fs::create_symlink(tmp / "owner.json", record);
       },
       "Could not safely open canvas ownership."},
  };
  for (const Case& c : cases) {
    c.prepare();
    EXPECT_EQ(claim_canvas("plan", "notes.md"), c.error) << c.name;
    EXPECT_EQ(claim_canvas("plan", "notes.md"), c.error) << c.name << " (again)";
  }
  EXPECT_TRUE(fs::is_symlink(record));
}

}  // namespace
