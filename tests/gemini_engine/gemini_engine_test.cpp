// A Google prompt through the headless dispatcher to the real agent host's Google
// engine, which runs the real Gemini bundle with the staged node, against the fake
// provider's Code Assist routes. The connection's runtime home holds test credentials
// and points the bundle at the fake through its .gemini/.env, which the runtime
// accepts only beside a test runtime: the test's resource folder links the staged
// runtimes and marks its Gemini bundle as one.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/agents/runtime_locations.h"
#include "app/agents/live_agent_processes.h"
#include "core/config/config.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/fake_provider.h"
#include "tests/support/agent_world.h"
#include "tests/support/headless.h"
#include "tests/support/runtime_fakes.h"
#include "tests/support/staged.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using quillo_core::util::json;
using quillo_test::FakeProvider;
using quillo_test::Result;

using quillo_test::kStaged;
constexpr const char* kDoc = "notes/a.md";
constexpr const char* kConversationId = "6a1d3f0e-5b2c-4e8f-9a7d-2c4b6e8f0a1b";

class GeminiEngine : public quillo_test::AgentWorld {
 protected:
  // The test's resource folder: the staged runtimes, with the Gemini bundle marked as a
  // test runtime.
  static void SetUpTestSuite() { quillo_test::use_test_resources(kStaged); }

  GeminiEngine() {
    open_vault_with(kDoc, "# A\n\nThe old line.\n");
    save_profiles({{"google", "google-gemini-cli", "gemini-2.5-pro", std::nullopt,
                    quillo_core::config::AuthMethod::Oauth}},
                  "google");
  }
  ~GeminiEngine() override { quillo_test::stop_agent_hosts(h_.agent_runtime()); }

  // A connected account whose runtime home reaches the fake.
  void connect(const FakeProvider& fake) {
    auto connected = quillo_test::connect_google_to_fake(config_.path(), fake.origin());
    ASSERT_TRUE(connected) << connected.error;
  }
};

TEST_F(GeminiEngine, AGoogleTurnProposesAnEditInTheGoogleHost) {
  const json edit = {{"doc_id", kDoc}, {"old_text", "The old line."}, {"new_text", "The new line."}};
  FakeProvider fake(scratch_, {{"gemini", {{{"text", "Looking."}, {"tool", "propose_edit"}, {"input", edit}},
                                           {{"text", "Proposed."}}}}});
  connect(fake);

  Result r = h_.dispatch("agent_prompt", {{"session_id", "g1"},
                                          {"prompt", "Edit it."},
                                          {"doc_id", kDoc},
                                          {"profile_name", "google"},
                                          {"conversation", {{"id", kConversationId}, {"history", ""}}}});
  ASSERT_TRUE(r.ok()) << r.error();
  auto events = h_.app().session_stream("g1", std::chrono::seconds(180));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back()["kind"], "done") << events.back();
  // The relay ends the turn before "done" goes out.
  EXPECT_TRUE(quillo_test::agent_state(h_.agent_runtime())->turn_locks.empty());
  std::vector<std::string> kinds;
  for (const auto& e : events) kinds.push_back(e["kind"]);
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "tool_use"), kinds.end());
  EXPECT_EQ(events[events.size() - 2], (json{{"session_id", "g1"}, {"kind", "text"}, {"data", "Proposed."}}));

  Result listed = h_.dispatch("list_proposals", {{"doc_id", kDoc}});
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_EQ(listed.value().size(), 1u);
  EXPECT_EQ(listed.value()[0]["new_text"], "The new line.");

  // The Google slot was used and given back; the account slot stayed empty.
  auto s = quillo_test::agent_state(h_.agent_runtime());
  EXPECT_TRUE(s->host_slots[kGoogleHostSlot]);
  EXPECT_FALSE(s->host_slots[kAccountHostSlot]);
}

}  // namespace
