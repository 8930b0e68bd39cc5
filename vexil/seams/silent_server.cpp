#include "vexil/seams/silent_server.h"

#include "platform/hostport.h"
#include "platform/log.h"

namespace vexil {

SilentServerWatch::SilentServerWatch(platform::RelaySource& fromApp,
                                     platform::RelaySource& fromServer,
                                     platform::RelaySink& toServer, SilentServerSettings settings)
    : settings_(std::move(settings)),
      app_(fromApp, *this),
      server_(fromServer, *this),
      to_server_(toServer, *this) {}

SilentServerSettings SilenceSettingsOf(const Upstream& upstream, UpstreamStream& stream,
                                       std::string destination) {
  return SilentServerSettings{.server = platform::EndpointText(stream.conn().RemoteAddr()),
                              .destination = std::move(destination),
                              .hint = upstream.SilenceHint(),
                              .answerInstead = {}};
}

bool SilentServerWatch::Silent(std::error_code ec) {
  // An application that ended first may rightly get an empty answer; a deadline or a
  // cancelled operation is no word from the server either way.
  if (!ec || answered_ || app_ended_ || ec == asio::error::operation_aborted ||
      ec == asio::error::timed_out) {
    return false;
  }
  answered_ = true;
  if (!settings_.hint.empty()) {
    platform::Log("server " + settings_.server + " closed the stream to " + settings_.destination +
                  " before answering (" + std::string(settings_.hint) + ")" +
                  (ec == asio::error::eof ? "" : ": " + ec.message()));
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
  for (const auto& piece : data) {
    if (piece.size() != 0) watch_.answered_ = true;
  }
  if (watch_.Silent(ec) && !watch_.settings_.answerInstead.empty()) {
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
