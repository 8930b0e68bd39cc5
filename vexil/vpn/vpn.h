#pragma once
// The VPN mode: the machine's whole IPv4 traffic through a native server. Three things run in
// one process: the native client with its SOCKS5 front on 127.0.0.1, a tunnel from
// 127.0.0.1:53 to 8.8.8.8:53 through the same server (the system's DNS server while the VPN
// runs), and the TUN engine, which carries every connection and flow the routing table sends
// into the device to the client's front. The routing table sends everything but the server's
// own address into the device.
//
// The machine is left as it was found: the resolver file's content is kept (under /run, so a
// later start puts it back after a kill) and restored, and the routes added are removed, also
// when the start fails part-way.
#include <memory>
#include <string>
#include <vector>

#include "sysproxy/resolver_file.h"
#include "tunstack/tun_stack.h"
#include "vexil/forward/tunnel.h"
#include "vexil/native/client.h"

namespace vexil {

class VPN {
 public:
  // Nothing is started; the TUN device is opened and configured.
  static platform::Task<std::error_code> NewVPN(std::string listen, std::string server, std::string password,
                                                int tcpTimeout, int tcpDeadline, int udpDeadline,
                                                int udpSessionTime, std::string tunDevice, std::string tunIP,
                                                std::string tunGateway, std::string tunMask,
                                                std::string defaultGateway, std::shared_ptr<VPN>& out);

  // Points the resolver file at the tunnel, adds the routes, says "Ctrl-C to quit" once the
  // client's front and the tunnel listen, and serves until a signal
  // (SIGINT, SIGTERM, SIGHUP, SIGQUIT: no error) or the first failure of the client or the
  // tunnel (that failure); then shuts down.
  platform::Task<std::error_code> ListenAndServe();
  // Prints "Quitting...", restores the resolver file, deletes the routes, stops the client and
  // the tunnel; failures are logged and the remaining steps still run.
  platform::Task<std::error_code> Shutdown();

  // 0.0.0.0/1 and 128.0.0.0/1 through the TUN gateway, and the server's address through the
  // default gateway. A failure removes the routes already added and is returned with the
  // command's output.
  platform::Task<std::error_code> AddRoutes();
  platform::Task<std::error_code> DeleteRoutes();

  std::shared_ptr<vexil::Client> Client;
  std::shared_ptr<vexil::Tunnel> Tunnel;
  std::shared_ptr<tunstack::TunStack> Tun;
  std::string ServerIP;
  std::string TunGateway;
  std::string DefaultGateway;  // kept as given; Linux finds the gateway itself
  sysproxy::ResolverKeeper Resolver;

 private:
  // The four steps of AddRoutes or DeleteRoutes, with "add" or "del"; `done` counts the
  // commands that succeeded.
  platform::Task<std::error_code> Routes(const char* verb, int& done);
  platform::Task<std::error_code> UndoRoutes(int added);
};

// NewVPN, then ListenAndServe.
platform::Task<std::error_code> RunVPN(std::string listen, std::string server, std::string password,
                                       int tcpTimeout, int tcpDeadline, int udpDeadline, int udpSessionTime,
                                       std::string tunDevice, std::string tunIP, std::string tunGateway,
                                       std::string tunMask, std::string defaultGateway);

}  // namespace vexil
