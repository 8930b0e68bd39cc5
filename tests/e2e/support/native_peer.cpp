/*
 * Plays the client end of the native protocol over a blocking TCP socket, and seals and opens
 * single UDP packets. The stream's constructor connects and prepares the sending key, salt and
 * nonce. SendHello has to come before SendFrame, because it puts the salt on the wire ahead of the
 * first sealed frame. The receiving direction has its own key and nonce, set up when ReceiveFrame
 * reads the server's salt.
 */
#include "tests/e2e/support/native_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "socks5/address.h"

namespace e2e {

Bytes AddressBlock(const std::string& destination) {
  socks5::AddressBytes a;
  // The parser's result tests true on failure, as do the codec calls further down.
  if (socks5::ParseAddress(destination, a)) throw std::runtime_error("bad address " + destination);
  Bytes block;
  socks5::AppendAddress(a, block);
  return block;
}

NativeStream::NativeStream(std::uint16_t port, std::string password, int timeout_ms,
                           const std::string& source)
    : password_(std::move(password)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // Splits milliseconds so that the microsecond part stays below one million: 1500 becomes 1 s and
  // 500000 us.
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (!source.empty()) {
    // Binding before connect fixes the source address; the port stays 0, so the kernel picks one.
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      throw std::runtime_error("cannot bind a test client to " + source);
    }
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    throw std::runtime_error("connect to the server failed");
  }
  if (vexil::PrepareKey(password_, key_, salt_)) throw std::runtime_error("PrepareKey");
  nonce_ = vexil::NonceFromSalt(salt_);
  sealer_.emplace(key_);
}

NativeStream::~NativeStream() { ::close(fd_); }

bool NativeStream::SendRaw(const Bytes& bytes) {
  // A partial send counts as failure. MSG_NOSIGNAL turns a write to a closed connection into an
  // error return instead of a SIGPIPE that would end the test program.
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

bool NativeStream::SendHello(const Bytes& block, std::int64_t time_offset) {
  std::string stamp = vexil::TimeField(vexil::UnixNow() + time_offset);
  Bytes payload(stamp.begin(), stamp.end());
  payload.insert(payload.end(), block.begin(), block.end());
  Bytes wire(salt_.begin(), salt_.end());
  // The salt stays unsealed at the front, and the sealed frame is written directly behind it,
  // starting at `at`.
  std::size_t at = wire.size();
  wire.resize(at + payload.size() + vexil::kFrameOverhead);
  if (sealer_->Seal(nonce_, payload, wire.data() + at)) return false;
  return SendRaw(wire);
}

bool NativeStream::SendFrame(const Bytes& data) {
  Bytes wire(data.size() + vexil::kFrameOverhead);
  if (sealer_->Seal(nonce_, data, wire.data())) return false;
  return SendRaw(wire);
}

bool NativeStream::ReadFull(std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // TCP may deliver fewer bytes than asked for, so the loop advances until `n` are in. A close,
    // error or time-out midway returns false, with the bytes read so far already taken from the
    // stream.
    ssize_t r = ::recv(fd_, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= std::size_t(r);
  }
  return true;
}

std::optional<Bytes> NativeStream::ReceiveFrame() {
  // The server's salt arrives once, ahead of its first frame, so an empty opener_ marks that it is
  // still to be read.
  if (!opener_) {
    vexil::Salt salt;
    if (!ReadFull(salt.data(), salt.size())) return std::nullopt;
    vexil::Key key;
    if (vexil::GetKey(password_, salt, key)) return std::nullopt;
    opener_.emplace(key);
    in_nonce_ = vexil::NonceFromSalt(salt);
  }
  std::uint8_t header[18];
  if (!ReadFull(header, sizeof header)) return std::nullopt;
  std::uint16_t len = 0;
  // The fixed-size header must be opened first, since it yields the length of the payload to read
  // next.
  if (opener_->OpenHeader(in_nonce_, header, len)) return std::nullopt;
  Bytes sealed(len);
  if (!ReadFull(sealed.data(), len)) return std::nullopt;
  if (opener_->OpenPayload(in_nonce_, sealed.data(), len)) return std::nullopt;
  // The payload was opened in place and `len` includes 16 trailing bytes that are not data: a
  // `len` of 116 leaves 100.
  sealed.resize(len - 16);
  return sealed;
}

std::optional<Bytes> NativeStream::ReceiveData(std::size_t n) {
  Bytes all;
  // Whole frames are appended, so the result can exceed `n`: asking for 10 with frames of 6 and 8
  // bytes returns 14.
  while (all.size() < n) {
    auto frame = ReceiveFrame();
    if (!frame) return std::nullopt;
    all.insert(all.end(), frame->begin(), frame->end());
  }
  return all;
}

bool NativeStream::ClosedWithoutData() {
  std::uint8_t b;
  // Only an orderly close gives 0; a time-out or reset gives -1 and so counts as false.
  return ::recv(fd_, &b, 1, 0) == 0;
}

Bytes NativeStream::ReceiveRaw(std::size_t n) {
  Bytes out(n);
  ssize_t r = ::recv(fd_, out.data(), n, 0);
  out.resize(r > 0 ? std::size_t(r) : 0);
  return out;
}

Bytes SealPacket(const std::string& password, const std::string& destination, const Bytes& data,
                 std::int64_t time_offset) {
  std::string time = vexil::TimeField(vexil::UnixNow() + time_offset);
  Bytes plain(time.begin(), time.end());
  Bytes block = AddressBlock(destination);
  plain.insert(plain.end(), block.begin(), block.end());
  plain.insert(plain.end(), data.begin(), data.end());
  vexil::Key key;
  vexil::Salt salt;
  if (vexil::PrepareKey(password, key, salt)) throw std::runtime_error("PrepareKey");
  Bytes packet(salt.begin(), salt.end());
  // Room for the salt, the plain text and 16 bytes that sealing adds. There is no length header as
  // in stream frames.
  packet.resize(salt.size() + plain.size() + 16);
  if (vexil::FrameSealer(key).SealBlock(vexil::NonceFromSalt(salt), plain,
                                        packet.data() + salt.size())) {
    throw std::runtime_error("SealBlock");
  }
  return packet;
}

std::optional<OpenedPacket> OpenPacket(const std::string& password, Bytes packet) {
  vexil::DecryptedPacket p;
  // A packet that decrypts but is marked expired is refused too.
  if (vexil::Decrypt(password, packet, nullptr, p) || p.expired) return std::nullopt;
  OpenedPacket out;
  out.address = socks5::ToAddress(p.atyp, p.addr, p.port);
  out.data.assign(p.data.begin(), p.data.end());
  return out;
}

}  // namespace e2e
