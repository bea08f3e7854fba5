#pragma once
// Automation mode only: lets the website fetch commands of the real program reach one
// test server on this machine. QUILLO_AUTOMATION_FETCH_HOST="<host name>:<port>" makes
// that one name (say "capture.quillo.test") lead to 127.0.0.1 on that port; every
// other name, and every IP literal, goes through the same lookup, connector and
// address checks as always.
//
// The name never resolves to a loopback address as far as the checks can see: it is
// answered with a stand-in public address, which passes every check, and only a
// connection to that stand-in made after the name was looked up in the same call is
// dialled on 127.0.0.1. A connection to the stand-in in any other way is refused.
#include <cstdint>
#include <optional>
#include <string>

#include "core/util/env.h"
#include "core/website_fetch/net_env.h"

namespace quillo_app {

struct LoopbackFetchHost {
  std::string name;    // as it appears in URLs, without a trailing dot
  std::uint16_t port;  // of the server on 127.0.0.1
};

inline constexpr const char* kLoopbackFetchHostVar = "QUILLO_AUTOMATION_FETCH_HOST";

// The test host `env` names, when `automation` is on and the variable holds
// "<name>:<port>" with a name the URL check accepts and a port from 1 to 65535;
// none otherwise (nothing is routed).
std::optional<LoopbackFetchHost> loopback_fetch_host(const quillo_core::util::EnvVars& env, bool automation);

// The network of one fetch call: `inner` (the production one in the program) with
// `host` routed to 127.0.0.1. Each call needs its own: the routing is armed by that
// call's lookup of the name.
quillo_core::website_fetch::NetEnv loopback_fetch_env(const LoopbackFetchHost& host,
                                                      quillo_core::website_fetch::NetEnv inner);

}  // namespace quillo_app
