#pragma once
// Window tests run the shell in a child process whose test page reports each check
// through a command; the child writes it as a line "PASS <name> <detail>" or
// "FAIL <name> <detail>" to a results file that the test reads after the child ended.
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "app/bridge/call.h"

namespace quillo_test {

// The child's side: one whole line at a time, from any thread.
class ResultsFile {
 public:
  explicit ResultsFile(const std::string& path) : out_(path) {}

  void line(const std::string& text) {
    std::lock_guard lock(mu_);
    out_ << text << "\n";
    out_.flush();
  }

  // The page's report command (named `name`): arguments {name, ok, detail}.
  quillo_app::Command report_command(std::string name) {
    return {std::move(name), quillo_app::Mode::Sync, [this](const quillo_app::Call& c, quillo_app::Responder r) {
              quillo_app::json a = quillo_app::json::parse(c.args);
              line(std::string(a["ok"].get<bool>() ? "PASS " : "FAIL ") + a["name"].get<std::string>() + " " +
                   a["detail"].get<std::string>());
              r(quillo_app::Reply::null());
            }};
  }

  void close() {
    std::lock_guard lock(mu_);
    out_.close();
  }

 private:
  std::mutex mu_;
  std::ofstream out_;
};

// By check name: passed, and the page's detail.
using PageChecks = std::map<std::string, std::pair<bool, std::string>>;

// Records `line` when it is a check; false for any other line.
inline bool read_check_line(const std::string& line, PageChecks& checks) {
  const bool passed = line.rfind("PASS ", 0) == 0;
  if (!passed && line.rfind("FAIL ", 0) != 0) return false;
  std::string rest = line.substr(5);
  std::size_t space = rest.find(' ');
  checks[rest.substr(0, space)] = {passed, space == std::string::npos ? "" : rest.substr(space + 1)};
  return true;
}

}  // namespace quillo_test
