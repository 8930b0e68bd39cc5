#pragma once
// Exact reads and whole writes of small message parts, shared by the message readers and writers.
#include <cstdint>
#include <span>
#include <system_error>

#include "platform/asio.h"
#include "platform/conn.h"

namespace socks5::detail {

inline platform::Task<std::error_code> ReadExact(platform::Conn& conn,
                                                 std::span<std::uint8_t> out) {
  platform::IoResult r = co_await conn.ReadFull(asio::buffer(out.data(), out.size()));
  co_return r.ec;
}

inline platform::Task<std::error_code> WritePart(platform::Conn& conn,
                                                 std::span<const std::uint8_t> part) {
  platform::IoResult r = co_await conn.Write(asio::buffer(part.data(), part.size()));
  co_return r.ec;
}

}  // namespace socks5::detail
