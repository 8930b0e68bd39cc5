// UDP datagrams: parsed in place in the receive buffer, written without assembling twice.
#include <cstring>

#include "socks5/message_address.h"
#include "socks5/socks5.h"
#include "socks5/trace.h"

namespace socks5 {
namespace {

// Where the address field of a datagram ends, or 0 when the type is unknown or the bytes are
// too short for it.
std::size_t AddressEnd(std::span<const std::uint8_t> b) {
  switch (b[3]) {
    case ATYPIPv4:
      return b.size() >= 8 ? 8 : 0;
    case ATYPIPv6:
      return b.size() >= 20 ? 20 : 0;
    case ATYPDomain: {
      if (b.size() < 5 || b[4] == 0) return 0;
      std::size_t end = 5u + b[4];
      return b.size() >= end ? end : 0;
    }
    default:
      return 0;
  }
}

}  // namespace

Result<Datagram> NewDatagramFromBytes(std::span<const std::uint8_t> b) {
  using R = Result<Datagram>;
  if (b.size() < 4) return R{ErrBadRequest};
  std::size_t end = AddressEnd(b);
  // At least one data byte must follow the port.
  if (end == 0 || b.size() <= end + 2) return R{ErrBadRequest};
  Datagram d{.Rsv = b.subspan(0, 2),
             .Frag = b[2],
             .Atyp = b[3],
             .DstAddr = b.subspan(4, end - 4),
             .DstPort = b.subspan(end, 2),
             .Data = b.subspan(end + 2)};
  if (d.Atyp == ATYPDomain) d.KeepDstAddr(d.DstAddr);
  Trace("Got Datagram. data: %#v %#v %#v %#v bytes datagram address: %#v\n", d.Rsv, d.Frag,
        d.Atyp, d.Data.size(), TracedAddress{d.Atyp, d.DstAddr, d.DstPort});
  return R{{}, std::move(d)};
}

void Datagram::KeepDstAddr(std::span<const std::uint8_t> addr) {
  auto storage = std::make_shared<std::uint8_t[]>(addr.size());
  std::memcpy(storage.get(), addr.data(), addr.size());
  DstAddr = std::span<const std::uint8_t>(storage.get(), addr.size());
  addr_storage_ = std::move(storage);
}

std::string Datagram::Address() const { return MessageAddress(Atyp, DstAddr, DstPort); }

std::size_t Datagram::Size() const {
  return Rsv.size() + 2 + DstAddr.size() + DstPort.size() + Data.size();
}

std::vector<std::uint8_t> Datagram::Bytes() const {
  std::vector<std::uint8_t> out(Size());
  WriteBytes(out);
  return out;
}

std::size_t Datagram::WriteBytes(std::span<std::uint8_t> out) const {
  std::size_t size = Size();
  if (out.size() < size) return 0;
  std::uint8_t* p = out.data();
  // Data first: it may lie in `out` where the header goes.
  if (!Data.empty()) std::memmove(p + size - Data.size(), Data.data(), Data.size());
  auto put = [&p](std::span<const std::uint8_t> part) {
    if (!part.empty()) std::memcpy(p, part.data(), part.size());
    p += part.size();
  };
  put(Rsv);
  *p++ = Frag;
  *p++ = Atyp;
  put(DstAddr);
  put(DstPort);
  return size;
}

}  // namespace socks5
