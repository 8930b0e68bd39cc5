/*
 * Turns SOCKS5 requests and replies into bytes and back. Both directions go through socksCommon,
 * whose Flag is the command in a request and the reply code in a reply. Writing packs the whole
 * message before it touches the connection, while reading goes field by field, as the address type
 * decides how many bytes follow.
 */
#include "tunstack/minisocks/messages.h"

#include <array>

#include "platform/hostport.h"

namespace minisocks {
namespace {

constexpr std::size_t kMaxMessage = 512;

std::error_code ReadError(const platform::IoResult& r) { return r.ec; }

}  // namespace

// Every check comes before the first insert, so on an error `out` is left as it was.
HostError packSocksHost(std::uint8_t type, const std::string& host, std::vector<std::uint8_t>& out) {
  if (type == kAddrDomain) {
    // One length byte: a longer name would go out with its length cut, and the server would
    // read the rest of the name as the port and the stream.
    if (host.size() > kMaxDomain) {
      return {Error(Errc::kDomainTooLong, static_cast<std::uint32_t>(host.size())), {}};
    }
    out.push_back(static_cast<std::uint8_t>(host.size()));
    out.insert(out.end(), host.begin(), host.end());
    return {};
  }
  if (type != kAddrIPv4 && type != kAddrIPv6) return {Error(Errc::kAddressType, type), {}};
  std::optional<asio::ip::address> ip = platform::ParseIP(host);
  if (!ip) return {Error(Errc::kInvalidHost), host};
  if (type == kAddrIPv4) {
    asio::ip::address v4 = platform::Unmap(*ip);
    if (!v4.is_v4()) return {Error(Errc::kInvalidHost), host};
    auto bytes = v4.to_v4().to_bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  } else {
    asio::ip::address_v6 v6 = ip->is_v4() ? asio::ip::make_address_v6(asio::ip::v4_mapped, ip->to_v4()) : ip->to_v6();
    auto bytes = v6.to_bytes();
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return {};
}

platform::Task<WriteResult> writeSocksComm(platform::Conn& writer, const socksCommon& c) {
  std::vector<std::uint8_t> message = {kVersion, c.Flag, 0, c.HostType};
  // The longest message is 4 + 1 + 255 + 2 = 262 bytes, so the buffer does not grow again.
  message.reserve(kMaxMessage);
  if (HostError err = packSocksHost(c.HostType, c.Host, message)) co_return WriteResult{err, 0};
  // High byte first: port 443 goes out as 1, 187.
  message.push_back(static_cast<std::uint8_t>(c.Port >> 8));
  message.push_back(static_cast<std::uint8_t>(c.Port));
  platform::IoResult r = co_await writer.Write(asio::buffer(message));
  // A write error travels in the same HostError, with its host left empty.
  co_return WriteResult{{r.ec, {}}, r.n};
}

platform::Task<WriteResult> WriteSocksRequest(platform::Conn& writer, const SocksRequest& request) {
  // a named record (the g++ 12 rule, platform/asio.h)
  socksCommon common{request.Cmd, request.HostType, request.DstHost, request.DstPort};
  WriteResult result = co_await writeSocksComm(writer, common);
  co_return result;
}

// An address whose size does not match its type falls through and is returned as raw bytes, like a
// domain.
std::string HostText(std::uint8_t type, std::span<const std::uint8_t> bytes) {
  if (type == kAddrIPv4 && bytes.size() == 4) {
    std::array<unsigned char, 4> b;
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return asio::ip::address_v4(b).to_string();
  }
  if (type == kAddrIPv6 && bytes.size() == 16) {
    std::array<unsigned char, 16> b;
    std::copy(bytes.begin(), bytes.end(), b.begin());
    return platform::IPText(asio::ip::address_v6(b));
  }
  return std::string(bytes.begin(), bytes.end());
}

// Each read asks only for bytes the message must still hold; a larger one could swallow stream
// data behind it. An error at any step returns an empty record, not the fields read so far.
platform::Task<ReadResult> readSocksComm(platform::Conn& reader) {
  ReadResult result;
  std::array<std::uint8_t, 4> head{};
  if (auto ec = ReadError(co_await reader.ReadFull(asio::buffer(head)))) co_return ReadResult{ec, {}};
  if (head[0] != kVersion) co_return ReadResult{Error(Errc::kVersion, head[0]), {}};
  result.common.Flag = head[1];
  result.common.HostType = head[3];

  // 255 is the most one length byte can say, so host_len always fits.
  std::array<std::uint8_t, 255> host{};
  std::size_t host_len = 0;
  switch (head[3]) {
    case kAddrIPv4: host_len = 4; break;
    case kAddrIPv6: host_len = 16; break;
    case kAddrDomain: {
      std::array<std::uint8_t, 1> len{};
      if (auto ec = ReadError(co_await reader.ReadFull(asio::buffer(len)))) co_return ReadResult{ec, {}};
      host_len = len[0];
      break;
    }
    default: co_return ReadResult{Error(Errc::kAddressType, head[3]), {}};
  }
  if (auto ec = ReadError(co_await reader.ReadFull(asio::buffer(host.data(), host_len)))) co_return ReadResult{ec, {}};
  result.common.Host = HostText(head[3], std::span(host.data(), host_len));

  std::array<std::uint8_t, 2> port{};
  if (auto ec = ReadError(co_await reader.ReadFull(asio::buffer(port)))) co_return ReadResult{ec, {}};
  result.common.Port = static_cast<std::uint16_t>(port[0] << 8 | port[1]);
  co_return result;
}

platform::Task<ReplyResult> ReadSocksReply(platform::Conn& reader) {
  ReadResult r = co_await readSocksComm(reader);
  if (r.ec) co_return ReplyResult{r.ec, {}};
  co_return ReplyResult{{}, {r.common.Flag, r.common.HostType, std::move(r.common.Host), r.common.Port}};
}

}  // namespace minisocks
