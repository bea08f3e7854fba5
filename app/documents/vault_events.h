#pragma once
// The relay of the vault watcher's events to the page: "vault:changed" and
// "vault:removed", each with the payload {"id": <document id>}.
#include <memory>

#include "app/bridge/call.h"
#include "core/watcher/watcher.h"

namespace quillo_app {

// Starts the relay thread (detached) over `events`; it holds `sink` until the
// channel closes, that is until the watcher feeding it is dropped and its queued
// notifications are handled. Throws quillo_core::watcher::WatchError when the
// thread cannot start.
void start_vault_relay(quillo_core::watcher::EventReceiver events, std::shared_ptr<EventSink> sink);

}  // namespace quillo_app
