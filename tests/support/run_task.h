#pragma once
// Drives one coroutine to its end on a private io_context and returns its result. An exception
// from the coroutine is rethrown; a coroutine left waiting when the context runs dry throws.
#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "platform/asio.h"

namespace testsupport {

template <typename T>
T RunTask(asio::io_context& io, asio::awaitable<T> task) {
  std::exception_ptr error;
  bool done = false;
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e) {
      error = e;
      done = true;
    });
    io.restart();
    io.run();
    if (error) std::rethrow_exception(error);
    if (!done) throw std::runtime_error("RunTask: the task never finished");
  } else {
    std::optional<T> result;
    asio::co_spawn(io, std::move(task), [&](std::exception_ptr e, T value) {
      error = e;
      if (!e) result.emplace(std::move(value));
      done = true;
    });
    io.restart();
    io.run();
    if (error) std::rethrow_exception(error);
    if (!done) throw std::runtime_error("RunTask: the task never finished");
    return std::move(*result);
  }
}

template <typename T>
T RunTask(asio::awaitable<T> task) {
  asio::io_context io;
  return RunTask(io, std::move(task));
}

}  // namespace testsupport
