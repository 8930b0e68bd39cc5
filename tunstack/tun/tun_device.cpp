/*
 * Creates a TUN interface, configures it with the ip command and moves packets through its
 * descriptor. OpenTunDevice checks the addresses and name, attaches the interface, runs the
 * commands and only then hands the descriptor to a tunDev. With virtio-net headers, Read strips
 * one from each packet and Write puts one in front, so callers see bare IP packets either way.
 * Read and Close share reading_ and read_done_, which lets Close wait until a pending read has
 * finished.
 */
#include "tunstack/tun/tun_device.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>

#include "tunstack/tun/errors.h"
#include "tunstack/tun/run_command.h"
#include "tunstack/tun/stop_marker.h"
#include "tunstack/tun/vnet_header.h"

namespace tun {
namespace {

// How long Close waits for a pending read to take the stop marker; only a marker lost on the
// way (an interface already down) makes it wait that long.
constexpr auto kMarkerWait = std::chrono::seconds(1);

bool ParseIPv4Text(const std::string& text, packet::IPv4Address& out) {
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  std::memcpy(out.data(), &a, 4);
  return true;
}

std::error_code SystemError(int e) { return {e, std::system_category()}; }

// What the kernel sends to a device with offloads: packets with their checksums left undone,
// and TCP super-segments.
constexpr unsigned kOffloads = TUN_F_CSUM | TUN_F_TSO4;

// Opens /dev/net/tun and attaches it to a new interface with `flags`; the kernel's name of it
// in `name`.
std::error_code AttachInterface(std::string& name, short flags, int& fd) {
  fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return SystemError(errno);
  ifreq req{};
  // The name must be shorter than IFNAMSIZ, which OpenTunDevice checks; the zeroed request then
  // supplies the terminator.
  std::memcpy(req.ifr_name, name.data(), name.size());
  req.ifr_flags = flags;
  if (::ioctl(fd, TUNSETIFF, &req) != 0) {
    std::error_code ec = SystemError(errno);
    ::close(fd);
    fd = -1;
    return ec;
  }
  // The kernel may have completed the name (a pattern such as "tun%d" becomes "tun0"), so later
  // commands must use this one.
  name.assign(req.ifr_name, ::strnlen(req.ifr_name, IFNAMSIZ));
  return {};
}

// A new interface, with virtio-net headers and the offloads when `offloads` asks for them and
// the kernel grants them, else a plain one.
std::error_code CreateInterface(std::string& name, bool offloads, int& fd, bool& vnet, bool& granted) {
  vnet = granted = false;
  // An empty error code means success. On failure AttachInterface has already closed its
  // descriptor, so the plain attempt below starts afresh.
  if (offloads && !AttachInterface(name, IFF_TUN | IFF_NO_PI | IFF_VNET_HDR, fd)) {
    vnet = true;
    // Refused (an old kernel): the headers stay, and say "no offload" both ways.
    granted = ::ioctl(fd, TUNSETOFFLOAD, kOffloads) == 0;
    return {};
  }
  return AttachInterface(name, IFF_TUN | IFF_NO_PI, fd);
}

}  // namespace

tunDev::tunDev(asio::any_io_executor ex, int fd, std::string addr, packet::IPv4Address addrIP,
               std::string gw, packet::IPv4Address gwIP, bool vnet, bool offloads)
    : fd_(ex, fd),
      addr_(std::move(addr)),
      addrIP_(addrIP),
      gw_(std::move(gw)),
      gwIP_(gwIP),
      vnet_(vnet),
      offloads_(vnet && offloads),
      read_done_(ex) {}

tunDev::~tunDev() = default;

platform::Task<platform::IoResult> tunDev::Read(asio::mutable_buffer buffer) {
  reading_ = true;
  virtio_net_hdr header{};
  // Without headers the first part has length zero, so the same scattered read puts the whole
  // packet into the caller's buffer.
  const std::array<asio::mutable_buffer, 2> parts{asio::buffer(&header, vnet_ ? sizeof header : 0), buffer};
  auto [ec, n] = co_await fd_.async_read_some(parts, platform::use_tuple);
  reading_ = false;
  // Done before the error check, so a failed read wakes Close as well.
  read_done_.cancel();
  if (ec) co_return platform::IoResult{ec, 0};
  if (vnet_) {
    if (n < sizeof header) co_return platform::IoResult{asio::error::message_size, 0};
    n -= sizeof header;
    lastTrusted_ = ChecksumLeftToDevice(header);
  }
  // The comparison needs the packet without its virtio-net header, hence after n has been reduced.
  // The marker ends the read as an error and never reaches the caller as a packet.
  if (isStopMarker({static_cast<const std::uint8_t*>(buffer.data()), n}, addrIP_, gwIP_)) {
    co_return platform::IoResult{Error(Errc::kStopMarker), 0};
  }
  co_return platform::IoResult{{}, n};
}

platform::Task<platform::IoResult> tunDev::Write(asio::const_buffer packet) {
  if (!vnet_) {
    auto [ec, n] = co_await fd_.async_write_some(packet, platform::use_tuple);
    co_return platform::IoResult{ec, n};
  }
  std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(packet.data()), packet.size());
  GsoWrite gso;
  std::array<asio::const_buffer, 3> parts{asio::buffer(&gso.header, sizeof gso.header), packet,
                                          asio::const_buffer()};
  // Only a packet above 1500 bytes is prepared for segmentation. It then goes out as three parts:
  // the virtio-net header, the protocol headers held in gso, and the payload straight from the
  // caller's buffer. Otherwise the packet follows the header unchanged and the third part stays
  // empty.
  if (offloads_ && packet.size() > kDeviceMTU && PrepareGsoWrite(bytes, kDeviceMTU, gso)) {
    parts[1] = asio::buffer(gso.headers.data(), gso.headersLength);
    parts[2] = asio::buffer(bytes.subspan(gso.headersLength).data(), bytes.size() - gso.headersLength);
  }
  auto [ec, n] = co_await fd_.async_write_some(parts, platform::use_tuple);
  // The header's bytes are taken off, so the count refers to the caller's packet; a write that got
  // no further than the header counts as 0.
  co_return platform::IoResult{ec, n > sizeof gso.header ? n - sizeof gso.header : 0};
}

