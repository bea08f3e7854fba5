#pragma once
// The fake provider program (tests/fixtures/fake_provider) for tests that run a real
// agent runtime: started with a scenario, it listens on 127.0.0.1 and logs every
// request. Run such tests inside the loopback-only namespace (tests/support/netns_run).
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/util/child_process.h"
#include "core/util/json.h"
#include "tests/support/temp_dir.h"

namespace quillo_test {

class FakeProvider {
 public:
  FakeProvider(const TempDir& dir, const quillo_core::util::json& scenario) : log_(dir / "provider-log.jsonl") {
    const std::filesystem::path scenario_file = dir.write("scenario.json", scenario.dump());
    quillo_core::util::ChildCommand command;
    command.program = "/usr/bin/node";
    const std::filesystem::path program =
        std::filesystem::path(QUILLO_SOURCE_DIR) / "tests/fixtures/fake_provider/fake_provider.js";
    command.args = {program.string(), scenario_file.string(), log_.string()};
    command.in = quillo_core::util::Stdio::Pipe;
    command.out = quillo_core::util::Stdio::Pipe;
    child_.emplace(quillo_core::util::spawn_child(command));
    lines_.emplace(child_->out.get());
    auto first = lines_->next();
    if (!first || first->rfind("port ", 0) != 0) throw std::runtime_error("the fake provider did not start");
    port_ = first->substr(5);
  }
  ~FakeProvider() {
    child_->in.reset();  // it ends with its input
    child_->child.wait();
  }
  FakeProvider(const FakeProvider&) = delete;
  FakeProvider& operator=(const FakeProvider&) = delete;

  std::string origin() const { return "http://127.0.0.1:" + port_; }
  // Waits for the fake's next request; its "METHOD PATH".
  std::string next_request() {
    auto line = lines_->next();
    return line ? line->substr(8) : "";
  }
  // The logged requests, in order: {method, path, key (the API key sent, or null), body}.
  std::vector<quillo_core::util::json> entries() const {
    std::vector<quillo_core::util::json> out;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) out.push_back(quillo_core::util::json::parse(line));
    return out;
  }
  // The logged requests' bodies, in order.
  std::vector<quillo_core::util::json> requests() const {
    std::vector<quillo_core::util::json> out;
    for (auto& entry : entries()) out.push_back(std::move(entry["body"]));
    return out;
  }

 private:
  std::filesystem::path log_;
  std::optional<quillo_core::util::SpawnedChild> child_;
  std::optional<quillo_core::util::LineReader> lines_;
  std::string port_;
};

}  // namespace quillo_test
