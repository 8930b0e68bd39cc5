/*
 * Builds a native client in two steps: Init sets up the generic front, then Settings receives what
 * MakeUpstream later copies into the NativeUpstream.
 */
#include "vexil/native/client.h"

namespace vexil {

using platform::Task;

Task<std::error_code> Client::NewClient(std::string addr, std::string ip, std::string server,
                                        std::string password, int tcpTimeout, int tcpDeadline,
                                        int udpDeadline, int udpSessionTime,
                                        std::shared_ptr<Client>& out) {
  auto client = std::make_shared<Client>();
  if (auto ec = co_await client->Init(std::move(addr), std::move(ip), tcpTimeout, tcpDeadline,
                                      udpDeadline, udpSessionTime)) {
    co_return ec;
  }
  client->Settings.RemoteAddr = std::move(server);
  client->Settings.Password = std::move(password);
  // The TCP time-out and deadline are needed twice: Init has them for the front, and these copies
  // are for the upstream.
  client->Settings.TCPTimeout = tcpTimeout;
  client->Settings.TCPDeadline = tcpDeadline;
  out = std::move(client);
  co_return std::error_code{};
}

}  // namespace vexil
