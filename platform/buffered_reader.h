#pragma once
// Reads a connection through a buffer, so that a message and its neighbours arrive with one
// system call, and hands out views of the buffered bytes (which stay valid until the next
// Fill or Consume).
#include <cstdint>
#include <memory>
#include <span>

#include "platform/conn.h"

namespace platform {

class BufferedReader {
 public:
  // Starts with `capacity` bytes; a stream whose reads keep filling the buffer has it doubled,
  // up to `max_capacity`.
  BufferedReader(Conn& conn, std::size_t capacity, std::size_t max_capacity = 0);

  // Waits until at least n bytes are buffered; a larger n than the capacity grows the buffer.
  // On failure the bytes that did arrive stay buffered.
  Task<std::error_code> Fill(std::size_t n);

  std::uint8_t* data() { return buffer_.get() + begin_; }
  std::size_t size() const { return end_ - begin_; }
  void Consume(std::size_t n) { begin_ += n; }

  Conn& conn() { return conn_; }

 private:
  void MakeRoom(std::size_t n);
  void Resize(std::size_t capacity);

  Conn& conn_;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_;
  std::size_t max_capacity_;
  std::size_t begin_ = 0, end_ = 0;
  bool filled_ = false;  // the last read filled all the room it was given
};

}  // namespace platform
