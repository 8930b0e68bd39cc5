#pragma once
// What the native targets share: the password, a token checker that takes "token", and the key
// of the fixed salt under which the harnesses seal their input.
#include <string_view>
#include <system_error>

#include "fuzz/fuzz_input.h"
#include "plugin/token.h"
#include "vexil/native/encrypt.h"

namespace fuzz {

inline constexpr const char* kNativePassword = "fuzz password";

class FixedToken final : public plugin::TokenChecker {
 public:
  std::error_code Check(std::span<const std::uint8_t> token) const override {
    if (Text(token) == "token") return {};
    return std::make_error_code(std::errc::permission_denied);
  }
};

inline vexil::Salt FixedSalt() {
  vexil::Salt salt{};
  salt.fill(7);
  return salt;
}

// False when the library fails.
inline bool FixedSaltKey(vexil::Key& key) {
  return !vexil::GetKey(kNativePassword, FixedSalt(), key);
}

}  // namespace fuzz
