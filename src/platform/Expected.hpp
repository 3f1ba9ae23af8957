// SPDX-License-Identifier: MIT
#pragma once

#include <utility>
#include <variant>

namespace nimbrook::platform {

/// A value or an error of a caller-visible kind, for the few platform calls
/// whose callers must tell failures apart (a missing file from an unreadable
/// one, a regex time-out from a bad match, a lock time-out from a refused
/// lock file). `Result<T>` is `Expected<T, Failure>`.
template <typename T, typename E>
class Expected {
 public:
  Expected(T value) : m_storage(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Expected(E error) : m_storage(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool hasValue() const { return m_storage.index() == 0; }
  explicit operator bool() const { return hasValue(); }

  T& value() & { return std::get<0>(m_storage); }
  const T& value() const& { return std::get<0>(m_storage); }
  T&& value() && { return std::get<0>(std::move(m_storage)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  /// Only when `hasValue()` is false.
  const E& error() const { return std::get<1>(m_storage); }

 private:
  std::variant<T, E> m_storage;
};

/// `Expected<void, E>`: success or an error.
template <typename E>
class Expected<void, E> {
 public:
  Expected() = default;
  Expected(E error) : m_failed(true), m_error(std::move(error)) {}  // NOLINT
  bool hasValue() const { return !m_failed; }
  explicit operator bool() const { return hasValue(); }
  const E& error() const { return m_error; }

 private:
  bool m_failed = false;
  E m_error{};
};

}  // namespace nimbrook::platform
