/*
 * Lets a std::error_code, which holds just a number and a category, carry a text made at run time.
 * Each new text is stored with its underlying error in a fixed ring, and the entry's number
 * becomes the code's value. Reading the text or comparing with a condition looks the entry up
 * again under the lock.
 */
#include "platform/error_context.h"

#include <array>
#include <climits>
#include <mutex>
#include <string>

#include "platform/fixed_text_category.h"
#include "platform/hostport.h"

namespace platform {
namespace {

class ContextCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "context"; }

  std::string message(int ev) const override {
    std::lock_guard lock(mutex_);
    const Entry& e = entries_[Slot(ev)];
    // Numbers 1 and 1025 share slot 1, so the stored id tells whether the entry still belongs to
    // this error.
    return e.id == ev ? e.text : "error (its text is no longer kept)";
  }

  std::error_condition default_error_condition(int ev) const noexcept override {
    std::error_code base;
    {
      std::lock_guard lock(mutex_);
      const Entry& e = entries_[Slot(ev)];
      if (e.id != ev) return {ev, *this};
      base = e.base;
    }
    // Outside the lock: the base may have a context of its own.
    return base.default_error_condition();
  }

  std::error_code Add(std::string text, std::error_code base) {
    std::lock_guard lock(mutex_);
    // Starts at 1 and wraps back to 1, because a code of value 0 would read as success.
    next_ = next_ == INT_MAX ? 1 : next_ + 1;
    Entry& e = entries_[Slot(next_)];
    e = Entry{next_, std::move(text), base};
    return {next_, *this};
  }

 private:
  struct Entry {
    int id = 0;
    std::string text;
    std::error_code base;
  };
  static constexpr std::size_t kKept = 1024;
  static std::size_t Slot(int ev) { return static_cast<unsigned>(ev) % kKept; }

  mutable std::mutex mutex_;
  std::array<Entry, kKept> entries_;
  int next_ = 0;
};

ContextCategory& Category() {
  static auto* category = new ContextCategory;  // errors may be read while the process ends
  return *category;
}

}  // namespace

std::error_code WithContext(std::error_code ec, std::string_view context) {
  if (!ec || &ec.category() == &Category()) return ec;
  if (auto* fixed = dynamic_cast<const FixedTextCategory*>(&ec.category())) {
    if (!fixed->TakesContext(ec.value())) return ec;
  }
  std::string text(context);
  text += ": ";
  text += ec.message();
  return Category().Add(std::move(text), ec);
}

std::error_code WithText(std::string text, std::error_code base) {
  return Category().Add(std::move(text), base);
}

bool Wraps(std::error_code ec, std::error_code original) {
  // A wrapped error has another value and category than its original, so the two are also matched
  // by condition. That works while the entry is kept; afterwards the wrapped code maps only to
  // itself.
  return ec == original || ec.default_error_condition() == original.default_error_condition();
}

std::error_code PacketFrom(std::error_code ec, const udp::endpoint& sender) {
  if (!dynamic_cast<const FixedTextCategory*>(&ec.category())) return ec;
  return WithContext(ec, "packet from " + EndpointText(sender));
}

}  // namespace platform
