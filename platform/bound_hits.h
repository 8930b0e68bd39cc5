#pragma once
// How often each bound of a table or queue was hit (a flow table full, a lookup refused),
// process-wide, for the metrics. Hits are rare next to the relay's work: one relaxed atomic
// add each.
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// The counter of the bound named `bound` (made at its first use; the same one afterwards, for
// as long as the process lives). Look it up once and keep it: the lookup takes a lock.
std::atomic<std::uint64_t>& BoundHits(std::string_view bound);

// Every bound named so far, with its hits, in the order of their first use.
std::vector<std::pair<std::string, std::uint64_t>> AllBoundHits();

}  // namespace platform
