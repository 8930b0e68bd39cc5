/*
 * Turns one finished record into a single line of space-separated key=value fields, with text
 * values passed through a check that quotes them when a character could blur the field boundaries.
 */
#include "platform/trace_line.h"

#include <cstdio>

#include "platform/quoted_text.h"
#include "platform/service_metrics.h"

namespace platform {
namespace {

bool Plain(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == ':' || c == '-' || c == '_' || c == '[' || c == ']' || c == '/';
}

}  // namespace

std::string TraceValue(std::string_view text) {
  if (text.empty()) return "\"\"";
  for (char c : text) {
    // One character outside the plain set quotes the whole text: "a=b" is quoted because of its
    // equals sign.
    if (!Plain(c)) return QuotedText(text);
  }
  return std::string(text);
}

std::string TraceLine(const TraceRecord& r) {
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.3fs",
                std::chrono::duration<double>(r.duration).count());
  std::string line(r.kind);
  if (r.service) {
    line += " mode=" + TraceValue(r.service->mode);
    line += " listen=" + TraceValue(r.service->listen);
  }
  line += " from=" + TraceValue(r.from);
  // An empty destination shows as a bare dash, while an empty `from` or `end` shows as a pair of
  // quotes.
  line += " to=" + (r.to.empty() ? std::string("-") : TraceValue(r.to));
  line += " up=" + std::to_string(r.up);
  line += " down=" + std::to_string(r.down);
  line += " duration=";
  line += duration;
  line += " end=" + TraceValue(r.end);
  return line;
}

}  // namespace platform
