#include "app/lifecycle/startup.h"

#include <pthread.h>

#include <cstdlib>
#include <string>
#include <string_view>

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

bool automation_requested() {
  const char* value = std::getenv("QUILLO_AUTOMATION");
  return value != nullptr && std::string_view(value) == "1";
}

}  // namespace quillo_app::startup
