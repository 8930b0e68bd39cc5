#pragma once
// The one queue of packets for the device, shared by the reader and every flow; the engine's
// writer takes them out in order and writes each with one device write. It holds 10,000
// packets: a full queue makes a sender wait, it never drops. Closing it lets waiting senders go
// (their packets are released) and ends the writer.
#include <memory>
#include <vector>

#include "platform/asio.h"
#include "tunstack/packets.h"

namespace tunstack {

inline constexpr std::size_t kWriteQueueSize = 10000;

class TunWriter {
 public:
  TunWriter(asio::any_io_executor ex, std::size_t capacity = kWriteQueueSize)
      : channel_(std::move(ex), capacity) {}

  // Queues a packet, waiting while the queue is full. False once closed.
  platform::Task<bool> Send(OutPacket packet);
  // Queues a packet if there is room now; otherwise leaves it with the caller.
  bool TrySend(OutPacket& packet);
  // The next packet; nothing once closed.
  platform::Task<std::optional<OutPacket>> Receive();
  void Close() { channel_.close(); }
  asio::any_io_executor get_executor();

 private:
  // (a payload beside the error code: Asio 1.22 cannot instantiate void(error_code) channels)
  asio::experimental::concurrent_channel<void(std::error_code, OutPacket)> channel_;
};

// Queues the packets in order, waiting while the queue is full. False once closed (the rest are
// released).
platform::Task<bool> SendAll(TunWriter& writer, std::vector<OutPacket> packets);

// Queues what fits now; the rest follow, in order, from a task of their own, so the caller
// never waits (the reader answering from the DNS cache).
void SendWithoutWaiting(const std::shared_ptr<TunWriter>& writer, std::vector<OutPacket> packets);

}  // namespace tunstack
