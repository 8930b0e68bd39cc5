#pragma once
// The server link ("vexil://" and the percent-encoded kind, address and password) and its QR
// code, drawn on a terminal with background colours.
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

namespace vexil {

// RFC 3986 path-segment encoding: letters, digits and - _ . ~ $ & + : = @ stay; every other
// byte becomes %XX (upper-case hexadecimal).
std::string PathEscape(std::string_view text);

// "vexil://" and the encoding of "<kind> <server> <password>", kind "stream" or "default".
std::string ServerLink(bool stream, std::string_view server, std::string_view password);

// Draws `text` as a QR code (byte mode, level H, mask 0, the smallest version that holds it):
// one line per column of the symbol, each module two spaces on a black (dark) or white (light)
// background, inside a light border one module wide. A text too long for version 40 draws
// nothing and gives Errc::kLinkTooLong.
std::error_code RenderQR(std::string_view text, std::ostream& out);

// Prints the link of a server as a QR code on standard output.
std::error_code QR(bool stream, const std::string& server, const std::string& password);

}  // namespace vexil
