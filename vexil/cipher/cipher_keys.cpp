/*
 * Derives 32-byte cipher keys from password text, either from one MD5 digest written as hex or
 * from two chained digests.
 */
#include "vexil/cipher/cipher_keys.h"

#include <algorithm>
#include <vector>

#include "cryptutil/md5.h"

namespace vexil {

std::error_code MakeStreamKey(std::string_view password, Key& key) {
  std::string hex;
  if (auto ec = cryptutil::MD5(password, hex)) return ec;
  // The key holds the characters themselves: a digest byte 0x5f becomes '5' and 'f'.
  std::copy_n(hex.begin(), key.size(), key.begin());
  return {};
}

std::error_code MakeSSKey(std::string_view password, Key& key) {
  cryptutil::MD5Digest d1, d2;
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
  if (auto ec = cryptutil::MD5Sum(bytes, d1)) return ec;
  std::vector<std::uint8_t> second(d1.begin(), d1.end());
  second.insert(second.end(), bytes.begin(), bytes.end());
  if (auto ec = cryptutil::MD5Sum(second, d2)) return ec;
  // The inner copy returns position 16, where the second digest starts.
  std::copy(d2.begin(), d2.end(), std::copy(d1.begin(), d1.end(), key.begin()));
  return {};
}

}  // namespace vexil
