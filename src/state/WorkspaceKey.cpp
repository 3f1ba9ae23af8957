// SPDX-License-Identifier: MIT
#include "state/WorkspaceKey.hpp"

#include "platform/Digest.hpp"

namespace nimbrook::state {

std::string workspaceKey(std::string_view workspacePath) {
  return platform::sha256Hex(workspacePath);
}

}  // namespace nimbrook::state
