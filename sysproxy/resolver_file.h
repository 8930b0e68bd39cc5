#pragma once
// The system resolver file, which the VPN points at its own DNS tunnel while it runs, and the
// copy of what it held before. The copy lives under /run while the VPN runs, so a VPN that was
// killed (or a machine that lost power, /run being emptied at boot) leaves nothing behind: the
// next start finds the copy and puts it back first.
#include <string>
#include <system_error>

namespace sysproxy {

inline constexpr char kResolvConf[] = "/etc/resolv.conf";

// Writes "nameserver <address>" (no line end) into the file, created with mode 0644 and
// truncated. A symbolic link there (systemd-resolved's) stays, and its target is written.
std::error_code SetDNSServer(const std::string& address, const std::string& path = kResolvConf);

class ResolverKeeper {
 public:
  explicit ResolverKeeper(std::string path = kResolvConf, std::string keptPath = DefaultKeptPath());

  // Puts back what a run that did not end kept, if there is such a copy; then keeps the file's
  // content (a link's target's), or that there was no file.
  std::error_code Keep();
  // Puts the kept state back and removes the copy. Without a copy (nothing could be read) the
  // file gets "nameserver 8.8.8.8", so the machine still resolves names.
  std::error_code Restore();

  // /run/vexil-vpn/resolv.conf.<network namespace>: each namespace has its own resolver file
  // under `ip netns exec`, and /run is shared by them.
  static std::string DefaultKeptPath();
  const std::string& KeptPath() const { return keptPath_; }

 private:
  std::string path_;
  std::string keptPath_;
};

}  // namespace sysproxy
