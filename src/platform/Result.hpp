// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace nimbrook::platform {

/// The failure side of a `Result`: a complete, human-readable message.
struct Failure {
  std::string message;
};

/// A value or a failure, shaped like C++23 `std::expected<T, Failure>` so that
/// the switch is mechanical later. Used for local, expected failures (one bad
/// file among thousands); conditions that end a command are exceptions.
template <typename T>
class Result {
 public:
  Result(T value) : m_storage(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Failure failure) : m_storage(std::in_place_index<1>, std::move(failure)) {}  // NOLINT

  bool hasValue() const { return m_storage.index() == 0; }
  explicit operator bool() const { return hasValue(); }

  T& value() & { return std::get<0>(m_storage); }
  const T& value() const& { return std::get<0>(m_storage); }
  T&& value() && { return std::get<0>(std::move(m_storage)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Failure& error() const { return std::get<1>(m_storage); }

 private:
  std::variant<T, Failure> m_storage;
};

/// `Result<void>`: success or a failure.
template <>
class Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : m_failed(true), m_failure(std::move(failure)) {}  // NOLINT
  bool hasValue() const { return !m_failed; }
  explicit operator bool() const { return hasValue(); }
  const Failure& error() const { return m_failure; }

 private:
  bool m_failed = false;
  Failure m_failure;
};

}  // namespace nimbrook::platform
