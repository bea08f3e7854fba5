// agent_prompt through the headless dispatcher, over a temporary vault and
// configuration folder: which failure wins, the model override, the cancelled-session
// set, the test mode, company context, and giving up a turn an engine claimed.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/agents/request_entry.h"
#include "app/commands/agent.h"
#include "core/addons/addons.h"
#include "core/brand_loom/authorize.h"
#include "core/brand_loom/receipt.h"
#include "core/company/error.h"
#include "core/config/config.h"
#include "core/config/config_dir.h"
#include "core/util/env.h"
#include "core/util/json.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/company_records.h"
#include "tests/support/headless.h"
#include "tests/support/scripted_authorizer.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace quillo_app;
using quillo_core::brand_loom::BrandLoomScope;
using quillo_core::company::BrandLoomError;
using quillo_core::config::AuthMethod;
using quillo_core::config::Config;
using quillo_core::config::ModelProfile;
using quillo_core::util::Outcome;
using quillo_core::util::ScopedEnv;
using quillo_test::Headless;
using quillo_test::Result;
using quillo_test::ScriptedAuthorizer;
using quillo_test::TempDir;

// Expected both for an engine that throws and for a request refused because the runtime's lock is
// poisoned. It is written out here, so a change of the wording fails these tests.
constexpr const char* kInterrupted = "The request was interrupted before starting. Try again.";
// The session prompt() fills in when a test names none; some cases also use it as a conversation
// id.
constexpr const char* kSession = "6f1c2d3e-4b5a-4c6d-8e7f-9a0b1c2d3e4f";

// What an engine call received.
struct Seen {
  std::string call;  // "host" or "pi"
  PromptRequest request;
  // A host call fills choice and provider_key, a pi call fills profile. What a call does not fill
  // stays default-constructed, so look at `call` before reading these.
  EngineChoice choice;
  std::string provider_key;
  ModelProfile profile;
};

// Builds an equal scope on each call, so a test can let the authorizer return one and compare the
// result, its receipt and its instructions with those of a fresh one.
BrandLoomScope company_scope() {
  BrandLoomScope s;
  s.preference = {"notes/a.md", "org-1", "Acme", "0b7f9f7e-2c59-4a55-9a4b-1f0d3c7a9e11"};
  s.target_document_id = "notes/a.md";
  s.connection_id = "conn-9";
  s.knowledge_enabled = true;
  s.provider_policy = quillo_test::sample_policy();
  s.workflow = quillo_test::sample_manifest();
  return s;
}

// Runs the real agent_prompt steps against temporary folders, with just the company authorization
// and the engine calls replaced. The handler set on h_ captures this fixture and reads engines_
// and engine_ at the time of each request, so a test may swap engine_ between prompts.
class AgentPrompt : public ::testing::Test {
 protected:
  AgentPrompt() {
    // Comes before the vault is opened or a prompt sent, so both see the temporary folder. The
    // mode is unset because its mere presence, even with an empty value, would send each request
    // to the host without a profile.
    env_.set("QUILLO_CONFIG_DIR", config_.path().string()).unset("QUILLO_AGENT_MODE");
    vault_.write("notes/a.md", "# A\n");
    Result opened = h_.dispatch("open_vault", {{"path", vault_.path().string()}});
    EXPECT_TRUE(opened.ok()) << opened.error();
    // "writer" is the default and goes to the coding agent (pi); "claude" and "codex" go to the
    // agent host; the two Gemini CLI profiles are there to be refused, one for using a key and one
    // for having no connected account.
    save_profiles({{"writer", "openai", "gpt-5.5", std::nullopt, AuthMethod::ApiKey},
                   {"claude", "anthropic", "claude-sonnet-5", std::nullopt, AuthMethod::Oauth},
                   {"codex", "openai-codex", "gpt-5.5-codex", std::nullopt, AuthMethod::Oauth},
                   {"gem", "google-gemini-cli", "gemini-3.7-pro", std::nullopt, AuthMethod::ApiKey},
                   {"gem-account", "google-gemini-cli", "gemini-3.7-pro", std::nullopt, AuthMethod::Oauth}},
                  "writer");
    // With this authorizer the requests here get no company context: the engine receives the bare
    // "Hello". A test that needs a scope or a refusal calls authorize_with again.
    authorize_with(std::make_shared<quillo_core::brand_loom::Authorizer>());
  }

