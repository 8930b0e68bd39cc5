#include "tunstack/buffers.h"

#include "tunstack/support/pool.h"

namespace tunstack {
namespace {

// A full write queue holds 10,000 packets; past this many idle buffers (6 MB), the rest of a
// burst is freed.
constexpr std::size_t kMaxIdleBuffers = 4096;

support::Pool<MTUBuffer>& bufPool() {
  static auto* pool = new support::Pool<MTUBuffer>(kMaxIdleBuffers);  // outlives every task
  return *pool;
}

}  // namespace

void ReleaseBufferFn::operator()(MTUBuffer* buffer) const {
  bufPool().Give(std::unique_ptr<MTUBuffer>(buffer));
}

BufferPtr newBuffer() { return BufferPtr(bufPool().Take().release()); }

}  // namespace tunstack
