// Asio's implementation, compiled once for the whole project.
#include <asio/detail/config.hpp>

#if defined(ASIO_HAS_EPOLL)
#include <asio/detail/epoll_reactor.hpp>

#include "platform/record_slab.h"

// The epoll reactor's per-socket records come from a slab rather than the heap (why:
// platform/record_slab.h). Asio makes and destroys them only through these two, and only in
// this file, where its reactor is compiled.
namespace asio::detail {
namespace {

using DescriptorState = epoll_reactor::descriptor_state;

platform::RecordSlab& DescriptorStates() {
  // Never destroyed: loops that end at exit may still give records back.
  static auto* slab = new platform::RecordSlab(sizeof(DescriptorState));
  return *slab;
}

}  // namespace

template <>
DescriptorState* object_pool_access::create<DescriptorState, bool>(bool locking) {
  return new (DescriptorStates().Take()) DescriptorState(locking);
}

template <>
void object_pool_access::destroy<DescriptorState>(DescriptorState* state) {
  state->~DescriptorState();
  DescriptorStates().Give(state);
}

}  // namespace asio::detail
#endif

#include <asio/impl/src.hpp>
