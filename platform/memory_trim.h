#pragma once
// Hands memory back to the system after many connections have closed. The C library keeps the
// heap that closed connections freed; without this a proxy that once held thousands of
// connections would keep that much memory for the rest of its life.
#include "platform/asio.h"

namespace platform {

// Runs for the life of the process: every second, when the open connections have fallen
// well below their highest count since the last trim, the free heap is returned.
Task<void> TrimMemoryAfterCloses();

}  // namespace platform
