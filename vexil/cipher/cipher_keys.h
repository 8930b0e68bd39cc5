#pragma once
// Passwords to the 32-byte keys of the cipher variants, computed once at construction.
#include <string_view>
#include <system_error>

#include "vexil/key.h"

namespace vexil {

// The stream variant: the 32 characters of the lowercase hexadecimal MD5 of the password.
std::error_code MakeStreamKey(std::string_view password, Key& key);

// Shadowsocks: D1 = MD5(password), D2 = MD5(D1 followed by the password), key = D1 D2.
std::error_code MakeSSKey(std::string_view password, Key& key);

using KeyFunction = std::error_code (*)(std::string_view password, Key& key);

}  // namespace vexil
