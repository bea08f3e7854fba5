// quillo_fake_orvane PORT [SCENARIO]: the fake Orvane service alone, on 127.0.0.1.
// PORT 0 takes any free port. The first line of its output is the service's origin
// ("http://127.0.0.1:PORT"). SCENARIO is a JSON file of what to seed and script
// (FakeOrvane::load_scenario). It ends on SIGTERM or SIGINT, or when its standard
// input closes.
//
// quillo_fake_orvane --browser URL: a browser's visit of the sign-in address
// (tests/support/fake_browser.h): the page, then its redirect to the loopback
// callback. Prints the callback's status line; exits 0 when the callback answered.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "core/util/json.h"
#include "tests/support/fake_browser.h"
#include "tests/support/fake_orvane.h"

namespace {

int usage() {
  std::cerr << "usage: quillo_fake_orvane PORT [SCENARIO] | --browser URL\n";
  return 2;
}

// Waits until a stop signal arrives or standard input closes.
void wait_for_end(int signals) {
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
  char buffer[4096];
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents) {
      ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
      if (n <= 0 && !(n < 0 && errno == EINTR)) return;
    }
  }
}

}  // namespace

int browse(const std::string& url) {
  signal(SIGPIPE, SIG_IGN);
  auto reply = quillo_test::visit(url);
  if (!reply || reply->empty()) {
    std::cerr << "quillo_fake_orvane: the sign-in page did not lead to an answering callback\n";
    return 1;
  }
  std::cout << reply->substr(0, reply->find("\r\n")) << std::endl;
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--browser") return browse(argv[2]);
  if (argc < 2 || argc > 3) return usage();
  int port = 0;
  try {
    std::size_t used = 0;
    port = std::stoi(argv[1], &used);
    if (used != std::string(argv[1]).size() || port < 0 || port > 65535) return usage();
  } catch (const std::exception&) {
    return usage();
  }

  // The stop signals go to the signal descriptor; the server's threads inherit the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  sigdelset(&stop, SIGPIPE);
  const int signals = signalfd(-1, &stop, SFD_CLOEXEC);
  if (signals < 0) {
    std::perror("quillo_fake_orvane: signalfd");
    return 1;
  }

  try {
    quillo_test::FakeOrvane orvane(port);
    if (argc == 3) {
      std::ifstream file(argv[2], std::ios::binary);
      if (!file) throw std::runtime_error(std::string("cannot read ") + argv[2]);
      std::stringstream text;
      text << file.rdbuf();
      orvane.load_scenario(quillo_core::util::json::parse(text.str()));
    }
    std::cout << orvane.origin() << std::endl;
    wait_for_end(signals);
  } catch (const std::exception& e) {
    std::cerr << "quillo_fake_orvane: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
