#pragma once
// The 32-byte AES-256 key that every protocol of the native namespace derives from its password.
#include <array>
#include <cstdint>

namespace vexil {

using Key = std::array<std::uint8_t, 32>;

}  // namespace vexil
