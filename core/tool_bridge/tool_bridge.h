#pragma once
// The tool socket: a Unix-domain stream socket on which a coding-agent process (its
// tool extension) reaches the tool server of its request. Every connection speaks
// the tool server's JSON-RPC lines: one message a line in, one reply line out,
// handled strictly in order; different connections are served at the same time.
//
// Threads: one accept thread per bridge and one per open connection, all detached;
// they share the Dispatcher, which lives while any of them holds it. Dropping the
// bridge stops the accepting and removes the socket file; connections already open
// go on until their client closes them. No thread of the bridge takes the
// agent runtime's lock.
//
// Bounds: a line longer than the agent host's own cap ends its connection as soon
// as that many bytes are in; a connection that sends nothing for the idle time is
// closed; past the connection cap a new connection is closed at once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "core/rpc/dispatcher.h"
#include "core/util/fd.h"

namespace quillo_core::tool_bridge {

// The longest socket path: sun_path holds 108 bytes with its terminating NUL.
inline constexpr std::size_t kMaxSocketPath = 107;

struct Limits {
  std::size_t max_line = 4 * 1024 * 1024;  // bytes, the agent host's cap
  std::size_t max_connections = 16;        // open at once
  std::chrono::milliseconds idle{60000};   // waiting for the next bytes
};

class ToolBridge {
 public:
  // Creates the path's missing parent folders (default permissions), removes any
  // file left at the path, binds and listens there, and starts accepting. Throws
  // std::system_error when the path is too long for a socket address, a folder
  // cannot be made, or the socket cannot be bound.
  static ToolBridge start(const std::filesystem::path& path, std::shared_ptr<const rpc::Dispatcher> dispatcher,
                          Limits limits = {});

  ToolBridge(ToolBridge&& other) noexcept = default;
  ToolBridge& operator=(ToolBridge&&) = delete;
  ToolBridge(const ToolBridge&) = delete;
  ToolBridge& operator=(const ToolBridge&) = delete;
  // Stops accepting (wakes the accept thread with one connection of its own) and
  // removes the socket file.
  ~ToolBridge();

  const std::filesystem::path& path() const { return path_; }

 private:
  ToolBridge(std::filesystem::path path, std::shared_ptr<std::atomic<bool>> stop)
      : path_(std::move(path)), stop_(std::move(stop)) {}

  std::filesystem::path path_;
  std::shared_ptr<std::atomic<bool>> stop_;  // null once moved from
};

// Serves one connection until its client closes it, a read or write fails, a line
// is not UTF-8 or longer than `limits.max_line`, or nothing arrives for
// `limits.idle`; then closes it. Lines lose their "\n" and a "\r" before it; blank
// lines are skipped; a notification is not answered.
void serve(util::UniqueFd connection, std::shared_ptr<const rpc::Dispatcher> dispatcher, const Limits& limits = {});

}  // namespace quillo_core::tool_bridge
