#pragma once
// The Orvane state: the second piece of shared state, registered empty at start-up and
// handed to the Orvane, company-preference and delivery commands (CommandContext).
//
// EMPTY until the Orvane service client is built: it will hold the process's one
// client, built on first use, with a construction failure kept as its text and
// returned to every later caller.

namespace quillo_app::orvane_auth {

struct OrvaneState {};

}  // namespace quillo_app::orvane_auth
