#pragma once
// A native client written for the tests: plain blocking sockets around the frame codec, so
// end-to-end tests can speak to the real server byte by byte.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "vexil/native/encrypt.h"

namespace e2e {

using Bytes = std::vector<std::uint8_t>;

// The address block of a destination "host:port" (type, address, port).
Bytes AddressBlock(const std::string& destination);

class NativeStream {
 public:
  // Connects to 127.0.0.1:port (from `source` when one is given, another loopback address for
  // a client of its own); receives time out after `timeout_ms`.
  NativeStream(std::uint16_t port, std::string password, int timeout_ms = 5000,
               const std::string& source = "");
  ~NativeStream();

  // The salt and frame 1 (time stamp `now + time_offset`, then the block).
  bool SendHello(const Bytes& block, std::int64_t time_offset = 0);
  // One data frame.
  bool SendFrame(const Bytes& data);
  bool SendRaw(const Bytes& bytes);

  // The server's salt (on first use) and one frame's data; nullopt on close, error or time-out.
  std::optional<Bytes> ReceiveFrame();
  // Reads server frames until `n` data bytes arrived.
  std::optional<Bytes> ReceiveData(std::size_t n);
  // True when the server closed the connection without sending a byte within the time-out.
  bool ClosedWithoutData();
  // Raw bytes as they arrive (at most n); empty on close.
  Bytes ReceiveRaw(std::size_t n);

  int fd() const { return fd_; }

 private:
  bool ReadFull(std::uint8_t* p, std::size_t n);

  int fd_ = -1;
  std::string password_;
  vexil::Key key_{};
  vexil::Salt salt_{};
  vexil::Nonce nonce_{};
  std::optional<vexil::FrameSealer> sealer_;
  std::optional<vexil::FrameOpener> opener_;
  vexil::Nonce in_nonce_{};
};

// One native UDP packet for `destination` carrying `data`, time-stamped now + `time_offset`,
// and the reply's data.
Bytes SealPacket(const std::string& password, const std::string& destination, const Bytes& data,
                 std::int64_t time_offset = 0);
struct OpenedPacket {
  std::string address;  // the address block of the reply, as text
  Bytes data;
};
std::optional<OpenedPacket> OpenPacket(const std::string& password, Bytes packet);

}  // namespace e2e
