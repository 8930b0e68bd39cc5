#pragma once
// The bytes that the VPN tests' far peers send (vpn_far_peers.py): the SHAKE-256 output of
// "vexil", of any length; and how a test compares what arrived with them.
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace e2e {

inline std::string Content(std::size_t size) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string out(size, '\0');
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), EVP_shake256(), nullptr) ||
      !EVP_DigestUpdate(ctx.get(), "vexil", 5) ||
      !EVP_DigestFinalXOF(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), size)) {
    throw std::runtime_error("SHAKE-256 failed");
  }
  return out;
}

inline std::string Sha256Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr)) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += {kHex[digest[i] >> 4], kHex[digest[i] & 15]};
  return hex;
}

// Empty when `got` is `want`; else what differs: the sizes, the hashes, the first bad byte.
inline std::string Difference(std::string_view got, std::string_view want) {
  if (got == want) return "";
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return "got " + std::to_string(got.size()) + " bytes (sha256 " + Sha256Hex(got) + "), want " +
         std::to_string(want.size()) + " (sha256 " + Sha256Hex(want) + "); first difference at byte " +
         std::to_string(at);
}

}  // namespace e2e
