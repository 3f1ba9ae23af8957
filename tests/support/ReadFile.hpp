// SPDX-License-Identifier: MIT
#pragma once

#include "platform/FileReads.hpp"

#include <limits>
#include <string>

namespace nimbrook::testing {

/// The whole regular file at `path`: what a test wrote or the code under test
/// left, small by construction, so read without a bound.
inline platform::FileResult<std::string> readFile(const std::string& path) {
  return platform::readRegularFile(path, std::numeric_limits<std::size_t>::max());
}

}  // namespace nimbrook::testing
