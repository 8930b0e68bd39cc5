/*
 * Opens an upstream stream to the destination in the address block, then relays between it and the
 * application with a silence watch in between. A failed open is returned; once the relay has run
 * the result is success, however it ended.
 */
#include "vexil/seams/upstream_relay.h"

#include "platform/conn_record.h"
#include "platform/trace_line.h"
#include "vexil/seams/destination.h"
#include "vexil/seams/silent_server.h"

namespace vexil {

platform::Task<std::error_code> RelayThroughUpstream(std::shared_ptr<const Upstream> upstream,
                                                     std::span<const std::uint8_t> block,
                                                     platform::Conn& app) {
  // The account's destination is read only by its trace line: no text is made without it.
  if (std::string destination; platform::Tracing && !DestinationOf(block, destination)) {
    platform::NoteDestination(app, destination);
  }
  std::unique_ptr<UpstreamStream> stream;
  if (auto ec = co_await upstream->Open(block, stream)) co_return ec;
  platform::ConnSource fromApp(app);
  platform::ConnSink toApp(app);
  // Copied because the caller keeps `block` valid only until the stream is open, while the watch
  // needs the destination after that.
  std::vector<std::uint8_t> destination(block.begin(), block.end());
  SilentServerWatch watch(fromApp, stream->FromServer(), stream->ToServer(),
                          SilenceSettingsOf(*upstream, *stream, std::move(destination)));
  co_await platform::Relay(watch.FromApp(), toApp, watch.FromServer(), watch.ToServer(),
                           upstream->Relaying());
  co_return std::error_code{};
}

}  // namespace vexil
