/*
 * Passes a mode's derived key and head flag, with the client's address and time settings, into a
 * new const protocol object per call.
 */
#include "vexil/cipher/cipher_modes.h"

#include "vexil/cipher/cipher_server_protocol.h"

namespace vexil {

std::shared_ptr<const ServerProtocol> CipherServer::MakeProtocol() const {
  return std::make_shared<const CipherServerProtocol>(Password, sends_head_);
}

std::shared_ptr<const Upstream> CipherClient::MakeUpstream() const {
  return std::make_shared<const CipherUpstream>(
      CipherSettings{RemoteAddr, Password, TCPTimeout, TCPDeadline, drops_head_});
}

}  // namespace vexil
