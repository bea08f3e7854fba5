#pragma once
// One run of the Google control runtime: the control script, run by the bundled bun,
// drives the Gemini command-line bundle with the bundled node program for one
// operation (sign-in or model list) in one connection's runtime home. The run has a
// cleared environment, a process group of its own, a deadline, an output cap and a
// cancellation token, reads the script's standard output as the control protocol,
// and ends in either the output bytes or one finished sentence for the user. The
// child is killed and reaped on every path.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/pi_rpc/pi_rpc.h"
#include "core/util/cancel_token.h"
#include "core/util/child_process.h"
#include "core/util/outcome.h"

namespace quillo_core::gemini_account {

using ModelInfo = pi_rpc::ModelInfo;

inline constexpr const char* kControlCancelled = "Google sign-in cancelled.";
inline constexpr const char* kControlNeedsBundledRuntime =
    "Google requires the bundled runtime. Repair or update Quillo.";
inline constexpr const char* kControlNotStarted = "Google runtime could not start. Repair or update Quillo.";
inline constexpr const char* kControlTimedOut = "Google request timed out. Retry in Settings.";
inline constexpr const char* kControlTooLarge = "Google runtime response exceeded its limit.";
inline constexpr const char* kControlOutputFailed = "Google runtime output failed.";
inline constexpr const char* kControlInvalidResponse = "Google runtime returned an invalid response.";
inline constexpr const char* kControlStoppedUnexpectedly = "Google runtime stopped unexpectedly.";
inline constexpr const char* kControlNotReaped = "Google runtime could not be reaped.";
inline constexpr const char* kSignInIncomplete = "Google sign-in did not complete.";
inline constexpr const char* kStillStopping = "Google is still stopping. Retry Disconnect shortly.";
inline constexpr const char* kCatalogInvalid = "Google returned an invalid model catalog.";
inline constexpr const char* kCatalogEmpty = "Google returned no available models. Refresh models or reconnect.";

// What the control script's "auth_done" line must carry.
inline constexpr std::string_view kAuthDoneData = "google-gemini-cli";
// The most standard-output bytes a run accepts.
inline constexpr std::size_t kControlOutputCap = 262144;

// The four programs of the Google runtime, each an absolute path.
struct ControlRuntime {
  std::filesystem::path bun;             // the bun program that runs the control script
  std::filesystem::path control_script;  // sidecar/src/gemini-control.ts
  std::filesystem::path node;            // the node program shipped beside the runtime
  std::filesystem::path gemini_bundle;   // gemini/bundle/gemini.js
};

enum class ControlMode { Login, Models };

// Called on the run's own thread for each "auth_progress" line.
using ProgressAction = std::function<void()>;

// Runs the control script once (see the file comment) and blocks until it has ended.
// Gives the script's whole standard output, or the sentence that says why not: the
// token cancelled before or during the run, a relative runtime path or home, a home
// with a symbolic link on its path or an invalid project id, a failure to start, the
// deadline, more than kControlOutputCap bytes, a broken pipe, a protocol error in
// login mode, a failed exit (its standard-error code through control_error), or a
// sign-in that ended without "auth_done".
util::Outcome<std::string> run_control(const ControlRuntime& runtime, ControlMode mode,
                                       const std::filesystem::path& home, std::optional<std::string_view> project,
                                       std::shared_ptr<util::CancelToken> token, std::chrono::milliseconds deadline,
                                       const ProgressAction& progress);

// The sentence for an error code of the runtime (exact, case-sensitive match); any
// other code, the empty one included, gives the generic sentence.
std::string control_error(std::string_view code);

// Reads the output of a models run: a JSON array of 1 to 512 rows, each an object
// {id, name, context_window?} or an array [id, name, context_window?]. A later row
// repeating an id is dropped. kCatalogInvalid or kCatalogEmpty otherwise.
util::Outcome<std::vector<ModelInfo>> parse_catalog(std::string_view output);

// Kills the child's group and the child and reaps it; never fails.
void terminate(util::OwnedChild& child);

enum class ExitQuery { Exited, Running, Failed };
// Whether the child has exited, leaving it waitable.
ExitQuery exited_without_reaping(util::OwnedChild& child);

}  // namespace quillo_core::gemini_account
