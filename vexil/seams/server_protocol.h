#pragma once
// The server side's protocol seam: what a protocol does with an accepted stream before its data
// and with a received packet. The generic ProxyServer does everything else (listeners,
// dialling, the relay, the exchanges).
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/relay.h"
#include "vexil/seams/opened_packet.h"

namespace vexil {

// An accepted stream once its preamble has been read: the two relay sides towards the client.
class ServerStream {
 public:
  virtual ~ServerStream() = default;
  virtual platform::RelaySource& FromClient() = 0;
  virtual platform::RelaySink& ToClient() = 0;
};

class ServerProtocol {
 public:
  virtual ~ServerProtocol() = default;

  // Reads what the client sends before its data and names the destination. No destination and
  // no error: the connection closes quietly. "Expired request" comes at once; the server makes
  // the random wait before it reports it, holding the connection and nothing else.
  virtual platform::Task<std::error_code> Accept(platform::Conn& c, std::string& destination,
                                                 std::unique_ptr<ServerStream>& out) const = 0;
  // How a relay moves deadlines, for the mode's tcpDeadline.
  virtual platform::RelayPolicy Relaying(int tcpDeadline) const = 0;

  // Opens one received packet in place ("Expired request" at once, as above).
  virtual platform::Task<std::error_code> OpenPacket(std::span<std::uint8_t> packet,
                                                     OpenedPacket& out) const = 0;
  // Seals one reply: `plaintext` is the sender's address block and the data.
  virtual std::error_code SealPacket(std::span<const std::uint8_t> plaintext,
                                     std::vector<std::uint8_t>& packet) const = 0;
  // Whether the end of an exchange by a failed read or send (its deadline included) is logged.
  virtual bool LogsExchangeEnd() const { return false; }
  // How long the server stays silent, holding the connection (or nothing, for a packet), before
  // it reports `ec`: a prober must learn nothing from the timing of some failures.
  virtual std::chrono::seconds WaitBeforeReporting(std::error_code) const { return {}; }
};

}  // namespace vexil