  // Replaces the whole models.json. The file is read again for each prompt, so a save between two
  // prompts takes effect on the second; an empty list without a default leads to kNoProfile.
  void save_profiles(std::vector<ModelProfile> profiles, std::optional<std::string> default_name) {
    Config config;
    config.profiles = std::move(profiles);
    config.default_name = std::move(default_name);
    config.save(config_.path() / "models.json");
  }

  // agent_prompt with its company context authorized by `company`, ending in the
  // recording engine calls.
  void authorize_with(std::shared_ptr<const quillo_core::brand_loom::Authorizer> company) {
    // The lambda holds its own share of the authorizer, so the caller's pointer may go out of
    // scope. Setting the handler again takes the place of the earlier one, which the loop over
    // refusal cases relies on.
    h_.set_handler("agent_prompt", [this, company](Args& args, const CommandContext& context, Responder respond) {
      agent_prompt_with(*company, engines_, args, context, std::move(respond));
    });
  }

  // Takes its arguments by value to fill in what the test left out. An argument of {} arrives as
  // JSON null: contains() is false for it, and the first assignment by key turns it into an
  // object.
  Result prompt(quillo_app::json args = quillo_app::json::object()) {
    if (!args.contains("session_id")) args["session_id"] = kSession;
    if (!args.contains("prompt")) args["prompt"] = "Hello";
    return h_.dispatch("agent_prompt", args);
  }

