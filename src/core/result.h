/*
 * Carries either a value or a failure message out of a function. Result<T> keeps one of the two in
 * a variant, while Result<void> has no value and counts the absence of a failure as success.
 * Callers test ok() before reading either side, since reading the wrong one breaks an assertion.
 * QV_TRY and QV_CHECK make that test, evaluate their expression once and move the failure into the
 * enclosing function's return.
 */
#pragma once
// Failures are values: a command either yields its value or one message string,
// which the front end shows unchanged.

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace quorvel {

struct Failure {
  std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}
  // Lets a function return something T can be built from, such as a string literal for
  // Result<std::string>; that would otherwise take two user-defined conversions, which C++ does
  // not chain. The exclusions leave T, Failure and Result itself to the other constructors.
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, T> &&
             !std::is_same_v<std::decay_t<U>, Failure> && !std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // With assertions compiled out, std::get still throws std::bad_variant_access on a failed
  // result.
  T& value() & { assert(ok()); return std::get<0>(state_); }
  const T& value() const& { assert(ok()); return std::get<0>(state_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Failure& failure() const& { assert(!ok()); return std::get<1>(state_); }
  Failure failure() && { assert(!ok()); return std::get<1>(std::move(state_)); }
  const std::string& error() const { return failure().message; }

 private:
  std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)) {}

  bool ok() const { return !failure_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Unlike the variant above, an empty optional is not checked on access: without the assertion,
  // calling this on a success is undefined.
  const Failure& failure() const& { assert(!ok()); return *failure_; }
  Failure failure() && { assert(!ok()); return std::move(*failure_); }
  const std::string& error() const { return failure().message; }

 private:
  std::optional<Failure> failure_;
};

using Status = Result<void>;

// Prefixes a failure's message: "キャッシュをコピーできません: " + os text.
template <class T>
Result<T> with_prefix(Result<T> r, std::string_view prefix) {
  // A success passes through untouched, the prefix unused.
  if (r.ok()) return r;
  return fail(std::string(prefix) + r.error());
}

}  // namespace quorvel

// QV_TRY(expr): the value of a Result, or return its failure from the enclosing
// function (which must itself return a Result or a Failure-constructible type).
#define QV_TRY(...)                                              \
  ({                                                             \
    auto qv_try_result_ = (__VA_ARGS__);                         \
    if (!qv_try_result_.ok()) return std::move(qv_try_result_).failure(); \
    std::move(qv_try_result_).value();                           \
  })

// QV_CHECK(expr): for Result<void>.
#define QV_CHECK(...)                                            \
  do {                                                           \
    auto qv_check_result_ = (__VA_ARGS__);                       \
    if (!qv_check_result_.ok()) return std::move(qv_check_result_).failure(); \
  } while (0)
