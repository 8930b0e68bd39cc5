#pragma once
// Heap allocations made by this process so far: operator new is replaced in this benchmark
// binary (alloc_count.cpp) so that a benchmark can report how many allocations one operation
// makes in steady state.
#include <cstdint>

namespace benchalloc {

std::uint64_t Allocations();

}  // namespace benchalloc
