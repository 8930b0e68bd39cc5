#pragma once
// An error category whose messages are a fixed table of texts. The project's fixed errors
// ("Expired request", "Invalid Version", ...) are enumerators of such categories: created
// once, compared by identity, and message() is the exact text.
//
// Some of them stand for what the system would report in its own words (a time-out, a failed
// authentication): those may have where it happened put in front of their text when logged.
// The others keep their exact text everywhere.
#include <cstdint>
#include <span>
#include <string>
#include <system_error>

namespace platform {

class FixedTextCategory final : public std::error_category {
 public:
  // texts[i] is the message of enumerator value i + 1 (0 means no error). Bit i of
  // `takesContext` is set when value i + 1 may have a context put in front of its text.
  FixedTextCategory(const char* name, std::span<const char* const> texts,
                    std::uint64_t takesContext = 0)
      : name_(name), texts_(texts), takes_context_(takesContext) {}
  const char* name() const noexcept override { return name_; }
  std::string message(int ev) const override {
    if (ev >= 1 && static_cast<std::size_t>(ev) <= texts_.size()) return texts_[ev - 1];
    return "unknown error";
  }
  bool TakesContext(int ev) const {
    return ev >= 1 && ev <= 64 && ((takes_context_ >> (ev - 1)) & 1) != 0;
  }

 private:
  const char* name_;
  std::span<const char* const> texts_;
  std::uint64_t takes_context_;
};

}  // namespace platform

// Declares an error enum of a namespace as a std::error_code enum backed by a FixedTextCategory.
// Use at global scope: VEXIL_ERROR_ENUM(vexil, Errc) after declaring `namespace vexil { enum class
// Errc; const std::error_category& ErrcCategory(); }`.
#define VEXIL_ERROR_ENUM(ns, Enum)                                          \
  namespace ns {                                                            \
  inline std::error_code make_error_code(Enum e) {                          \
    return {static_cast<int>(e), Enum##Category()};                        \
  }                                                                         \
  }                                                                         \
  template <>                                                               \
  struct std::is_error_code_enum<ns::Enum> : std::true_type {};