  // Returns a copy taken under mu_. Don't call it from an engine_ behaviour: that runs with mu_
  // already held, and the mutex is not recursive.
  std::vector<Seen> seen() {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // Also used after a case has poisoned the runtime's lock, so agent_state has to give access to
  // the state even then.
  bool holds_turn(const std::string& session) {
    auto s = quillo_test::agent_state(h_.agent_runtime());
    return s->turn_locks.count(session) > 0;
  }

  ScopedEnv env_;
  TempDir config_;
  TempDir vault_;
  Headless h_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  // By default an engine accepts the request and claims no turn.
  std::function<Outcome<void>(const AgentRuntimeHandle&, const PromptRequest&, bool&)> engine_ =
      [](const AgentRuntimeHandle&, const PromptRequest&, bool&) { return Outcome<void>::ok(); };

  // Engine calls that record what they got and answer with `engine_`.
  class RecordingEngines final : public EngineCalls {
   public:
    explicit RecordingEngines(AgentPrompt& test) : test_(test) {}

    Outcome<void> host_prompt(const Services& services, const PromptRequest& request, const EngineChoice& choice,
                              const std::string& provider_key, bool& claimed) const override {
      std::lock_guard lock(test_.mu_);
      // Recorded before engine_ runs, so a call whose engine fails or throws is still counted.
      test_.seen_.push_back({"host", request, choice, provider_key, {}});
      return test_.engine_(services.agent_runtime, request, claimed);
    }

    Outcome<void> pi_prompt(const Services& services, const ModelProfile& profile, const PromptRequest& request,
                            bool& claimed) const override {
      std::lock_guard lock(test_.mu_);
      test_.seen_.push_back({"pi", request, {}, {}, profile});
      return test_.engine_(services.agent_runtime, request, claimed);
    }

   private:
    AgentPrompt& test_;
  };
  RecordingEngines engines_{*this};
};

TEST_F(AgentPrompt, RefusesInTheOrderOfItsSteps) {
  // Just the fixed start of the message; what follows it depends on the fault found and is not
  // compared.
  const std::string invalid_conversation = "invalid args `conversation` for command `agent_prompt`: ";
  struct Case {
    std::string what;
    quillo_app::json args;
    bool company_refused;
    std::string expected;  // the error text's start, or "" for a dispatched request
  };
  // The limit counts bytes: 256 pass, 257 don't. Spaces at the ends are kept, but control
  // characters are refused, U+0085 included, and so is a model of nothing but white space, where
  // \xE3\x80\x80 is the ideographic space U+3000. An override needs a named profile even though a
  // default exists. In "gpt\xC2\x85x" the escape ends at the x because x is no hex digit; a letter
  // from a to f there would become part of it.
  const Case cases[] = {
      {"unknown profile", {{"profile_name", "gone"}}, false, kProviderGone},
      {"company context wins over the profile", {{"profile_name", "gone"}}, true, "Company says no."},
      {"model of 256 bytes", {{"profile_name", "writer"}, {"model", std::string(256, 'm')}}, false, ""},
      {"model of 257 bytes", {{"profile_name", "writer"}, {"model", std::string(257, 'm')}}, false, kInvalidFrameModel},
      {"model with spaces at its ends", {{"profile_name", "writer"}, {"model", " gpt-x "}}, false, ""},
      {"model with a tab", {{"profile_name", "writer"}, {"model", "gpt\tx"}}, false, kInvalidFrameModel},
      {"model with a line feed", {{"profile_name", "writer"}, {"model", "gpt-x\n"}}, false, kInvalidFrameModel},
      {"model with U+0085", {{"profile_name", "writer"}, {"model", "gpt\xC2\x85x"}}, false, kInvalidFrameModel},
      {"blank model", {{"profile_name", "writer"}, {"model", " \xE3\x80\x80 "}}, false, kInvalidFrameModel},
      {"model without a profile", {{"model", "gpt-x"}}, false, kInvalidFrameModel},
      {"the default profile", {}, false, ""},
      {"Gemini CLI with a key", {{"profile_name", "gem"}}, false, std::string(quillo_core::engine::kGeminiCliNeedsAccount)},
      {"Gemini CLI without an account", {{"profile_name", "gem-account"}}, false, kGoogleNotConnected},
      {"conversation with another member",
       {{"conversation", {{"id", kSession}, {"history", ""}, {"extra", 1}}}},
       false,
       invalid_conversation},
      {"conversation without id", {{"conversation", {{"history", "x"}}}}, false, invalid_conversation},
      {"conversation id not a text", {{"conversation", {{"id", 5}}}}, false, invalid_conversation},
  };
  for (const Case& c : cases) {
    auto company = std::make_shared<ScriptedAuthorizer>();
    if (c.company_refused) {
      // The return type has to be spelled out: the body only throws, so it would otherwise be
      // deduced as void, which does not convert to the optional scope.
      company->on_prepare = [](auto&&...) -> std::optional<BrandLoomScope> { throw BrandLoomError("Company says no."); };
    }
    authorize_with(company);
    // seen_ grows over the whole loop, so each case compares with the count just before it.
    const std::size_t calls_before = seen().size();
    Result r = prompt(c.args);
    if (c.expected.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
      EXPECT_EQ(seen().size(), calls_before + 1) << c.what;
    } else {
      // Compares as many characters as are expected. A shorter error text gives a shorter substr
      // and fails.
      EXPECT_EQ(r.error_text().substr(0, c.expected.size()), c.expected) << c.what << ": " << r.error();
      EXPECT_EQ(seen().size(), calls_before) << c.what;
    }
  }
  // The overrides reached the coding agent exactly as sent.
  auto calls = seen();
  // The three cases with an empty `expected`, in table order: the 256 byte model, the one with
  // spaces, and the default profile.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].profile.model, std::string(256, 'm'));
  EXPECT_EQ(calls[1].profile.model, " gpt-x ");
  // Without an override the saved profile arrives unchanged.
  EXPECT_EQ(calls[2].profile, (ModelProfile{"writer", "openai", "gpt-5.5", std::nullopt, AuthMethod::ApiKey}));
}

// Each failure is added while the earlier ones still stand, so the error that comes back shows
// which step runs first.
TEST_F(AgentPrompt, EarlierStepsFailFirst) {
  save_profiles({}, std::nullopt);
  EXPECT_EQ(prompt().error_text(), kNoProfile);

  // The configuration folder is read before the profile.
  env_.set("QUILLO_CONFIG_DIR", "relative/folder");
  EXPECT_EQ(prompt().error_text(), quillo_core::config::kConfigOverrideRefused);

  // A second dispatcher with no vault opened, while the refused configuration folder is still set:
  // the missing vault wins over it.
  Headless no_vault;
  EXPECT_EQ(no_vault.dispatch("agent_prompt", {{"session_id", kSession}, {"prompt", "Hi"}}).error_text(),
            "no vault open");
  EXPECT_TRUE(seen().empty());
}

TEST_F(AgentPrompt, RoutesEachEngineWithItsChoiceKeyAndEnvironment) {
  quillo_core::config::KeychainStore keys;
  // The key is looked up under "provider:" and the profile's provider, and reaches the engine as
  // OPENAI_API_KEY.
  keys.set("provider:openai", "sk-test-1");
  const fs::path codex_tool = vault_.write("bin/codex", "#!/bin/sh\n");
  fs::permissions(codex_tool, fs::perms::owner_all);
  env_.set("QUILLO_CODEX_BIN", codex_tool.string());

  ASSERT_TRUE(prompt({{"profile_name", "writer"}, {"reference_paths", {"a.txt", "b.png"}}, {"doc_id", "notes/a.md"},
                      {"conversation", {{"id", kSession}}}})
                  .ok());
  ASSERT_TRUE(prompt({{"profile_name", "claude"}}).ok());
  ASSERT_TRUE(prompt({{"profile_name", "codex"}, {"model", "o9"}}).ok());
  // The recorded requests hold copies, so the checks below still find the key.
  keys.remove("provider:openai");

  auto calls = seen();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].call, "pi");
  EXPECT_EQ(calls[0].request.env, (EnvPairs{{"OPENAI_API_KEY", "sk-test-1"}}));
  EXPECT_EQ(calls[0].request.reference_paths, (std::vector<std::string>{"a.txt", "b.png"}));
  EXPECT_EQ(calls[0].request.doc_id, "notes/a.md");
  // The conversation was sent without a history, which is read as an empty one.
  EXPECT_EQ(calls[0].request.conversation, (quillo_core::conversation::ConversationRequest{kSession, ""}));
  EXPECT_EQ(calls[0].request.prompt, "Hello");

  EXPECT_EQ(calls[1].call, "host");
  // Provider and sign-in method joined by a bar. An account profile has no key to hand over, hence
  // the empty environment below.
  EXPECT_EQ(calls[1].provider_key, "anthropic|Oauth");
  EXPECT_EQ(calls[1].choice.engine, "claude");
  EXPECT_EQ(calls[1].choice.model, "claude-sonnet-5");
  EXPECT_TRUE(calls[1].request.env.empty());
  EXPECT_EQ(calls[1].request.reference_paths, std::vector<std::string>{});

  EXPECT_EQ(calls[2].provider_key, "openai-codex|Oauth");
  EXPECT_EQ(calls[2].choice.engine, "codex");
  // The override replaces the saved "gpt-5.5-codex".
  EXPECT_EQ(calls[2].choice.model, "o9");
  EXPECT_EQ(calls[2].choice.codex_bin, codex_tool.string());
  EXPECT_EQ(calls[2].choice.codex_home, (config_.path() / "codex").string());
  // The test never creates this folder, the prompt does, and it must be open to its owner alone.
  // Masking with perms::all leaves out the set-id and sticky bits.
  EXPECT_EQ(fs::status(config_.path() / "codex").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(AgentPrompt, HonoursACancellationOnce) {
  // The cancellation comes before any request of the session. The first prompt uses it up and is
  // refused, the second runs. The state's guard is a temporary that ends with this statement, so
  // it is not held while prompt() runs.
  cancel_session(*quillo_test::agent_state(h_.agent_runtime()), kSession);
  EXPECT_EQ(prompt().error_text(), kStoppedBeforeStart);
  EXPECT_TRUE(seen().empty());
  EXPECT_TRUE(prompt().ok());
  EXPECT_EQ(seen().size(), 1u);
  // The request handed its engine its token, and let it go when it ended.
  EXPECT_TRUE(seen()[0].request.cancel);
  EXPECT_TRUE(quillo_test::agent_state(h_.agent_runtime())->session_cancels.empty());
}

TEST_F(AgentPrompt, TestModeSendsEverythingToTheHostsClaudeEngine) {
  // With no profile saved, a request can succeed only by skipping the profile step altogether.
  save_profiles({}, std::nullopt);
  // The empty value counts as test mode too: what matters is that the variable is set.
  for (std::string value : {"echo", ""}) {
    env_.set("QUILLO_AGENT_MODE", value);
    ASSERT_TRUE(prompt({{"model", "refused-without-a-profile"}}).ok()) << value;
  }
  auto calls = seen();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].call, "host");
  EngineChoice claude_only;
  claude_only.engine = "claude";
  // The whole choice is compared, so this also shows that the model sent above was dropped rather
  // than refused or passed on.
  EXPECT_EQ(calls[0].choice, claude_only);
  EXPECT_EQ(calls[0].provider_key, "echo|fixture");
  EXPECT_EQ(calls[0].request.env, (EnvPairs{{"QUILLO_AGENT_MODE", "echo"}}));
  EXPECT_EQ(calls[1].request.env, (EnvPairs{{"QUILLO_AGENT_MODE", ""}}));

  // Not valid UTF-8 is not the test mode; unset neither.
  env_.set("QUILLO_AGENT_MODE", "\xFF");
  EXPECT_EQ(prompt().error_text(), kNoProfile);
  env_.unset("QUILLO_AGENT_MODE");
  EXPECT_EQ(prompt().error_text(), kNoProfile);
}

