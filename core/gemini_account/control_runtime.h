#pragma once
// The programs and scripts that run the Google control runtime.
#include <filesystem>

namespace quillo_core::gemini_account {

struct ControlRuntime {
  std::filesystem::path bun;             // the bun program that runs the control script
  std::filesystem::path control_script;  // sidecar/src/gemini-control.ts
  std::filesystem::path node;            // the node program shipped beside the runtime
  std::filesystem::path gemini_bundle;   // gemini/bundle/gemini.js
};

}  // namespace quillo_core::gemini_account
