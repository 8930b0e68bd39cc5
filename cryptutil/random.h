#pragma once
// Random numbers: the secure source for keys, salts and IVs, and a clock-seeded generator for
// values that need no secrecy (the wait before refusing an old time stamp).
#include <cstdint>
#include <span>
#include <system_error>

namespace cryptutil {

// Fills `out` from the secure random source.
std::error_code RandomBytes(std::span<uint8_t> out);

// min plus a uniform value in [0, max - min); min itself when max <= min.
// Each call seeds a fresh non-cryptographic generator from the clock in nanoseconds.
int64_t Random(int64_t min, int64_t max);

// A uniform non-negative 63-bit value, from a fresh clock-seeded generator.
int64_t RandomNumber();

}  // namespace cryptutil
