/*
 * Drives commands through a command table built from the real specs, with doubles around it, and
 * turns each callback answer into a returned Result. A dispatch builds the table if none is there,
 * hands it the call, then runs main-thread tasks on the calling thread until a promise is
 * fulfilled; sealed replies are opened on the way, so tests see plain values. The recording app
 * keeps events, exit requests and posted tasks under one mutex, and a condition variable wakes
 * tests waiting for events. Replacing a handler, the dialogs or the runtime drops the table, so
 * the next dispatch builds one with the change.
 */
#include "tests/support/headless.h"

#include <gtest/gtest.h>

#include <future>

#include "core/util/base64.h"
#include "tests/support/agent_runtime_probe.h"
#include "tests/support/memory_credential_store.h"

namespace quillo_test {

using namespace quillo_app;

// ---- RecordingApp -----------------------------------------------------------------

void RecordingApp::emit(std::string_view name, std::string payload_json) {
  // An empty payload is recorded as null. With exceptions turned off, malformed text becomes a
  // discarded JSON value instead of throwing into the command that emitted it.
  json payload = json::parse(payload_json.empty() ? "null" : payload_json, nullptr, false);
  std::lock_guard lock(mu_);
  events_.push_back({std::string(name), std::move(payload)});
  changed_.notify_all();
}

void RecordingApp::request_exit(int code) {
  std::lock_guard lock(mu_);
  exit_requests_.push_back(code);
  changed_.notify_all();
}

void RecordingApp::destroy_main_window() {
  std::lock_guard lock(mu_);
  ++windows_destroyed_;
  main_window_ = false;
}

bool RecordingApp::has_main_window() const {
  std::lock_guard lock(mu_);
  return main_window_;
}

void RecordingApp::post_main(std::function<void()> task) {
  std::lock_guard lock(mu_);
  posted_.push_back(std::move(task));
}

std::vector<RecordingApp::Event> RecordingApp::events() const {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<RecordingApp::Event> RecordingApp::events(std::string_view name) const {
  std::vector<Event> out;
  // Loops over the copy that events() returns, so the lock is already released here. Calling
  // events() with mu_ held would deadlock, since the mutex is not recursive.
  for (auto& e : events()) {
    if (e.name == name) out.push_back(e);
  }
  return out;
}

bool RecordingApp::wait_for(std::string_view name, std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  // Counts from the first recorded event each time, so events emitted before this call count too
  // and a test can wait after the command has returned.
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t n = 0;
    for (auto& e : events_) n += e.name == name;
    return n >= count;
  });
}

std::vector<json> RecordingApp::session_stream(const std::string& session, std::chrono::milliseconds timeout) const {
  std::vector<json> mine;
  // The predicate also builds the result: each wake-up clears and refills the list, so nothing
  // appears twice, and after a timeout it holds what had arrived by then.
  auto ended = [&] {
    mine.clear();
    for (auto& e : events_) {
      if (e.name == "agent:stream" && e.payload.value("session_id", "") == session) mine.push_back(e.payload);
    }
    return !mine.empty() && (mine.back()["kind"] == "done" || mine.back()["kind"] == "error");
  };
  std::unique_lock lock(mu_);
  if (!changed_.wait_for(lock, timeout, ended)) ADD_FAILURE() << "the stream of " << session << " did not end";
  return mine;
}

void stop_agent_hosts(const quillo_app::AgentRuntimeHandle& runtime) {
  std::vector<std::shared_ptr<quillo_core::sidecar::Sidecar>> hosts;
  {
    auto s = quillo_test::agent_state(runtime);
    // All hosts are taken out first and shut down only after the state handle has gone out of
    // scope. A slot may give null, which the loop below skips.
    for (std::size_t slot = 0; slot < s->host_slots.size(); ++slot) hosts.push_back(take_host(*s, slot));
  }
  for (auto& host : hosts) {
    if (host) host->shutdown();
  }
}

std::vector<int> RecordingApp::exit_requests() const {
  std::lock_guard lock(mu_);
  return exit_requests_;
}

int RecordingApp::windows_destroyed() const {
  std::lock_guard lock(mu_);
  return windows_destroyed_;
}

void RecordingApp::set_main_window(bool exists) {
  std::lock_guard lock(mu_);
  main_window_ = exists;
}

