#include "vexil/seams/upstream_relay.h"

#include "platform/conn_record.h"
#include "vexil/seams/destination.h"

namespace vexil {

platform::Task<std::error_code> RelayThroughUpstream(std::shared_ptr<const Upstream> upstream,
                                                     std::span<const std::uint8_t> block,
                                                     platform::Conn& app) {
  if (std::string destination; !DestinationOf(block, destination)) {
    platform::NoteDestination(app, destination);
  }
  std::unique_ptr<UpstreamStream> stream;
  if (auto ec = co_await upstream->Open(block, stream)) co_return ec;
  platform::ConnSource fromApp(app);
  platform::ConnSink toApp(app);
  co_await platform::Relay(fromApp, toApp, stream->FromServer(), stream->ToServer(),
                           upstream->Relaying());
  co_return std::error_code{};
}

}  // namespace vexil
