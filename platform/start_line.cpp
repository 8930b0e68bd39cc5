/*
 * Holds the command name, "vexil" until SetCommandName replaces it without a lock, and builds from
 * it the line that tells where the process listens.
 */
#include "platform/start_line.h"

#include "platform/hostport.h"

namespace platform {
namespace {

std::string& Name() {
  static std::string name = "vexil";
  return name;
}

}  // namespace

void SetCommandName(std::string name) { Name() = std::move(name); }

const std::string& CommandName() { return Name(); }

std::string ListeningLine(const std::optional<tcp::endpoint>& tcpAddress,
                          const std::optional<udp::endpoint>& udpAddress) {
  std::string line = CommandName() + " listening on ";
  if (tcpAddress && udpAddress) {
    const std::string tcpText = EndpointText(*tcpAddress);
    const std::string udpText = EndpointText(*udpAddress);
    // The two endpoint types differ, so their texts are compared; ports 5000 and 5001 on one host
    // give both addresses.
    if (tcpText == udpText) return line + tcpText + ", TCP and UDP";
    return line + tcpText + " (TCP) and " + udpText + " (UDP)";
  }
  if (tcpAddress) return line + EndpointText(*tcpAddress) + ", TCP";
  if (udpAddress) return line + EndpointText(*udpAddress) + ", UDP";
  return line;
}

}  // namespace platform