std::size_t RecordingApp::run_posted() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(mu_);
    // Swapping under the lock and running outside it lets a task call back into this object. A
    // task posted meanwhile waits for the next run_posted() and is not in the returned count.
    tasks.swap(posted_);
  }
  for (auto& t : tasks) t();
  return tasks.size();
}

// ---- Result -----------------------------------------------------------------------

namespace {

// A reply sealed where it was given (an ordered command's) read back from its envelope
// as the page's bridge reads it, so that a test sees the value the command answered.
Reply unsealed(Reply reply, const std::string& args) {
  if (!reply.sealed) return reply;
  const ordered_json envelope = ordered_json::parse(reply.envelope());
  if (!envelope.at("ok").get<bool>()) return Reply::error(envelope.at("e"));
  if (envelope.contains("b")) {
    return Reply::binary(quillo_core::util::base64_decode_strict(envelope.at("b").get<std::string>()).value());
  }
  ordered_json value = envelope.at("v");
  if (envelope.contains("r")) {
    // Texts of the call's arguments: [member, argument] pairs.
    const ordered_json given = ordered_json::parse(args);
    // With the pair ["text", "content"] and arguments {"content": "hi"}, the value gets "text":
    // "hi".
    for (const auto& pair : envelope.at("r")) value[pair.at(0).get<std::string>()] = given.at(pair.at(1).get<std::string>());
  }
  if (envelope.contains("s")) {
    // A member sent once: [its name, the member it is the tail of, the text before it there].
    const ordered_json& shared = envelope.at("s");
    const std::string& whole = value.at(shared.at(1).get<std::string>()).get_ref<const std::string&>();
    // Only the length of the prefix matters: for ["body", "text", "ab"] and a "text" of "abcd",
    // "body" becomes "cd". This follows the argument step because the whole text may itself have
    // come from there. The right side is evaluated first, so the tail is cut before inserting a
    // member can move what `whole` refers to.
    value[shared.at(0).get<std::string>()] = whole.substr(shared.at(2).get_ref<const std::string&>().size());
  }
  return Reply::value(value);
}

}  // namespace

// Null can mean a null answer, a binary one or an error, so check ok() before relying on it.
json Result::value() const { return reply.kind == Reply::Kind::Value ? json::parse(reply.json_text) : json(); }

json Result::error() const { return reply.kind == Reply::Kind::Error ? json::parse(reply.json_text) : json(); }

std::string Result::error_text() const {
  json e = error();
  return e.is_string() ? e.get<std::string>() : std::string();
}

// Picks a plain value by argument type, then tries it on the argument's own decoder where there is
// one and falls back to a more specific value if it is refused.
json sample_args(const CommandSpec& spec) {
  json args = json::object();
  for (const auto& a : spec.args) {
    json& v = args[std::string(a.key)];
    switch (a.type) {
      case ArgType::Text:
        v = "x";
        // A text its decoder takes only from a fixed set: an account profile's auth.
        if (a.decode && !a.decode(v)) v = "api_key";
        break;
      case ArgType::Bool:
        v = true;
        break;
      case ArgType::U32:
      case ArgType::U64:
      case ArgType::USize:
        v = 1;
        break;
      case ArgType::Bytes:
        v = json::array({1, 2, 3});
        break;
      case ArgType::Record:
      case ArgType::Json:
        v = json::object();
        // A value its decoder refuses when empty: a publishing context or a website page.
        if (a.decode && !a.decode(v)) {
          v = json{{"expected_vault", "x"}, {"document_id", "x"}, {"document_hash", "x"}, {"site_id", "x"},
                   {"publish_target_id", "x"}};
        }
        // Tried only when both the empty object and the publishing context were refused. This last
        // shape is not checked again, so a decoder with other needs requires a new fallback here.
        if (a.decode && !a.decode(v)) {
          v = json{{"schema_version", 1}, {"id", "x"},           {"url", "x"},         {"title", "x"},
                   {"doc_id", "x"},       {"original_html", "x"}, {"source_hash", "x"}, {"draft_html", "x"},
                   {"draft_revision", 0}, {"targets", json::array()}, {"suggestions", json::array()},
                   {"frames", json::object()}, {"warnings", json::array()}, {"created_at", 0}, {"updated_at", 0}};
        }
        break;
      case ArgType::TextList:
        v = json::array({"x"});
        break;
    }
  }
  return args;
}

