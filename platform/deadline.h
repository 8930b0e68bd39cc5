#pragma once
// One deadline for a socket: an absolute time after which pending and later operations fail
// with Errc::kTimeout until the deadline is moved.
//
// The timer waits for the earliest deadline ever set and, when it fires, re-arms itself for the
// current one if that moved later. So moving a deadline forward (what every relay loop does
// before each read) only stores a time: no allocation, no timer call.
#include <memory>

#include "platform/asio.h"

namespace platform {

template <typename Socket>
class Deadline {
 public:
  Deadline() = default;
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  ~Deadline() { Detach(); }

  // Must run on the socket's executor.
  void Set(Socket& socket, Clock::time_point when) {
    if (!state_) {
      if (when == Clock::time_point{}) return;
      state_ = std::make_shared<State>(socket);
    }
    State& s = *state_;
    s.when = when;
    s.expired = false;
    if (when == Clock::time_point{}) return;  // a pending wait sees "none" and stops
    if (when <= Clock::now()) {
      Expire(s);
      return;
    }
    if (!s.armed || when < s.timer.expiry()) Arm(state_);
  }

  bool Expired() const { return state_ && state_->expired; }

  // The socket is going away: the timer must not touch it any more.
  void Detach() {
    if (!state_) return;
    state_->socket = nullptr;
    state_->timer.cancel();
    state_.reset();
  }

 private:
  struct State {
    explicit State(Socket& s) : timer(s.get_executor()), socket(&s) {}
    asio::steady_timer timer;
    Socket* socket;
    Clock::time_point when{};
    bool armed = false;
    bool expired = false;
  };

  static void Expire(State& s) {
    s.expired = true;
    std::error_code ignored;
    if (s.socket) s.socket->cancel(ignored);
  }

  static void Arm(const std::shared_ptr<State>& state) {
    state->armed = true;
    state->timer.expires_at(state->when);
    state->timer.async_wait([state](std::error_code ec) {
      if (ec == asio::error::operation_aborted) return;  // re-armed earlier, or detached
      state->armed = false;
      if (!state->socket || state->when == Clock::time_point{}) return;
      if (Clock::now() >= state->when) {
        Expire(*state);
      } else {
        Arm(state);
      }
    });
  }

  std::shared_ptr<State> state_;
};

}  // namespace platform
