#pragma once
// The two windows of an engine's TCP connection and their scaling (RFC 7323). Scaling is used
// only when the application's SYN offers it: the SYN-ACK then answers with the engine's own
// shift, the application's windows are read shifted by its shift, and the engine's receive room
// grows past 64 KiB. Without the offer both windows stay within 65,535 bytes, as before.
#include <cstdint>
#include <optional>

#include "tunstack/packet/tcp.h"

namespace tunstack {

inline constexpr std::uint32_t kMaxWindow = 65535;
// The TCP option kind of the window scale, and the largest shift it may carry.
inline constexpr std::uint8_t kWindowScaleOption = 3;
inline constexpr std::uint8_t kMaxWindowShift = 14;
// With scaling: what the engine holds of the application's bytes that the proxy has not yet
// taken, and what it sends to the application beyond its last acknowledgement. Together the
// most one connection keeps or queues, however large the application's window.
inline constexpr std::uint32_t kScaledReceiveBuffer = 1024 * 1024;
inline constexpr std::uint32_t kScaledInFlight = 1024 * 1024;
// The engine's shift: 65,535 << 5 covers the scaled receive buffer.
inline constexpr std::uint8_t kEngineWindowShift = 5;
static_assert((kMaxWindow << kEngineWindowShift) >= kScaledReceiveBuffer);

// The shift that `syn` offers, if it carries the option (a shift above 14 counts as 14).
std::optional<std::uint8_t> OfferedWindowShift(const packet::TCP& syn);

struct TcpWindows {
  std::uint8_t sendShift = 0;     // the application's: its window fields are shifted by it
  std::uint8_t receiveShift = 0;  // the engine's: what it advertises is shifted by it
  std::uint32_t receiveBuffer = kMaxWindow;
  std::uint32_t inFlight = kMaxWindow;

  bool Scaled() const { return receiveBuffer != kMaxWindow; }
  // The window field that announces `room` bytes (rounded down to the shift's unit).
  std::uint16_t Field(std::uint32_t room) const;
  // The application's window, in bytes, from its field (a SYN's window is never shifted).
  std::uint32_t SendWindow(std::uint16_t field) const { return std::uint32_t{field} << sendShift; }
};

// The windows that answer `syn`: scaled when it offers scaling, else the unscaled 64 KiB.
TcpWindows NegotiateWindows(const packet::TCP& syn);

}  // namespace tunstack
