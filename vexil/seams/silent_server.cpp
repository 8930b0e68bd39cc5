/*
 * Wraps both sources of a relay and its sink towards the server, so that a stream the server ends
 * without an answer can be logged and, where settings ask for it, answered in its place. The
 * wrappers share two flags: a read error on the application's side sets one, the first bytes from
 * the server set the other. Silent weighs both against the error and acts at most once per watch.
 */
#include "vexil/seams/silent_server.h"

#include "platform/hostport.h"
#include "platform/log.h"
#include "vexil/seams/destination.h"

namespace vexil {

// The wrappers keep references to this watch and to the relay ends passed in, so those ends must
// outlive it.
SilentServerWatch::SilentServerWatch(platform::RelaySource& fromApp,
                                     platform::RelaySource& fromServer,
                                     platform::RelaySink& toServer, SilentServerSettings settings)
    : settings_(std::move(settings)),
      app_(fromApp, *this),
      server_(fromServer, *this),
      to_server_(toServer, *this) {}

SilentServerSettings SilenceSettingsOf(const Upstream& upstream, UpstreamStream& stream,
                                       std::string destination) {
  return SilentServerSettings{.server = stream.conn().RemoteAddr(),
                              .destination = std::move(destination),
                              .destinationBlock = {},
                              .hint = upstream.SilenceHint(),
                              .answerInstead = {}};
}

SilentServerSettings SilenceSettingsOf(const Upstream& upstream, UpstreamStream& stream,
                                       std::vector<std::uint8_t> destinationBlock) {
  SilentServerSettings settings = SilenceSettingsOf(upstream, stream, std::string());
  settings.destinationBlock = std::move(destinationBlock);
  return settings;
}

std::string SilenceLine(const SilentServerSettings& settings) {
  std::string destination = settings.destination;
  if (destination.empty() && DestinationOf(settings.destinationBlock, destination)) {
    destination = "the destination";
  }
  std::string line = "server ";
  line += platform::EndpointText(settings.server);
  line += " closed the stream to ";
  line += destination;
  line += " before answering";
  if (!settings.hint.empty()) {
    line += " (";
    line += settings.hint;
    line += ")";
  }
  return line;
}

bool SilentServerWatch::Silent(std::error_code ec) {
  // An application that ended first may rightly get an empty answer; a deadline or a
  // cancelled operation is no word from the server either way.
  if (!ec || answered_ || app_ended_ || ec == asio::error::operation_aborted ||
      ec == asio::error::timed_out) {
    return false;
  }
  // Settles the matter for both directions: a failed write followed by a failed read, or the
  // reverse, logs one line.
  answered_ = true;
  // With no hint the line is skipped but the result is still true, so answerInstead can still be
  // given.
  if (!settings_.hint.empty()) {
    std::string line = SilenceLine(settings_);
    if (ec != asio::error::eof) line += ": " + ec.message();
    platform::Log(line);
  }
  return true;
}

platform::Task<std::error_code> SilentServerWatch::AppSide::Read(
    std::vector<asio::const_buffer>& data) {
  std::error_code ec = co_await in_.Read(data);
  if (ec) watch_.app_ended_ = true;
  co_return ec;
}

platform::Task<std::error_code> SilentServerWatch::ServerSide::Read(
    std::vector<asio::const_buffer>& data) {
  std::error_code ec = co_await in_.Read(data);
  // Runs before Silent, so bytes that arrive together with the error count as an answer; empty
  // pieces do not.
  for (const auto& piece : data) {
    if (piece.size() != 0) watch_.answered_ = true;
  }
  if (watch_.Silent(ec) && !watch_.settings_.answerInstead.empty()) {
    // The buffer points into settings_, so the watch must live until the relay has written it.
    data.push_back(asio::buffer(watch_.settings_.answerInstead));
  }
  co_return ec;
}

platform::Task<std::error_code> SilentServerWatch::ToServerSide::Write(
    std::span<const asio::const_buffer> data) {
  std::error_code ec = co_await out_.Write(data);
  // A reset: the relay closes both sides now, and the application gets nothing in place of
  // the answer; the line is still worth its place.
  if (ec && ec != asio::error::eof) watch_.Silent(ec);
  co_return ec;
}

}  // namespace vexil
