#pragma once
// A port service whose streams and datagrams go through a native server: the tunnel and the
// transparent proxy. The server is resolved once, at construction, and dialled as it resolved.
#include <memory>
#include <string>

#include "plugin/token.h"
#include "vexil/native/native_upstream.h"
#include "vexil/seams/port_service.h"

namespace vexil {

class NativePortService : public PortService {
 public:
  using PortService::PortService;

  // Installed before serving starts: a token goes with every stream and every packet.
  void SetTokenGetter(std::shared_ptr<plugin::TokenGetter> getter) {
    TokenGetter = std::move(getter);
  }

  platform::tcp::endpoint RemoteTCPAddr;
  platform::udp::endpoint RemoteUDPAddr;
  std::string Password;
  std::shared_ptr<plugin::TokenGetter> TokenGetter;

 protected:
  // Resolves `listen`, then `server`, each for TCP and UDP, and keeps the settings.
  platform::Task<std::error_code> InitNative(const std::string& listen, const std::string& server,
                                             std::string password, int tcpTimeout,
                                             int tcpDeadline, int udpDeadline);
  // Fixes the settings into the upstream.
  void Prepare() override;

  std::shared_ptr<const NativeUpstream> upstream_;  // made when serving starts
};

}  // namespace vexil
