// SPDX-License-Identifier: MIT
#include "state/Invocation.hpp"

#include "state/CommandError.hpp"

namespace nimbrook::state {

const ManagedWorkspace& Invocation::requireWorkspace() const {
  if (!resolvedWorkspace) {
    throw CommandError(ExitCode::noWorkspace,
                       "The current directory is not inside a registered Nimbrook workspace. Run `nimbrook "
                       "workspaces` to list them, or pass --workspace <path>.");
  }
  return *resolvedWorkspace;
}

}  // namespace nimbrook::state
