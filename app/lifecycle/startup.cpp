/*
 * Runs start-up work on a thread with a chosen stack size, and reads the environment and a device
 * folder to decide how this run behaves. The job record lives on the caller's stack and carries
 * the work in and the failure flag out, which is valid only because the caller joins the thread
 * before it reads the flag or returns. The automation switch gates the key-check origin, so that
 * variable alone has no effect.
 */
#include "app/lifecycle/startup.h"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>

namespace quillo_app::startup {

namespace {

struct OwnStackJob {
  const std::function<void()>* work;
  bool failed = false;
};

void* run_job(void* data) {
  auto* job = static_cast<OwnStackJob*>(data);
  try {
    (*job->work)();
  } catch (...) {
    // An exception leaving a thread's start function would end the process, so it is reduced to
    // this flag.
    job->failed = true;
  }
  return nullptr;
}

}  // namespace

ThreadOutcome run_on_own_stack(const std::function<void()>& work, std::size_t stack_size) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return ThreadOutcome::NoThread;
  OwnStackJob job{&work};
  pthread_t thread;
  bool created = pthread_attr_setstacksize(&attr, stack_size) == 0 &&
                 pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!created) return ThreadOutcome::NoThread;
  pthread_join(thread, nullptr);
  return job.failed ? ThreadOutcome::Failed : ThreadOutcome::Finished;
}

bool automation_requested() { return automation_requested(quillo_core::util::EnvVars::current()); }

bool automation_requested(const quillo_core::util::EnvVars& env) { return env.get("QUILLO_AUTOMATION") == "1"; }

std::optional<std::string> automation_key_check_origin(const quillo_core::util::EnvVars& env) {
  if (!automation_requested(env)) return std::nullopt;
  const auto value = env.get(kAutomationKeyCheckOrigin);
  constexpr std::string_view kLoopback = "http://127.0.0.1:";
  if (!value || !value->starts_with(kLoopback)) return std::nullopt;
  const std::string_view port = value->substr(kLoopback.size());
  // Five digits at most keep stoul in range, and refusing a leading zero also refuses port 0.
  // "65535" passes; "65536" and "80/" do not.
  if (port.empty() || port.size() > 5 || port.front() == '0' ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoul(std::string(port)) > 65535) {
    return std::nullopt;
  }
  return std::string(*value);
}

bool draw_without_compositing(const quillo_core::util::EnvVars& env, const std::filesystem::path& dri) {
  if (env.get(kNoCompositing)) return false;
  std::error_code error;
  // A missing or unreadable folder sets the error, which ends the loop and gives the same answer
  // as a folder without a render node.
  for (std::filesystem::directory_iterator entry(dri, error), end; !error && entry != end; entry.increment(error)) {
    if (entry->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

}  // namespace quillo_app::startup