// ---- Headless ---------------------------------------------------------------------

namespace {

// Opens nothing; the sign-in then waits for a callback that never comes.
class NoBrowser final : public quillo_core::orvane::BrowserOpener {
 public:
  quillo_core::util::Outcome<void> open(std::string_view) override { return quillo_core::util::Outcome<void>::ok(); }
};

}  // namespace

std::shared_ptr<orvane_auth::OrvaneState> test_orvane_state(std::optional<quillo_core::util::EnvVars> env,
                                                            std::shared_ptr<quillo_core::orvane::CredentialStore> store,
                                                            quillo_core::orvane::ClientOptions options) {
  if (!env) env = quillo_core::util::EnvVars().set("QUILLO_ORVANE_ORIGIN", "http://127.0.0.1:9");
  if (!store) store = std::make_shared<MemoryCredentialStore>();
  // The store factory hands out the same shared store on every call, so a test that passed one in
  // can inspect what the client did to it. The browser is made anew each time.
  orvane_auth::ClientFactories factories{[store] { return store; },
                                         [] { return std::make_shared<NoBrowser>(); }, std::move(options)};
  return std::make_shared<orvane_auth::OrvaneState>(std::move(*env), std::move(factories));
}

Headless::Headless(std::shared_ptr<AgentProcesses> agents, std::shared_ptr<orvane_auth::OrvaneState> orvane)
    : app_(std::make_shared<RecordingApp>()),
      services_{orvane ? std::move(orvane) : test_orvane_state(), app_,
                agents ? std::move(agents) : std::make_shared<AgentProcesses>()},
      specs_(command_specs()) {}

Headless::~Headless() = default;

void Headless::set_handler(std::string_view name, Handler handler) {
  quillo_app::set_handler(specs_, name, std::move(handler));
  table_.reset();
}

void Headless::set_dialogs(std::shared_ptr<FileDialogs> dialogs) {
  services_.dialogs = std::move(dialogs);
  table_.reset();
}

void Headless::set_agent_runtime(AgentRuntimeHandle runtime) {
  services_.agent_runtime = std::move(runtime);
  table_.reset();
}

Result Headless::dispatch(std::string_view name, const json& args) {
  return dispatch_text(name, quillo_core::util::dump(args));
}

Result Headless::dispatch_text(std::string_view name, std::string args_text) {
  return dispatch_call(Call{std::string(name), std::move(args_text), false});
}

// Blocks until the command answers, playing the main thread meanwhile. On timeout it records a
// test failure and returns an error Result.
Result Headless::dispatch_call(Call call) {
  if (!table_) table_ = std::make_unique<CommandTable>(make_command_table(specs_, services_));
  // Shared with the responder, which may run on a pool thread and can outlive this frame after a
  // timeout. The argument text is shared for the same reason, and copied before the call is moved
  // away.
  auto answer = std::make_shared<std::promise<Reply>>();
  std::future<Reply> future = answer->get_future();
  std::string name = call.name;
  auto args = std::make_shared<const std::string>(call.args);
  // Captures only the harness, so a task posted after this call has returned is queued safely and
  // runs during a later dispatch.
  auto post = [this](std::function<void()> task) {
    std::lock_guard lock(main_mu_);
    main_tasks_.push_back(std::move(task));
  };
  table_->dispatch(std::move(call), [answer, args](Reply r) { answer->set_value(unsealed(std::move(r), *args)); }, pool_, post);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Waits in short slices because a plain blocking wait would hang on any command whose body must
  // run on this thread. A posted task therefore starts after about 5 ms at most, unless another
  // task is still running.
  while (future.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(main_mu_);
      tasks.swap(main_tasks_);
    }
    // Runs without main_mu_, so a task may post another, which the next round picks up. The
    // deadline is looked at only between rounds, so it cannot interrupt a task that blocks.
    for (auto& task : tasks) task();
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "command " << name << " gave no answer within 60 s";
      return Result{Reply::error_text("no answer")};
    }
  }
  return Result{future.get()};
}

}  // namespace quillo_test