TEST_F(AgentPrompt, CompanyScopeSendsItsReceiptFirstAndLeadsThePrompt) {
  std::vector<std::string> routes;
  auto company = std::make_shared<ScriptedAuthorizer>();
  company->on_prepare = [&](const fs::path&, const std::optional<std::string>&, const std::optional<std::string>&,
                            auto&, std::string_view provider, std::string_view auth) {
    routes.push_back(std::string(provider) + "/" + std::string(auth));
    return std::optional(company_scope());
  };
  authorize_with(company);

  ASSERT_TRUE(prompt({{"doc_id", "notes/a.md"}}).ok());
  save_profiles({}, std::nullopt);
  // Fails for want of a profile, but only after the authorizer was asked, with "fixture/fixture"
  // as its route, and the receipt was sent. That is why two events and only one engine call are
  // expected below.
  EXPECT_EQ(prompt({{"session_id", "s-2"}}).error_text(), kNoProfile);

  EXPECT_EQ(routes, (std::vector<std::string>{"openai/api_key", "fixture/fixture"}));
  // The event carries the receipt as JSON text in a string, not as a nested object.
  const std::string receipt = quillo_core::util::dump(quillo_core::brand_loom::receipt(company_scope()));
  auto events = h_.app().events("agent:stream");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(quillo_core::util::dump(events[0].payload),
            quillo_core::util::dump(quillo_app::json{
                {"session_id", kSession}, {"kind", "context_status"}, {"data", receipt}}));
  EXPECT_EQ(events[1].payload["session_id"], "s-2");

  auto calls = seen();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.prompt, quillo_core::brand_loom::instructions(company_scope()) + "\n\nHello");
  EXPECT_EQ(calls[0].request.scope, company_scope());
}

