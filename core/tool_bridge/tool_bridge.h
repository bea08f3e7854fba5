#pragma once
// The tool socket: a Unix-domain stream socket on which a coding-agent process (its
// tool extension) reaches the tool server of its request. Every connection speaks
// the tool server's JSON-RPC lines: one message a line in, one reply line out,
// handled strictly in order; different connections are served at the same time.
// Every line but a notification is answered, JSON that is no request too.
//
// Threads: one accept thread per bridge and one per open connection, all detached;
// they share the Dispatcher, which lives while any of them holds it. Dropping the
// bridge stops the accepting and removes the socket file; connections already open
// go on until their client closes them or their idle time runs out (the accept
// thread stays to close them, and ends with the last). No thread of the bridge
// takes the agent runtime's lock.
//
// Bounds: a line longer than the agent host's own cap ends its connection as soon
// as that many bytes are in. A connection is idle while no line of its is being
// handled; one idle for the idle time since it opened or since its last line was
// answered is closed, however many bytes it trickled meanwhile, and so is one that
// leaves a reply untaken for that long: nothing more of it is read while its reply
// waits (the system's buffers then stop its client). At the connection cap a new
// connection closes one whose client has gone, else the connection idle the longest
// to take its place, never one whose line waits to be read or is being handled; it
// is closed itself when there is none such. Every connection waiting in the backlog
// is taken at each round, so clients that churn do not keep the backlog full.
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
  std::chrono::milliseconds idle{60000};   // since the start or the last answer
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


}  // namespace quillo_core::tool_bridge
