/*
 * Forwards each event name and payload from the watcher's relay to a sink that the callback itself
 * keeps alive.
 */
#include "app/documents/vault_events.h"

namespace quillo_app {

void start_vault_relay(quillo_core::watcher::EventReceiver events, std::shared_ptr<EventSink> sink) {
  quillo_core::watcher::start_relay(std::move(events), [sink = std::move(sink)](std::string_view name, std::string payload) {
    sink->emit(name, std::move(payload));
  });
}

}  // namespace quillo_app