TEST_F(AgentPrompt, InstalledSkillsLeadTheCompanyInstructionsAndThePrompt) {
  auto company = std::make_shared<ScriptedAuthorizer>();
  company->on_prepare = [](const fs::path&, const std::optional<std::string>&, const std::optional<std::string>&,
                           auto&, std::string_view, std::string_view) { return std::optional(company_scope()); };
  authorize_with(company);
  config_.write("addons/skills/bullets.md", "---\nname: Bullets\n---\nUse bullets.\n");

  ASSERT_TRUE(prompt({{"doc_id", "notes/a.md"}}).ok());
  // The expected text is built from the catalog the test loads itself, so this checks the order
  // and the joining of the parts, not how a skill is worded.
  const auto skills = quillo_core::addons::load_catalog(config_.path() / "addons").skills;
  ASSERT_EQ(skills.size(), 1u);
  auto calls = seen();
  ASSERT_EQ(calls.size(), 1u);
  // The heading between skills and instructions appears only when there are skills; without them
  // the prompt starts with the instructions, as in the test before.
  EXPECT_EQ(calls[0].request.prompt, quillo_core::addons::skills_prompt(skills) +
                                         "\n\nCurrent request and document context:\n" +
                                         quillo_core::brand_loom::instructions(company_scope()) + "\n\nHello");
}

