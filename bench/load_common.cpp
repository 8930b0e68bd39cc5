/*
 * Turns the command line into checked values and carries out the client side of a SOCKS5 CONNECT.
 * Options are gathered once into a map of strings; the getters look a name up and convert it only
 * when a mode asks, and a value they refuse goes to Usage, which exits, so callers need no error
 * path. The handshake runs on the caller's socket in strict order, each step ending it on the
 * first error, and consumes the whole success reply so that the next byte read belongs to the
 * tunnel.
 */
#include <array>
#include <cstdio>
#include <cstdlib>

#include "bench/load_common.h"

namespace load {

void Usage(const std::string& why) {
  std::fprintf(stderr,
               "socks_load: %s\n"
               "usage:\n"
               "  socks_load serve --listen 127.0.0.1:0 [--max-seconds 1800]\n"
               "  socks_load throughput --proxy A --target A --dir up|down [--conns 1]"
               " [--seconds 5]\n"
               "  socks_load connrate --proxy A --target A [--workers 8] [--seconds 5]\n"
               "  socks_load idle --proxy A --target A [--count 1000] [--hold-seconds 120]\n"
               "  socks_load check --proxy A --target A [--conns 1000] [--bytes 65536]"
               " [--active 0] [--seconds 600] [--wait-input 0]\n"
               "  socks_load udpcheck --to A [--sockets 1] [--datagrams 100000] [--window 64]"
               " [--size 512] [--lost-ms 2000]\n"
               "  socks_load freeport [--count 1]\n"
               "addresses are 127.x.y.z:port; serve prints its port on the first line\n",
               why.c_str());
  std::exit(2);
}

Options::Options(int argc, char** argv, int first) {
  for (int i = first; i < argc; i += 2) {
    std::string name = argv[i];
    // The prefix must stand at position 0, and a name with nothing after it is refused before
    // argv[i + 1] is read. A repeated name keeps its last value.
    if (name.rfind("--", 0) != 0 || i + 1 >= argc) Usage("bad option " + name);
    values_[name.substr(2)] = argv[i + 1];
  }
}

std::string Options::Text(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

long Options::Number(const std::string& name, long fallback) const {
  std::string text = Text(name, "");
  // An absent option and one given as empty text both take the fallback.
  if (text.empty()) return fallback;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // Parsing must reach the terminator, so "5s" is refused, as is "-1"; callers still check upper
  // bounds themselves.
  if (*end != '\0' || value < 0) Usage("--" + name + " wants a whole number");
  return value;
}

tcp::endpoint Options::Loopback(const std::string& name, const std::string& fallback) const {
  std::string text = Text(name, fallback);
  auto colon = text.rfind(':');
  // An empty fallback makes the option mandatory, because text without a colon ends here.
  if (colon == std::string::npos) Usage("--" + name + " wants host:port");
  std::error_code ec;
  auto address = asio::ip::make_address_v4(text.substr(0, colon), ec);
  if (ec || !address.is_loopback()) Usage("--" + name + " must be a 127.x.y.z address");
  long port = std::strtol(text.c_str() + colon + 1, nullptr, 10);
  // Port 0 passes, which lets the serve mode bind whichever port is free.
  if (port < 0 || port > 65535) Usage("--" + name + " has a bad port");
  return {address, static_cast<unsigned short>(port)};
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

namespace {

std::error_code Protocol() { return std::make_error_code(std::errc::protocol_error); }

// The bound address after a success reply: IPv4, IPv6 or a name, then the port.
Task<std::error_code> SkipBoundAddress(tcp::socket& s, std::uint8_t atyp) {
  // The longest remainder is a 255-byte name and a 2-byte port, 257 bytes, so a read of `length`
  // always fits.
  std::array<std::uint8_t, 258> rest{};
  std::size_t length = 0;
  if (atyp == 1) {
    length = 4 + 2;
  } else if (atyp == 4) {
    length = 16 + 2;
  } else if (atyp == 3) {
    auto [ec, n] = co_await asio::async_read(s, asio::buffer(rest, 1), use_tuple);
    if (ec) co_return ec;
    // The length is taken before the next read overwrites rest[0]: a name of 11 bytes leaves 13 to
    // read.
    length = rest[0] + 2u;
  } else {
    co_return Protocol();
  }
  auto [ec, n] = co_await asio::async_read(s, asio::buffer(rest, length), use_tuple);
  co_return ec;
}

}  // namespace

Task<std::error_code> SocksConnect(tcp::socket& s, const tcp::endpoint& proxy,
                                   const tcp::endpoint& target) {
  if (auto [ec] = co_await s.async_connect(proxy, use_tuple); ec) co_return ec;
  std::array<std::uint8_t, 3> hello{5, 1, 0};
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(hello), use_tuple); ec) {
    co_return ec;
  }
  std::array<std::uint8_t, 2> method{};
  if (auto [ec, n] = co_await asio::async_read(s, asio::buffer(method), use_tuple); ec) {
    co_return ec;
  }
  if (method[0] != 5 || method[1] != 0) co_return Protocol();

  auto ip = target.address().to_v4().to_bytes();
  // Version 5, CONNECT, a reserved zero and address type IPv4, then the port high byte first: 8080
  // goes out as 31, 144.
  std::array<std::uint8_t, 10> request{5, 1, 0, 1, ip[0], ip[1], ip[2], ip[3],
                                       static_cast<std::uint8_t>(target.port() >> 8),
                                       static_cast<std::uint8_t>(target.port())};
  if (auto [ec, n] = co_await asio::async_write(s, asio::buffer(request), use_tuple); ec) {
    co_return ec;
  }
  std::array<std::uint8_t, 4> head{};
  if (auto [ec, n] = co_await asio::async_read(s, asio::buffer(head), use_tuple); ec) {
    co_return ec;
  }
  if (head[0] != 5) co_return Protocol();
  // Each refusal code becomes the same error, and the rest of the reply stays unread, so the
  // socket is of no further use.
  if (head[1] != 0) co_return std::make_error_code(std::errc::connection_refused);
  co_return co_await SkipBoundAddress(s, head[3]);
}

}  // namespace load
