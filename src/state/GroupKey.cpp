// SPDX-License-Identifier: MIT
#include "state/GroupKey.hpp"

#include "platform/Unicode.hpp"

namespace nimbrook::state {

// Keys compare by canonical equivalence, so precomposed and decomposed spellings of one text are
// equal.
bool operator==(const GroupKey& a, const GroupKey& b) {
  return platform::canonicallyEqual(a.rawValue, b.rawValue);
}

}  // namespace nimbrook::state
