#pragma once
// Shared pieces of the socks_load tool: Asio aliases, the target's one-byte commands, the
// command-line options and the SOCKS5 CONNECT that every client mode starts with.
#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <system_error>

namespace load {

using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
template <typename T = void>
using Task = asio::awaitable<T>;
inline constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

// After the tunnel is up, the client's first byte tells the target what to do.
enum Command : std::uint8_t {
  kSink = 'U',     // read and count; every kAckEvery bytes send the 8-byte big-endian total
  kSource = 'D',   // write without end until the connection fails
  kRequest = 'R',  // read kRequestSize bytes (command included), answer kReplySize, wait for EOF
  kIdle = 'I',     // send one byte, then wait for EOF
  kEcho = 'E',     // send one byte, then echo every byte until EOF, then half-close
};
// The target's one byte after kIdle and kEcho: the tunnel works end to end.
inline constexpr std::uint8_t kGreeting = 'k';
inline constexpr std::size_t kChunk = 64 * 1024;
inline constexpr std::uint64_t kAckEvery = 256 * 1024;
inline constexpr std::size_t kRequestSize = 64;
inline constexpr std::size_t kReplySize = 64;

// `--name value` pairs after the mode word. A bad flag ends the program with a usage note.
class Options {
 public:
  Options(int argc, char** argv, int first);
  std::string Text(const std::string& name, const std::string& fallback) const;
  long Number(const std::string& name, long fallback) const;
  // A 127.0.0.0/8 address with a port; anything else ends the program: the tool sends
  // traffic to this machine only.
  tcp::endpoint Loopback(const std::string& name, const std::string& fallback) const;

 private:
  std::map<std::string, std::string> values_;
};

[[noreturn]] void Usage(const std::string& why);

// Connects to `proxy` and asks it, without authentication, for a CONNECT to `target`.
Task<std::error_code> SocksConnect(tcp::socket& s, const tcp::endpoint& proxy,
                                   const tcp::endpoint& target);

// The modes. Each returns the process exit status.
int RunServe(const Options& options);       // the target of every client mode
int RunThroughput(const Options& options);  // bulk data one way through N tunnels
int RunConnRate(const Options& options);    // short request/reply tunnels, one after another
int RunIdle(const Options& options);        // N open tunnels held idle
int RunCheck(const Options& options);       // N open tunnels, then every byte echoed and checked
int RunUdpCheck(const Options& options);    // datagrams echoed through a UDP port and checked

double Seconds(Clock::duration d);

// Byte `offset` of stream `stream`: the checking modes send this and expect it back, so a byte
// that reaches another stream, or another place in its own, differs (but for 1 in 256).
inline std::uint8_t PatternByte(std::uint64_t stream, std::uint64_t offset) {
  std::uint64_t x = stream * 0x9E3779B97F4A7C15ull + (offset >> 3) + 1;  // splitmix64
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  x ^= x >> 31;
  return static_cast<std::uint8_t>(x >> (8 * (offset & 7)));
}

}  // namespace load
