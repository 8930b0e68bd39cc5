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
  platform::tcp::endpoint server;  // the hop that went silent
  // Where the stream was meant to go: its text where the front has one, else the address block
  // the stream was opened with. Most streams answer, so the block is made text only for a line.
  std::string destination;
  std::vector<std::uint8_t> destinationBlock;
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
                    platform::RelaySink& toServer, SilentServerSettings settings);
  SilentServerWatch(const SilentServerWatch&) = delete;
  SilentServerWatch& operator=(const SilentServerWatch&) = delete;

  platform::RelaySource& FromApp() { return app_; }
  platform::RelaySource& FromServer() { return server_; }
  platform::RelaySink& ToServer() { return to_server_; }

 private:
  class AppSide final : public platform::RelaySource {
   public:
    AppSide(platform::RelaySource& in, SilentServerWatch& watch) : in_(in), watch_(watch) {}
    platform::Conn& conn() override { return in_.conn(); }
    platform::Task<std::error_code> Read(std::vector<asio::const_buffer>& data) override;

   private:
    platform::RelaySource& in_;
    SilentServerWatch& watch_;
  };

  class ServerSide final : public platform::RelaySource {
   public:
    ServerSide(platform::RelaySource& in, SilentServerWatch& watch) : in_(in), watch_(watch) {}
    platform::Conn& conn() override { return in_.conn(); }
    platform::Task<std::error_code> Read(std::vector<asio::const_buffer>& data) override;

   private:
    platform::RelaySource& in_;
    SilentServerWatch& watch_;
  };

  // The server may also show its end first as a reset of what the application sends to it.
  class ToServerSide final : public platform::RelaySink {
   public:
    ToServerSide(platform::RelaySink& out, SilentServerWatch& watch) : out_(out), watch_(watch) {}
    platform::Conn& conn() override { return out_.conn(); }
    platform::Task<std::error_code> Begin() override { return out_.Begin(); }
    platform::Task<std::error_code> Write(std::span<const asio::const_buffer> data) override;

   private:
    platform::RelaySink& out_;
    SilentServerWatch& watch_;
  };

  // The server's side ended with `ec` before any answer while the application still waited:
  // logs it once; true when the answer in its place is to be given.
  bool Silent(std::error_code ec);

  SilentServerSettings settings_;
  bool app_ended_ = false;
  bool answered_ = false;  // or told: either way, nothing more to say
  AppSide app_;
  ServerSide server_;
  ToServerSide to_server_;
};

// The settings for a stream of `upstream` towards `destination` (a text, or the address block):
// the server as the stream's connection reaches it, the upstream's hint, nothing in place of
// the answer.
SilentServerSettings SilenceSettingsOf(const Upstream& upstream, UpstreamStream& stream,
                                       std::string destination);
SilentServerSettings SilenceSettingsOf(const Upstream& upstream, UpstreamStream& stream,
                                       std::vector<std::uint8_t> destinationBlock);

// "server 127.0.0.1:8388 closed the stream to example.com:80 before answering (hint)"
std::string SilenceLine(const SilentServerSettings& settings);

// The hint of the encrypted protocols, where a wrong password looks just like this.
inline constexpr std::string_view kWrongPasswordHint =
    "a wrong password, a server of another kind, or a destination it could not reach";

}  // namespace vexil
