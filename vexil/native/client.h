#pragma once
// The native client: the generic client's fronts over the native upstream.
#include <memory>
#include <string>

#include "vexil/native/native_upstream.h"
#include "vexil/seams/proxy_client.h"

namespace vexil {

class Client final : public ProxyClient {
 public:
  // Builds the SOCKS5 front on addr, announcing ip for UDP; opens nothing.
  static platform::Task<std::error_code> NewClient(std::string addr, std::string ip,
                                                   std::string server, std::string password,
                                                   int tcpTimeout, int tcpDeadline,
                                                   int udpDeadline, int udpSessionTime,
                                                   std::shared_ptr<Client>& out);

  // Installed before serving starts.
  void SetTokenGetter(std::shared_ptr<plugin::TokenGetter> getter) {
    Settings.TokenGetter = std::move(getter);
  }

  NativeSettings Settings;  // RemoteAddr, Password, TCPTimeout, TCPDeadline, TokenGetter

 protected:
  std::shared_ptr<const Upstream> MakeUpstream() const override {
    return std::make_shared<const NativeUpstream>(Settings);
  }
};

// The run functions: the SOCKS5 front, or the HTTP front.
inline constexpr auto* RunClient = &RunProxyClient<Client, &Client::NewClient, false>;
inline constexpr auto* RunClientAsHTTP = &RunProxyClient<Client, &Client::NewClient, true>;

}  // namespace vexil
