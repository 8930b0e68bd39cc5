#pragma once
// The SOCKS5-to-HTTP converter: the clients' HTTP front (CONNECT tunnels and plain requests)
// whose every connection goes out through an existing SOCKS5 proxy.
#include <memory>
#include <string>

#include "platform/listeners.h"
#include "plugin/plugin.h"
#include "vexil/forward/socks5_upstream.h"

namespace vexil {

class Socks5ToHTTP {
 public:
  // Resolves `listen`; contacts nothing.
  static platform::Task<std::error_code> NewSocks5ToHTTP(std::string listen, std::string socks5,
                                                         int timeout, int deadline,
                                                         std::shared_ptr<Socks5ToHTTP>& out);

  void SetHTTPMiddleman(std::shared_ptr<plugin::HTTPMiddleman> hook) {
    HTTPMiddleman = std::move(hook);
  }
  // Serves until accepting fails or Shutdown.
  platform::Task<std::error_code> ListenAndServe();
  // Stops serving, now or as soon as the listener opens.
  std::error_code Shutdown();

  platform::tcp::endpoint Addr;
  std::string Socks5Address;
  int Timeout = 0;   // keep-alive period of both connections of a request (0: left alone)
  int Deadline = 0;  // lifetime of both connections of a request (0: none)
  std::shared_ptr<plugin::HTTPMiddleman> HTTPMiddleman;

 private:
  std::shared_ptr<platform::Listeners> listeners_ = std::make_shared<platform::Listeners>();
};

platform::Task<std::error_code> RunSocks5ToHTTP(std::string listen, std::string socks5,
                                                int timeout, int deadline);

}  // namespace vexil
