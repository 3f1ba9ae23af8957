// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Expected.hpp"

#include <string>

namespace nimbrook::platform {

/// The failure side of a `Result`: a complete, human-readable message.
struct Failure {
  std::string message;
};

/// A value or a failure, shaped like C++23 `std::expected<T, Failure>` so that
/// the switch is mechanical later. Used for local, expected failures (one bad
/// file among thousands); conditions that end a command are exceptions.
/// `Result<void>` is success or a failure.
template <typename T>
using Result = Expected<T, Failure>;

}  // namespace nimbrook::platform
