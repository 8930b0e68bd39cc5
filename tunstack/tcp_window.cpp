/*
 * Works out the window scaling and buffer limits for a connection from its SYN, and turns free
 * room into the window field to advertise.
 */
#include "tunstack/tcp_window.h"

#include <algorithm>

namespace tunstack {

std::optional<std::uint8_t> OfferedWindowShift(const packet::TCP& syn) {
  for (const auto& option : syn.Options) {
    if (option.OptionType == kWindowScaleOption && option.OptionData.size() == 1) {
      return std::min(option.OptionData[0], kMaxWindowShift);
    }
  }
  return std::nullopt;
}

std::uint16_t TcpWindows::Field(std::uint32_t room) const {
  // With shift 5, 100,000 bytes give 3125; with shift 0, 70,000 are capped at 65,535.
  return static_cast<std::uint16_t>(std::min(room >> receiveShift, kMaxWindow));
}

TcpWindows NegotiateWindows(const packet::TCP& syn) {
  TcpWindows w;
  if (auto shift = OfferedWindowShift(syn)) {
    w.sendShift = *shift;
    w.receiveShift = kEngineWindowShift;
    w.receiveBuffer = kScaledReceiveBuffer;
    w.inFlight = kScaledInFlight;
  }
  return w;
}

}  // namespace tunstack
