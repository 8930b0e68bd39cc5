#pragma once
// A thread-safe pool of objects that the packet path recycles instead of allocating. Take hands
// out an idle object or a fresh one; Give keeps up to `max_idle` objects and frees the rest, so
// a burst does not pin its peak memory for ever. Room for the idle list is reserved up front:
// neither call allocates once the pool is warm.
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace tunstack::support {

template <typename T>
class Pool {
 public:
  explicit Pool(std::size_t max_idle) : max_idle_(max_idle) { idle_.reserve(max_idle); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  std::unique_ptr<T> Take() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        std::unique_ptr<T> object = std::move(idle_.back());
        idle_.pop_back();
        return object;
      }
    }
    return std::make_unique<T>();
  }

  void Give(std::unique_ptr<T> object) {
    if (!object) return;
    std::lock_guard lock(mutex_);
    if (idle_.size() < max_idle_) idle_.push_back(std::move(object));
    // otherwise the pool is at its bound and the object is freed on return
  }

  std::size_t Idle() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
  }

 private:
  const std::size_t max_idle_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<T>> idle_;
};

// The process-wide pool of T's, for records that every task of the engine takes and gives back.
// Never destroyed: handles may be dropped by tasks that outlive static destruction.
inline constexpr std::size_t kSharedPoolIdle = 4096;
template <typename T>
Pool<T>& SharedPool() {
  static auto* pool = new Pool<T>(kSharedPoolIdle);
  return *pool;
}

// Gives an object back to its shared pool when its handle is dropped, after `Recycle(T&)`
// (declared beside T) has reset it and dropped every view and buffer it holds.
template <typename T>
struct GiveBack {
  void operator()(T* object) const {
    Recycle(*object);
    SharedPool<T>().Give(std::unique_ptr<T>(object));
  }
};
template <typename T>
using PooledPtr = std::unique_ptr<T, GiveBack<T>>;

// A recycled object, or a fresh one.
template <typename T>
PooledPtr<T> TakePooled() {
  return PooledPtr<T>(SharedPool<T>().Take().release());
}

}  // namespace tunstack::support
