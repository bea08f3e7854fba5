#include "app/agents/pi_prompt.h"

namespace quillo_app {

quillo_core::util::Outcome<void> pi_prompt(const std::shared_ptr<AppHandle>&, const AppStateHandle&,
                                           const quillo_core::config::ModelProfile&, const PromptRequest&,
                                           bool&) {
  return quillo_core::util::Outcome<void>::fail(kPromptNotAvailable);
}

}  // namespace quillo_app
