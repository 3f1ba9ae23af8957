// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace nimbrook::state {

/// The key by which grouped layouts group results; stored as a bare JSON
/// string, neither validated nor normalised (surrounding spaces survive).
struct GroupKey {
  std::string rawValue;

  /// Equal texts (canonical equivalence).
  friend bool operator==(const GroupKey& a, const GroupKey& b);
};

}  // namespace nimbrook::state
