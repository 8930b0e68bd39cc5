#pragma once
// The token hooks of the native protocol: a sender's source of tokens and a receiver's check.
#include <cstdint>
#include <span>
#include <system_error>
#include <vector>

namespace plugin {

// Gives the token a sender puts in front of the address block of frame 1 and of each UDP
// packet. An empty token is refused by the sender with "Miss Token".
class TokenGetter {
 public:
  virtual ~TokenGetter() = default;
  virtual std::error_code Get(std::vector<uint8_t>& token) = 0;
};

// Accepts or refuses the token a receiver stripped. Called from many tasks at once.
class TokenChecker {
 public:
  virtual ~TokenChecker() = default;
  virtual std::error_code Check(std::span<const uint8_t> token) const = 0;
};

}  // namespace plugin
