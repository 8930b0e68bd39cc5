#pragma once
// MD5 digests, for the key derivations of the stream and Shadowsocks variants.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace cryptutil {

using MD5Digest = std::array<uint8_t, 16>;

// The 16-byte digest of `data`.
std::error_code MD5Sum(std::span<const uint8_t> data, MD5Digest& digest);

// The 32-character lowercase hexadecimal digest of the text's bytes. Fails only when the crypto
// library cannot provide MD5.
std::error_code MD5(std::string_view text, std::string& hex);

}  // namespace cryptutil
