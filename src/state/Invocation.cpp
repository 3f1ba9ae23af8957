// SPDX-License-Identifier: MIT
#include "state/Invocation.hpp"

#include "platform/Walk.hpp"
#include "state/CommandError.hpp"
#include "state/WorkspaceAccess.hpp"

namespace nimbrook::state {

// This only checks that resolution chose an entry; the reference points into this Invocation and
// lives as long as it does.
const ManagedWorkspace& Invocation::requireRegisteredWorkspace() const {
  if (!resolvedWorkspace) {
    throw CommandError(ExitCode::noWorkspace,
                       "The current directory is not inside a registered Nimbrook workspace. Run `nimbrook "
                       "workspaces` to list them, or pass --workspace <path>.");
  }
  return *resolvedWorkspace;
}

const ManagedWorkspace& Invocation::requireWorkspace() const {
  const ManagedWorkspace& workspace = requireRegisteredWorkspace();
  // Registration is checked first, so an unregistered directory reports noWorkspace, never an
  // unavailable folder.
  if (!platform::checkFolderOpens(WorkspaceAccess::rootPath(workspace))) {
    throw WorkspaceUnavailableError();
  }
  return workspace;
}

}  // namespace nimbrook::state
