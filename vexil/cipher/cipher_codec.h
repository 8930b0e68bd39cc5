#pragma once
// What the stream and Shadowsocks variants put around their data, without the connections: the
// address block at the start of a client's stream, and the UDP packet (a fresh IV, then
// AES-256-CFB of type, address, port and at least one data byte).
#include <cstdint>
#include <span>
#include <vector>

#include "platform/conn.h"
#include "vexil/seams/opened_packet.h"

namespace vexil {

// A packet of `plaintext` (address block and data) under a fresh random IV.
std::error_code EncryptCipherPacket(std::span<const std::uint8_t> key,
                                    std::span<const std::uint8_t> plaintext,
                                    std::vector<std::uint8_t>& packet);

// Opens a packet in place and splits its fields (spans into the packet). Under 16 bytes:
// "crypt data is too short"; a plaintext too short for its type's address and port, an empty
// name, an unknown type or no data byte: "Data length error".
std::error_code DecryptCipherPacket(std::span<const std::uint8_t> key,
                                    std::span<std::uint8_t> packet, OpenedPacket& out);

// Reads the address block (type, address with a name's length byte, port) from the start of a
// decrypted stream into `block`. An unknown type is "Unknown address type"; a name of length 0
// gives an empty block and no error (the stream names nothing); a stream that ends early gives
// the read's error.
platform::Task<std::error_code> ReadAddressBlock(platform::Conn& c,
                                                 std::vector<std::uint8_t>& block);

}  // namespace vexil
