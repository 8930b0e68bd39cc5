/*
 * Turns a server's kind, address and password into a link and draws it as a QR code in terminal
 * colours. QR passes the result of ServerLink, escaped by PathEscape, to RenderQR, which encodes
 * it and builds the whole picture in memory before writing it.
 */
#include "vexil/qr.h"

#include <qrcodegen/qrcodegen.hpp>

#include <iostream>
#include <optional>
#include <vector>

#include "vexil/errors.h"

namespace vexil {
namespace {

// ANSI background colours, 40 for black and 47 for white, each reset after its two spaces so that
// no colour runs past the module.
constexpr std::string_view kDark = "\x1b[40m  \x1b[0m";
constexpr std::string_view kLight = "\x1b[47m  \x1b[0m";

bool Unreserved(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string PathEscape(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up give a valid index: 0xE9 >> 4 is 14 and 0xE9 & 0x0F is 9,
  // giving %E9.
  for (unsigned char c : text) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string ServerLink(bool stream, std::string_view server, std::string_view password) {
  std::string body = stream ? "stream" : "default";
  body += ' ';
  body += server;
  body += ' ';
  body += password;
  return "vexil://" + PathEscape(body);
}

std::error_code RenderQR(std::string_view text, std::ostream& out) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  std::vector<qrcodegen::QrSegment> segments{qrcodegen::QrSegment::makeBytes(bytes)};
  std::optional<qrcodegen::QrCode> symbol;
  try {
    symbol.emplace(qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::HIGH,
                                                     qrcodegen::QrCode::MIN_VERSION,
                                                     qrcodegen::QrCode::MAX_VERSION, 0, false));
  } catch (const qrcodegen::data_too_long&) {
    return Errc::kLinkTooLong;
  }
  const int size = symbol->getSize();
  std::string picture;
  // The extra two modules are the side borders: a 21-module symbol gives 23 lines of 23 modules,
  // 46 characters wide.
  auto light_line = [&] {
    for (int i = 0; i < size + 2; ++i) picture += kLight;
    picture += '\n';
  };
  light_line();
  // Line x + 1 is column x of the symbol, top to bottom: the printed picture is the symbol
  // mirrored about its main diagonal, which scanners read as well.
  for (int x = 0; x < size; ++x) {
    picture += kLight;
    for (int y = 0; y < size; ++y) picture += symbol->getModule(x, y) ? kDark : kLight;
    picture += kLight;
    picture += '\n';
  }
  light_line();
  out << picture << std::flush;
  return {};
}

std::error_code QR(bool stream, const std::string& server, const std::string& password) {
  return RenderQR(ServerLink(stream, server, password), std::cout);
}

}  // namespace vexil
