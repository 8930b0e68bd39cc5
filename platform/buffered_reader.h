#pragma once
// Reads a connection through a buffer, so that a message and its neighbours arrive with one
// system call, and hands out views of the buffered bytes (which stay valid until the next
// Fill, Consume or Release).
//
// The buffer is borrowed from the buffer pool when bytes are needed and can be given back
// whenever nothing is buffered, so an idle connection holds none.
#include <cstdint>
#include <memory>
#include <span>

#include "platform/buffer_pool.h"
#include "platform/conn.h"

namespace platform {

class BufferedReader {
 public:
  explicit BufferedReader(Conn& conn) : conn_(conn) {}

  // Waits until at least n bytes are buffered; an n larger than a pooled buffer takes a buffer
  // of its own. On failure the bytes that did arrive stay buffered.
  Task<std::error_code> Fill(std::size_t n);

  std::uint8_t* data() { return base_ + begin_; }
  std::size_t size() const { return end_ - begin_; }
  void Consume(std::size_t n) { begin_ += n; }
  // Gives the buffer back when it holds no bytes.
  void Release();

  Conn& conn() { return conn_; }

 private:
  void MakeRoom(std::size_t n);

  Conn& conn_;
  PooledBuffer pooled_;
  std::unique_ptr<std::uint8_t[]> large_;  // for an n beyond the pooled size
  std::uint8_t* base_ = nullptr;
  std::size_t capacity_ = 0;
  std::size_t begin_ = 0, end_ = 0;
};

}  // namespace platform
