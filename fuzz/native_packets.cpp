// The native protocol's UDP packets as the server and the client open them (Decrypt: salt, the
// sealed time field, token, address block and data).
//
// The first byte chooses the token check (bit 1) and whether the rest is the packet as it is
// (bit 2), which the length and tag checks meet, or the plaintext (time field, token, address
// block, data) that the harness seals under a fixed salt, so that what comes after the tag
// check is reached.
#include <vector>

#include "fuzz/native_fixture.h"

namespace {

std::vector<std::uint8_t> Sealed(std::span<const std::uint8_t> plain) {
  vexil::Salt salt = fuzz::FixedSalt();
  vexil::Key key;
  if (!fuzz::FixedSaltKey(key)) return {};
  std::vector<std::uint8_t> packet(salt.begin(), salt.end());
  packet.resize(salt.size() + plain.size() + vexil::kTagSize);
  if (vexil::FrameSealer(key).SealBlock(vexil::NonceFromSalt(salt), plain,
                                        packet.data() + salt.size())) {
    return {};
  }
  return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in(data, size);
  std::uint8_t mode = in.Byte();
  auto rest = in.Rest();
  std::vector<std::uint8_t> packet =
      (mode & 4) ? std::vector<std::uint8_t>(rest.begin(), rest.end()) : Sealed(rest);
  fuzz::FixedToken checker;
  vexil::DecryptedPacket out;
  if (!vexil::Decrypt(fuzz::kNativePassword, packet, (mode & 2) ? &checker : nullptr, out)) {
    for (auto field : {out.addr, out.port, out.data}) fuzz::Touch(field);
  }
  return 0;
}
