#pragma once
// The Linux sockets of the transparent proxy: listeners that take connections and datagrams
// addressed to foreign destinations, the original destination of each datagram, and sockets
// bound to a foreign address (IP_TRANSPARENT), so that a reply leaves with the original
// destination as its source. They come back as the platform's ordinary sockets.
//
// Setting IP_TRANSPARENT needs CAP_NET_ADMIN; without it every operation fails with the
// kernel's error. Option numbers come from the system headers (they differ between targets).
#include <memory>
#include <string_view>

#include "platform/tcp_conn.h"
#include "platform/udp_conn.h"

namespace tproxy {

// A TCP listener on `laddr` that also accepts connections for foreign destinations (their
// destination is the accepted connection's local address).
std::error_code ListenTCP(const platform::tcp::endpoint& laddr, platform::tcp::acceptor& out,
                          bool sharedPort = false);

// A UDP socket on `laddr` that also receives datagrams for foreign destinations and reports
// their original destinations (IPv4, and IPv6 on an IPv6 socket).
std::error_code ListenUDP(asio::any_io_executor ex, const platform::udp::endpoint& laddr,
                          platform::UdpConnPtr& out);

// One datagram from a ListenUDP socket with its sender and original destination. Waits for
// readability without blocking the loop. A datagram whose destination cannot be read gives a
// tproxy::Errc (IsBadDatagram), with the sender set; other errors are the socket's.
platform::Task<platform::IoResult> ReadFromUDP(platform::UdpConn& conn,
                                               asio::mutable_buffer buffer,
                                               platform::udp::endpoint& source,
                                               platform::udp::endpoint& destination);

// A TCP connection to `address` (host:port, resolved as TCP) from a socket with
// IP_TRANSPARENT and SO_REUSEADDR set; the kernel picks the local address.
platform::Task<std::error_code> DialTCP(std::string address,
                                        std::unique_ptr<platform::TcpConn>& out);

// A UDP socket bound to `laddr`, which may be a foreign address, and connected to `raddr`,
// on `ex`. SO_REUSEADDR lets several such sockets share one foreign address and port. The
// family follows `network` ("udp", "udp4", "udp6") and the addresses (SocketFamily).
std::error_code DialUDP(std::string_view network, asio::any_io_executor ex,
                        const platform::udp::endpoint& laddr, const platform::udp::endpoint& raddr,
                        platform::UdpConnPtr& out);

}  // namespace tproxy
