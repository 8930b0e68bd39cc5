#pragma once
// One-shot AES helpers: CFB (128-bit segments) with a random IV in front, and GCM with a 12-byte
// nonce and a 16-byte tag. Keys are normalised the same way for all four: 16 or 32 bytes are
// used as they are (AES-128, AES-256); any other shorter key, 24 bytes included, is padded with
// zero bytes to 32; a longer key is cut to its first 32 bytes.
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

namespace cryptutil {

inline constexpr std::size_t kAESBlockSize = 16;
inline constexpr std::size_t kGCMNonceSize = 12;
inline constexpr std::size_t kGCMTagSize = 16;

// out = 16-byte random IV followed by the ciphertext (plaintext.size() + 16 bytes).
std::error_code AESCFBEncrypt(std::span<const uint8_t> plaintext, std::span<const uint8_t> key,
                              std::vector<uint8_t>& out);
// data = IV followed by ciphertext; out = plaintext (data.size() - 16 bytes).
// Fails with "crypt data is too short" below 16 bytes.
std::error_code AESCFBDecrypt(std::span<const uint8_t> data, std::span<const uint8_t> key,
                              std::vector<uint8_t>& out);

// out = ciphertext followed by the 16-byte tag; no additional data.
std::error_code AESGCMEncrypt(std::span<const uint8_t> plaintext, std::span<const uint8_t> key,
                              std::span<const uint8_t> nonce, std::vector<uint8_t>& out);
// sealed = ciphertext followed by the tag; out = plaintext. Any damage, a wrong key or a wrong
// nonce gives Errc::kAuthFailed, and out is left empty.
std::error_code AESGCMDecrypt(std::span<const uint8_t> sealed, std::span<const uint8_t> key,
                              std::span<const uint8_t> nonce, std::vector<uint8_t>& out);

}  // namespace cryptutil
