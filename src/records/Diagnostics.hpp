// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace nimbrook::records {

/// What an operation has to say beside its answer. Operations never print:
/// they add here as they go, and the front end shows it (the command line on
/// standard error, each line after "nimbrook: "), whether the operation then
/// answered or failed.
struct Diagnostics {
  /// Advice about an answer, such as why a query matched nothing.
  std::vector<std::string> hints;

  friend bool operator==(const Diagnostics&, const Diagnostics&) = default;
};

}  // namespace nimbrook::records
