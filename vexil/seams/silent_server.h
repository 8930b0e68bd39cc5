#pragma once
// What users meet when a password is wrong: the server reads the first block, cannot open it
// and closes the stream without a byte of answer, while the application still waits. The
// watch sits on both sources of a relay through an upstream and names the server and the
// likely cause when the server's side ends first and empty.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/relay.h"
#include "vexil/seams/upstream.h"

namespace vexil {

struct SilentServerSettings {
  std::string server;       // the hop that went silent, as its address text
  std::string destination;  // where the stream was meant to go
  // The likely causes logged with the line; empty: nothing is logged (a plain proxy that
  // connected may rightly pass on a destination that says nothing).
  std::string_view hint;
  // Given to the application as the server's whole answer (the HTTP front's 502 page for a
  // plain request); empty: the end is passed on as it came.
  std::vector<std::uint8_t> answerInstead;
};

class SilentServerWatch {
 public:
  SilentServerWatch(platform::RelaySource& fromApp, platform::RelaySource& fromServer,
                    SilentServerSettings settings);

  platform::RelaySource& FromApp() { return app_; }
  platform::RelaySource& FromServer() { return server_; }

 private:
  class AppSide final : public platform::RelaySource {
   public:
    AppSide(platform::RelaySource& in, bool& ended) : in_(in), ended_(ended) {}
    platform::Conn& conn() override { return in_.conn(); }
    platform::Task<std::error_code> Read(std::vector<asio::const_buffer>& data) override;

   private:
    platform::RelaySource& in_;
    bool& ended_;
  };

  class ServerSide final : public platform::RelaySource {
   public:
    ServerSide(platform::RelaySource& in, const bool& appEnded, SilentServerSettings settings)
        : in_(in), app_ended_(appEnded), settings_(std::move(settings)) {}
    platform::Conn& conn() override { return in_.conn(); }
    platform::Task<std::error_code> Read(std::vector<asio::const_buffer>& data) override;

   private:
    platform::RelaySource& in_;
    const bool& app_ended_;
    SilentServerSettings settings_;
    bool answered_ = false;
  };

  bool app_ended_ = false;
  AppSide app_;
  ServerSide server_;
};

// The settings for a stream of `upstream` towards `destination`: the server as the stream's
// connection reaches it, the upstream's hint, nothing in place of the answer.
SilentServerSettings SilenceSettingsOf(const Upstream& upstream, UpstreamStream& stream,
                                       std::string destination);

// The hint of the encrypted protocols, where a wrong password looks just like this.
inline constexpr std::string_view kWrongPasswordHint =
    "a wrong password, a server of another kind, or a destination it could not reach";

}  // namespace vexil
