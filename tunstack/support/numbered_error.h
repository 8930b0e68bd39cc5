#pragma once
// Error categories whose texts carry numbers ("payload too small for TCP: 19 bytes"). An error
// code holds only an int, so the kind and up to two small numbers are packed into it: the kind
// in the low 5 bits, the first number in the next 18 bits, the second in the top 8 bits. A
// number too large for its field is shown as the largest value that fits.
//
// Comparing a code with its kind works through error conditions: the category maps every code
// to the condition of its kind, so `ec == packet::Errc::kTCPTooSmall` holds whatever the numbers.
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

namespace tunstack::support {

class NumberedTextCategory final : public std::error_category {
 public:
  static constexpr int kKindBits = 5;
  static constexpr std::uint32_t kFirstMax = (1u << 18) - 1;
  static constexpr std::uint32_t kSecondMax = (1u << 8) - 1;

  // texts[k - 1] is the text of kind k. In a text, "%d" and "%v" stand for a decimal number and
  // "%02x" for a number in two or more hexadecimal digits; the first placeholder takes the first
  // number, the second the second.
  NumberedTextCategory(const char* name, std::span<const char* const> texts)
      : name_(name), texts_(texts) {}

  const char* name() const noexcept override { return name_; }
  std::string message(int ev) const override;
  std::error_condition default_error_condition(int ev) const noexcept override;

  std::error_code Make(int kind, std::uint32_t first = 0, std::uint32_t second = 0) const;
  static int Kind(int ev) { return ev & ((1 << kKindBits) - 1); }

 private:
  const char* name_;
  std::span<const char* const> texts_;
};

// Fills the placeholders of `text` with the numbers (exposed for tests).
std::string FormatNumbered(std::string_view text, std::uint32_t first, std::uint32_t second);

}  // namespace tunstack::support

// Declares `Enum` of namespace `ns` as the condition enum of a numbered category returned by
// `ns::Enum##Category()`, and `ns::Error(kind, first, second)` to make codes of it.
#define VEXIL_NUMBERED_ERROR_ENUM(ns, Enum)                                                  \
  namespace ns {                                                                            \
  inline std::error_condition make_error_condition(Enum e) {                               \
    return {static_cast<int>(e), Enum##Category()};                                        \
  }                                                                                         \
  inline std::error_code Error(Enum e, std::uint32_t first = 0, std::uint32_t second = 0) { \
    return Enum##Category().Make(static_cast<int>(e), first, second);                      \
  }                                                                                         \
  }                                                                                         \
  template <>                                                                               \
  struct std::is_error_condition_enum<ns::Enum> : std::true_type {};
