#include "vexil/seams/silent_server.h"

#include "platform/hostport.h"
#include "platform/log.h"

namespace vexil {

SilentServerWatch::SilentServerWatch(platform::RelaySource& fromApp,
                                     platform::RelaySource& fromServer,
                                     SilentServerSettings settings)
    : app_(fromApp, app_ended_), server_(fromServer, app_ended_, std::move(settings)) {}

SilentServerSettings SilenceSettingsOf(const Upstream& upstream, UpstreamStream& stream,
                                       std::string destination) {
  return SilentServerSettings{.server = platform::EndpointText(stream.conn().RemoteAddr()),
                              .destination = std::move(destination),
                              .hint = upstream.SilenceHint(),
                              .answerInstead = {}};
}

platform::Task<std::error_code> SilentServerWatch::AppSide::Read(
    std::vector<asio::const_buffer>& data) {
  std::error_code ec = co_await in_.Read(data);
  if (ec) ended_ = true;
  co_return ec;
}

platform::Task<std::error_code> SilentServerWatch::ServerSide::Read(
    std::vector<asio::const_buffer>& data) {
  std::error_code ec = co_await in_.Read(data);
  for (const auto& piece : data) {
    if (piece.size() != 0) answered_ = true;
  }
  // An application that ended first may rightly get an empty answer; a deadline or a
  // cancelled read is no answer from the server either way.
  if (!ec || answered_ || app_ended_ || ec == asio::error::operation_aborted ||
      ec == asio::error::timed_out) {
    co_return ec;
  }
  answered_ = true;
  if (!settings_.hint.empty()) {
    platform::Log("server " + settings_.server + " closed the stream to " + settings_.destination +
                  " before answering (" + std::string(settings_.hint) + ")" +
                  (ec == asio::error::eof ? "" : ": " + ec.message()));
  }
  if (!settings_.answerInstead.empty()) {
    data.push_back(asio::buffer(settings_.answerInstead));
  }
  co_return ec;
}

}  // namespace vexil