TEST_F(AgentPrompt, AClaimedTurnIsGivenUpWhenTheEngineFails) {
  // Each engine behaviour claims the turn the way an engine does, under the lock.
  auto claim = [](const AgentRuntimeHandle& state, const PromptRequest& request, bool& claimed) {
    auto s = quillo_test::agent_state(state);
    // Any open descriptor serves here, since the test looks only at whether the session has an
    // entry.
    s->turn_locks.emplace(request.session_id, TurnLock(quillo_core::util::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC))));
    // Tells agent_prompt that there is a turn to give up should the call fail.
    claimed = true;
  };
  struct Case {
    std::string what;
    std::function<Outcome<void>(const AgentRuntimeHandle&, const PromptRequest&, bool&)> engine;
    std::string expected;  // "" for dispatched
    bool keeps_turn;
  };
  // These behaviours capture `claim` by reference, so they may be used only while this test's body
  // runs.
  const Case cases[] = {
      {"fails",
       [&](const AgentRuntimeHandle& st, const PromptRequest& r, bool& c) {
         claim(st, r, c);
         return Outcome<void>::fail("the host said no");
       },
       "the host said no", false},
      {"throws",
       [&](const AgentRuntimeHandle& st, const PromptRequest& r, bool& c) -> Outcome<void> {
         claim(st, r, c);
         // The guard taken inside claim() is gone by now, so this throw does not poison the lock.
         throw std::runtime_error("boom");
       },
       kInterrupted, false},
      {"fails without claiming", [](auto&&...) { return Outcome<void>::fail("not claimed"); }, "not claimed", false},
      {"dispatches",
       [&](const AgentRuntimeHandle& st, const PromptRequest& r, bool& c) {
         claim(st, r, c);
         return Outcome<void>::ok();
       },
       "", true},
      // Last: it leaves the lock poisoned.
      {"throws holding the lock",
       [](const AgentRuntimeHandle& st, const PromptRequest& r, bool& c) -> Outcome<void> {
         // Unlike in the cases above, this guard is still alive when the exception passes through,
         // and that poisons the lock.
         auto s = quillo_test::agent_state(st);
         s->turn_locks.emplace(r.session_id, TurnLock(quillo_core::util::UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC))));
         c = true;
         throw std::runtime_error("boom");
       },
       kInterrupted, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    engine_ = c.engine;
    // A session of its own for each case: the dispatched one keeps its entry, and emplace would
    // leave an existing entry as it is.
    const std::string session = "session-" + std::to_string(++n);
    Result r = prompt({{"session_id", session}});
    if (c.expected.empty()) {
      EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
    } else {
      EXPECT_EQ(r.error_text(), c.expected) << c.what;
    }
    // Holds for the poisoning case as well: its turn is given up although the lock was poisoned on
    // the way.
    EXPECT_EQ(holds_turn(session), c.keeps_turn) << c.what;
  }
  // With the lock poisoned, a request is refused before it reaches an engine.
  ASSERT_TRUE(h_.agent_runtime()->poisoned());
  // engine_ is still the one that throws, and it would give the same error text, so only the
  // unchanged call count shows that no engine was reached.
  const std::size_t calls_before = seen().size();
  EXPECT_EQ(prompt({{"session_id", "after"}}).error_text(), kInterrupted);
  EXPECT_EQ(seen().size(), calls_before);
}

}  // namespace
