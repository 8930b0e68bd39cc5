#pragma once
// Wiping secrets (keys, pads, digests of keys) from memory in a way the compiler cannot drop.
#include <string.h>

#include <cstddef>

namespace cryptutil {

inline void Wipe(void* data, std::size_t size) { ::explicit_bzero(data, size); }

}  // namespace cryptutil
