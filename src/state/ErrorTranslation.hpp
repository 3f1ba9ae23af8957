// SPDX-License-Identifier: MIT
#pragma once

#include <concepts>
#include <exception>
#include <utility>

/// How the failures of a store folder reach a front end. Each folder throws
/// its own typed errors where a failure happens and names one mapping that
/// turns them into the `CommandError` the user sees; every call that leaves
/// the folder for a front end runs through `translateErrors` with that mapping.
namespace nimbrook::state {

/// A folder's mapping: a type whose `[[noreturn]] static void
/// rethrow(std::exception_ptr failure)` throws `failure` again as an
/// `CommandError` (an `CommandError` unchanged, anything unknown as the
/// folder's catch-all message).
template <typename Mapping>
concept ErrorMapping = requires(std::exception_ptr failure) {
  { Mapping::rethrow(failure) } -> std::same_as<void>;
};

/// Runs `body` and returns its value; whatever it throws reaches the caller as
/// the `CommandError` of `Mapping::rethrow`.
template <ErrorMapping Mapping, typename Body>
decltype(auto) translateErrors(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    Mapping::rethrow(std::current_exception());
  }
}

}  // namespace nimbrook::state