platform::Task<std::error_code> tunDev::Close() {
  // Runs on the device's executor because the descriptor, reading_ and the timer are also used by
  // Read there.
  co_return co_await asio::co_spawn(get_executor(), CloseOnExecutor(), asio::use_awaitable);
}

platform::Task<std::error_code> tunDev::CloseOnExecutor() {
  // A second Close ends here, before another marker is sent.
  if (!fd_.is_open()) co_return asio::error::bad_descriptor;
  sendStopMarker(addrIP_, gwIP_);
  // Nothing suspends between this check and the wait, so on a serialised executor a read cannot
  // finish unnoticed in between. The wait ends by Read's cancel or by the timeout, and the
  // descriptor is closed in both cases.
  if (reading_) {
    read_done_.expires_after(kMarkerWait);
    co_await read_done_.async_wait(platform::use_tuple);
  }
  std::error_code ec;
  fd_.close(ec);
  co_return ec;
}

platform::Task<std::error_code> OpenTunDevice(asio::any_io_executor ex, std::string name,
                                              std::string addr, std::string gw, std::string mask,
                                              std::vector<std::string> /*dnsServers*/,
                                              std::unique_ptr<tunDev>& out, bool offloads) {
  packet::IPv4Address addr_ip, gw_ip;
  if (!ParseIPv4Text(addr, addr_ip) || !ParseIPv4Text(gw, gw_ip)) co_return Error(Errc::kBadAddress);
  // IFNAMSIZ is 16 and includes the terminator, so 15 bytes still pass.
  if (name.size() >= IFNAMSIZ) co_return Error(Errc::kBadName);

  int fd = -1;
  bool vnet = false, granted = false;
  if (auto ec = CreateInterface(name, offloads, fd, vnet, granted)) co_return ec;
  const std::vector<std::string> commands[] = {
      {"ip", "link", "set", name, "up"},
      {"ip", "link", "set", name, "mtu", "1500"},
      {"ip", "addr", "add", addr + "/" + mask, "dev", name},
  };
  // The commands run one after another and the first failure stops the rest. The descriptor still
  // belongs to this function until the tunDev takes it, so it is closed here, which also removes
  // the interface.
  for (const auto& command : commands) {
    if (auto ec = co_await RunCommand(command)) {
      ::close(fd);
      co_return ec;
    }
  }
  out = std::make_unique<tunDev>(ex, fd, std::move(addr), addr_ip, std::move(gw), gw_ip, vnet, granted);
  co_return std::error_code{};
}

}  // namespace tun
