#pragma once
// HKDF-SHA256 (RFC 5869): extract and expand to a 32-byte key.
#include <array>
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

namespace cryptutil {

using HkdfKey = std::array<uint8_t, 32>;

// Draws a salt of `salt_size` bytes from the secure random source, then derives the key.
std::error_code HkdfSha256RandomSalt(std::span<const uint8_t> secret, std::span<const uint8_t> info,
                                     std::size_t salt_size, HkdfKey& key,
                                     std::vector<uint8_t>& salt);

// Derives the key for a given salt. The secret may be empty.
std::error_code HkdfSha256WithSalt(std::span<const uint8_t> secret, std::span<const uint8_t> salt,
                                   std::span<const uint8_t> info, HkdfKey& key);

}  // namespace cryptutil
