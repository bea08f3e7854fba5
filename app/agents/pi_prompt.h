#pragma once
// The coding agent's side of a request: pi_prompt runs a request of the engine Pi in
// the coding-agent process of its document.
//
// A placeholder until the coding agent is built: it answers kPromptNotAvailable and
// claims no turn.
#include <memory>

#include "app/agents/prompt_request.h"
#include "app/lifecycle/app_handle.h"
#include "app/lifecycle/app_state.h"
#include "core/config/config.h"
#include "core/util/outcome.h"

namespace quillo_app {

// `profile` is the request profile (the frame's model override applied). Takes the
// application-state lock itself and returns once the prompt is written. Sets
// `turn_claimed` once it holds the conversation's turn for the session; after a
// failure with it set the caller gives the turn up.
quillo_core::util::Outcome<void> pi_prompt(const std::shared_ptr<AppHandle>& app, const AppStateHandle& state,
                                           const quillo_core::config::ModelProfile& profile,
                                           const PromptRequest& request, bool& turn_claimed);

}  // namespace quillo_app
