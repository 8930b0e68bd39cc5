#pragma once
// The engine's 1500-byte packet buffers, recycled through a pool shared by all its tasks.
#include <array>
#include <cstdint>
#include <memory>

namespace tunstack {

inline constexpr std::size_t kMTU = 1500;
using MTUBuffer = std::array<std::uint8_t, kMTU>;

struct ReleaseBufferFn {
  void operator()(MTUBuffer* buffer) const;
};
using BufferPtr = std::unique_ptr<MTUBuffer, ReleaseBufferFn>;

// A buffer from the pool, or a fresh one; its bytes are whatever the last user left.
BufferPtr newBuffer();
inline void releaseBuffer(BufferPtr& buffer) { buffer.reset(); }

}  // namespace tunstack
