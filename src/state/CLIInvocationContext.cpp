// SPDX-License-Identifier: MIT
#include "state/CLIInvocationContext.hpp"

#include "state/AgentCLIError.hpp"

namespace nimbrook::state {

// Throws exit status 3 with guidance when no workspace was resolved; otherwise returns a reference
// into this context.
const ManagedWorkspace& CLIInvocationContext::requireWorkspace() const {
  if (!resolvedWorkspace) {
    throw AgentCLIError(AgentCLIExitCode::noWorkspace,
                        "The current directory is not inside a registered Nimbrook workspace. Run `nimbrook "
                        "workspaces` to list them, or pass --workspace <path>.");
  }
  return *resolvedWorkspace;
}

}  // namespace nimbrook::state
