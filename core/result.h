// core/result.h: expected failures as values. A Result holds either a value
// or an Error whose message is the sentence the user sees. Exceptions are
// reserved for bugs (see core/actions.cpp, which catches and logs them).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

struct Error {
  std::string message;
  std::string field = {};  // the form field it concerns, by name; empty: the form as a whole
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  explicit operator bool() const { return state_.index() == 0; }
  T& operator*() { return std::get<0>(state_); }
  const T& operator*() const { return std::get<0>(state_); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }
  const Error& error() const { return std::get<1>(state_); }

 private:
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}

  explicit operator bool() const { return !error_; }
  const Error& error() const { return *error_; }

 private:
  std::optional<Error> error_;
};
