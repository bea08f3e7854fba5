#pragma once
// Commands without a window: the registry's table over fresh services, a
// recording application handle and a worker pool. dispatch() calls a command by name
// as the page would and waits for its one answer: sync commands run on the calling
// thread (the "main" thread here), async ones on the pool; a sync command's long
// arguments are read on the pool and its body then runs on the calling thread, as in
// the window.
//
//   quillo_test::Headless h;
//   h.set_handler("state_read", my_body);           // a body not in the table yet
//   auto r = h.dispatch("state_read", {{"key", "a"}});
//   EXPECT_TRUE(r.ok()); EXPECT_EQ(r.value(), nullptr);
//   h.app().events("vault:changed");                 // what the command emitted
//
// Link with `LIBS quillo_test_app`.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/agents/agent_processes.h"
#include "app/bridge/app_handle.h"
#include "app/bridge/registry.h"
#include "app/bridge/services.h"
#include "app/bridge/worker_pool.h"
#include "app/commands/command_specs.h"
#include "app/documents/file_dialogs.h"
#include "app/lifecycle/close_guard.h"
#include "app/orvane/orvane_state.h"

namespace quillo_test {

using quillo_app::json;

// Records what commands do to the running application.
class RecordingApp final : public quillo_app::AppHandle {
 public:
  struct Event {
    std::string name;
    json payload;
  };

  void emit(std::string_view name, std::string payload_json) override;
  void request_exit(int code) override;
  void destroy_main_window() override;
  bool has_main_window() const override;
  // Queued; run_posted() runs them.
  void post_main(std::function<void()> task) override;

  std::vector<Event> events() const;
  std::vector<Event> events(std::string_view name) const;
  // Waits until at least `count` events named `name` were emitted; false on timeout.
  bool wait_for(std::string_view name, std::size_t count = 1,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The "agent:stream" payloads of `session` once one of them is its "done" or
  // "error"; what came so far (with a test failure) when none comes within `timeout`.
  std::vector<json> session_stream(const std::string& session,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  std::vector<int> exit_requests() const;
  int windows_destroyed() const;
  void set_main_window(bool exists);
  // Runs the tasks posted to the main thread so far, on this thread; returns how many.
  std::size_t run_posted();

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
  std::vector<int> exit_requests_;
  std::vector<std::function<void()>> posted_;
  int windows_destroyed_ = 0;
  bool main_window_ = true;
};

// The agent-process seam, counting how often the exit stopped the Google operations.
struct CountingAgents : quillo_app::AgentProcesses {
  quillo_core::util::Outcome<void> cancel_gemini_operations(const quillo_app::AgentRuntimeHandle&,
                                                            quillo_app::AppHandle*, quillo_app::GoogleStop) override {
    ++stops;
    return quillo_core::util::Outcome<void>::ok();
  }
  std::atomic<int> stops{0};
};

// One command's answer.
struct Result {
  quillo_app::Reply reply;

  bool ok() const { return reply.ok(); }
  // The value of a successful JSON answer (null for a binary one).
  json value() const;
  // The error value (a text or an object); null for a successful answer.
  json error() const;
  // The error as a text; "" when it is not a text.
  std::string error_text() const;
  const std::vector<unsigned char>& bytes() const { return reply.bytes; }
};

// An argument object that every declared argument of `spec` accepts (optional ones
// included), for tests that call commands without caring about the values.
json sample_args(const quillo_app::CommandSpec& spec);

// An Orvane state for tests: its environment is `env` (by default only
// QUILLO_ORVANE_ORIGIN=http://127.0.0.1:9, a port nothing answers on), its credential
// store `store` (by default an empty MemoryCredentialStore) and its system browser
// one that opens nothing and succeeds.
std::shared_ptr<quillo_app::orvane_auth::OrvaneState> test_orvane_state(
    std::optional<quillo_core::util::EnvVars> env = std::nullopt,
    std::shared_ptr<quillo_core::orvane::CredentialStore> store = nullptr,
    quillo_core::orvane::ClientOptions options = {});

// Takes every agent host out of its slot and shuts it down (the end of a test that
// started real hosts).
void stop_agent_hosts(const quillo_app::AgentRuntimeHandle& runtime);

class Headless {
 public:
  // `agents` (optional) replaces the agent-process seam, which otherwise does nothing;
  // `orvane` (optional) the Orvane state, test_orvane_state() otherwise.
  explicit Headless(std::shared_ptr<quillo_app::AgentProcesses> agents = nullptr,
                    std::shared_ptr<quillo_app::orvane_auth::OrvaneState> orvane = nullptr);
  ~Headless();
  Headless(const Headless&) = delete;
  Headless& operator=(const Headless&) = delete;

  // Replaces the body of a command of the table.
  void set_handler(std::string_view name, quillo_app::Handler handler);
  // The file dialogs the dialog commands show (none by default).
  void set_dialogs(std::shared_ptr<quillo_app::FileDialogs> dialogs);
  // Another agent runtime (one made with shorter sign-in limits, say), before the first
  // dispatch.
  void set_agent_runtime(quillo_app::AgentRuntimeHandle runtime);

  Result dispatch(std::string_view name, const json& args = json::object());
  // The argument object as text, exactly as the page's bridge would send it.
  Result dispatch_text(std::string_view name, std::string args_text);
  Result dispatch_call(quillo_app::Call call);

  const quillo_app::AgentRuntimeHandle& agent_runtime() const { return services_.agent_runtime; }
  quillo_app::orvane_auth::OrvaneState& orvane() const { return *services_.orvane; }
  RecordingApp& app() { return *app_; }
  // How many hold the recording app: the harness, what it made, and the relay of each
  // vault watcher that can still report (a relay lets go once its watcher has ended).
  long app_holders() const { return app_.use_count(); }
  const quillo_app::Services& services() const { return services_; }
  const std::vector<quillo_app::CommandSpec>& specs() const { return specs_; }

 private:
  std::shared_ptr<RecordingApp> app_;
  quillo_app::Services services_;
  std::vector<quillo_app::CommandSpec> specs_;
  std::unique_ptr<quillo_app::CommandTable> table_;
  // What the table hands to the "main" thread; dispatch runs it while it waits.
  std::mutex main_mu_;
  std::vector<std::function<void()>> main_tasks_;
  quillo_app::WorkerPool pool_;  // last: it finishes running bodies before the rest goes
};

}  // namespace quillo_test
