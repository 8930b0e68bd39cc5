// The transparent proxy's reading of a diverted datagram's control messages: FindOrigDst walks
// them and DecodeOrigDst reads the original destination. The first byte gives the message's
// flags (bit 0: MSG_CTRUNC); the rest is the control data, as recvmsg would fill it.
#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "tproxy/orig_dst.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  int flags = (in.Byte() & 1) ? MSG_CTRUNC : 0;
  auto control = in.Rest();
  // A buffer of exactly the control data (malloc aligns it as cmsghdr needs), so that a read
  // past its end is seen.
  std::vector<std::uint8_t> buffer(control.begin(), control.end());
  msghdr message{};
  message.msg_control = buffer.empty() ? nullptr : buffer.data();
  message.msg_controllen = buffer.size();
  message.msg_flags = flags;
  platform::udp::endpoint destination;
  static_cast<void>(tproxy::FindOrigDst(message, destination));
  static_cast<void>(tproxy::DecodeOrigDst(control, destination));
  return 0;
}
