#pragma once
// Real SOCKS5 servers as peers of end-to-end tests, on 127.0.0.1 with a free port: microsocks
// (CONNECT only) and dante (CONNECT and UDP ASSOCIATE). Each throws when it cannot start.
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "tests/e2e/support/process.h"

namespace e2e {

inline std::string Installed(const std::string& path) {
  if (!std::filesystem::exists(path)) {
    throw std::runtime_error(path + " is not installed (scripts/install-deps test installs it)");
  }
  return path;
}

class Microsocks {
 public:
  Microsocks() : port_(FreePort()) {
    process_ = StartServing(Installed("/usr/bin/microsocks"),
                            {"-i", "127.0.0.1", "-p", std::to_string(port_)}, port_);
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  std::unique_ptr<Process> process_;
};

class Dante {
 public:
  Dante() : port_(FreePort()) {
    config_ = std::filesystem::temp_directory_path() /
              ("vexil-danted-" + std::to_string(::getpid()) + "-" + std::to_string(port_));
    std::ofstream(config_) << "logoutput: stderr\n"
                           << "internal: 127.0.0.1 port = " << port_ << "\n"
                           << "external: 127.0.0.1\n"
                           << "clientmethod: none\nsocksmethod: none\n"
                           << "user.privileged: root\nuser.unprivileged: nobody\n"
                           << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                           << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0 "
                              "command: connect udpassociate udpreply }\n";
    process_ = StartServing(Installed("/usr/sbin/danted"),
                            {"-f", config_.string(), "-p", config_.string() + ".pid"}, port_);
  }
  ~Dante() {
    // dante's own children leave with their parent when it ends in order.
    process_->Kill(SIGTERM);
    process_->Wait(std::chrono::seconds(3));
    process_.reset();
    std::filesystem::remove(config_);
    std::filesystem::remove(config_.string() + ".pid");
  }
  std::uint16_t port() const { return port_; }
  std::string Stderr() const { return process_->Stderr(); }

 private:
  std::uint16_t port_;
  std::filesystem::path config_;
  std::unique_ptr<Process> process_;
};

}  // namespace e2e
