#pragma once
// The one error convention: a command or step either yields its value or one
// human-readable error text ("Failed to spawn ffmpeg: No such file or directory").
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace support {

struct Error {
  std::string message;
};

inline Error error(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Error> &&
             !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : error_(std::move(e)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_.message; }
  Error take_error() && { return std::move(error_); }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace support

// Propagates the error of a Result-returning expression: TRY_VOID(step()) or
// auto v = TRY(step());  (GNU statement expression, supported by GCC and Clang)
#define MONTAVO_TRY(expr)                                               \
  ({                                                                    \
    auto _montavo_r = (expr);                                           \
    if (!_montavo_r.ok()) return std::move(_montavo_r).take_error();    \
    std::move(_montavo_r).value();                                      \
  })
#define MONTAVO_TRY_VOID(expr)                                          \
  do {                                                                  \
    auto _montavo_r = (expr);                                           \
    if (!_montavo_r.ok()) return std::move(_montavo_r).take_error();    \
  } while (0)
