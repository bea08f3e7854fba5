// Engine routing: the pure tables, and the test mode read through the environment.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/engine/engine.h"
#include "core/util/env.h"

namespace {

using namespace quillo_core::engine;
using quillo_core::config::AuthMethod;
using quillo_core::config::ModelProfile;
using quillo_core::util::EnvVars;
using quillo_core::util::ScopedEnv;

// Compares the routing functions with fixed expectations, then covers the part that reads the
// environment. The table tests build profiles in place and set no variables. The echo test puts
// one value at a time behind a ScopedEnv and asks echo_harness for its answer, so it relies on the
// overlay behaviour that the last test pins down: changes show through EnvVars::current() while
// the object lives and are gone afterwards.
TEST(Engine, RoutesByProviderAndAuthOnly) {
  struct Case {
    std::string provider;
    AuthMethod auth;
    Engine engine;
  };
  const Case cases[] = {
      {"anthropic", AuthMethod::ApiKey, Engine::ClaudeSdk},
      {"anthropic", AuthMethod::Oauth, Engine::ClaudeSdk},
      {"openai-codex", AuthMethod::ApiKey, Engine::Pi},
      {"openai-codex", AuthMethod::Oauth, Engine::Codex},
      {"google-gemini-cli", AuthMethod::ApiKey, Engine::Unsupported},
      {"google-gemini-cli", AuthMethod::Oauth, Engine::GeminiCli},
      {"openai", AuthMethod::ApiKey, Engine::Pi},
      {"google", AuthMethod::Oauth, Engine::Pi},
      {"mistral", AuthMethod::Oauth, Engine::Pi},
      {"Anthropic", AuthMethod::Oauth, Engine::Pi},  // byte for byte
      {"", AuthMethod::ApiKey, Engine::Pi},
  };
  for (const Case& c : cases) {
    // Model and address are the same in each row, so only provider and auth can change the result.
    ModelProfile profile{"p", c.provider, "any-model", "http://127.0.0.1:1", c.auth};
    EXPECT_EQ(engine_for(profile), c.engine) << c.provider;
  }
  EXPECT_EQ(engine_text(Engine::ClaudeSdk), "ClaudeSdk");
  EXPECT_EQ(engine_text(Engine::GeminiCli), "GeminiCli");
  EXPECT_EQ(engine_text(Engine::Unsupported), "Unsupported");
}

TEST(Engine, DefaultModelsRouteChecksAndSignatures) {
  EXPECT_EQ(default_model("openai"), "gpt-5.5");
  EXPECT_EQ(default_model("google"), "gemini-3.7-flash");
  EXPECT_EQ(default_model("anthropic"), "claude-sonnet-5");
  EXPECT_EQ(default_model("openai-codex"), std::nullopt);
  EXPECT_EQ(default_model("google-gemini-cli"), std::nullopt);
  EXPECT_EQ(default_model("unknown"), std::nullopt);

  // The pair that engine_for maps to Unsupported is the one refused here, while an unknown
  // provider passes because it routes to Pi.
  auto refused = validate_route("google-gemini-cli", AuthMethod::ApiKey);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error, kGeminiCliNeedsAccount);
  EXPECT_TRUE(validate_route("google-gemini-cli", AuthMethod::Oauth));
  EXPECT_TRUE(validate_route("openai-codex", AuthMethod::ApiKey));
  EXPECT_TRUE(validate_route("unknown", AuthMethod::ApiKey));

  // The signature joins engine, provider, model and auth; the profile name "p" is not part of it.
  // provider_key also drops the model.
  EXPECT_EQ(spawn_signature({"p", "openai", "gpt-5.5", std::nullopt, AuthMethod::ApiKey}), "Pi|openai|gpt-5.5|ApiKey");
  EXPECT_EQ(spawn_signature({"p", "openai-codex", "m", std::nullopt, AuthMethod::Oauth}), "Codex|openai-codex|m|Oauth");
  EXPECT_EQ(provider_key({"p", "anthropic", "m", std::nullopt, AuthMethod::Oauth}), "anthropic|Oauth");
}

TEST(Engine, EchoHarnessIsTheExactValueEcho) {
  struct Case {
    std::optional<std::string> value;
    bool echo;
  };
  const Case cases[] = {
      {"echo", true}, {"Echo", false}, {"echo ", false}, {"", false}, {"fixture", false}, {"ech\xFF", false},
      {std::nullopt, false},
  };
  for (const Case& c : cases) {
    // Built anew in each round, because a second ScopedEnv throws while another is alive.
    ScopedEnv env;
    if (c.value) {
      env.set("QUILLO_AGENT_MODE", *c.value);
    } else {
      env.unset("QUILLO_AGENT_MODE");
    }
    EXPECT_EQ(echo_harness(), c.echo) << c.value.value_or("(unset)");
  }
}

TEST(ScopedEnv, OverlaysTheProcessEnvironmentUntilItEnds) {
  // Without a PATH to begin with, neither hiding it nor getting it back would prove anything.
  ASSERT_TRUE(EnvVars::current().get("PATH").has_value());
  {
    ScopedEnv env;
    env.set("QUILLO_TEST_ONLY_VAR", "a b").unset("PATH");
    EXPECT_EQ(EnvVars::current().get("QUILLO_TEST_ONLY_VAR"), "a b");
    EXPECT_EQ(EnvVars::current().get("PATH"), std::nullopt);
    EXPECT_THROW(ScopedEnv second, std::logic_error);
  }
  EXPECT_EQ(EnvVars::current().get("QUILLO_TEST_ONLY_VAR"), std::nullopt);
  EXPECT_TRUE(EnvVars::current().get("PATH").has_value());
}

}  // namespace
