// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "state/WorkspaceV2State.hpp"

#include <string>

namespace nimbrook::state {

/// A workspace's state document as read from disk: the decoded state and the
/// JSON tree exactly as stored (defaults not filled in, older rule forms and
/// unknown keys kept). Saving lays the caller's change over `raw`, so nothing
/// the reader filled in or did not understand is ever taken for a change.
struct WorkspaceStateDocument {
  WorkspaceV2State state;
  platform::JsonValue raw;
};

}  // namespace nimbrook::state

/// The state document's place in the data folder and its checked read.
/// Failures are `WorkspacePersistenceError`.
namespace nimbrook::state::WorkspacePersistence {

/// `base`/workspaces/<workspace key of `workspacePath`>/workspace.json.
std::string stateFilePath(const std::string& base, const std::string& workspacePath);

/// The lock file beside a state file: `stateFilePath` + ".cli-lock".
std::string lockFilePath(const std::string& stateFilePath);

/// Reads the state document of the registered workspace `workspacePath` in
/// the data folder `base`, in one read and without a lock, and checks it.
/// Throws `WorkspacePersistenceError`:
/// - kind notFound, "No saved view state found. Open this workspace in
///   Nimbrook to initialize it." when the file does not exist;
/// - kind conflict, "Cannot read Nimbrook storage at <path>: <reason>. …"
///   for any other read failure;
/// - kind conflict, "Could not decode workspace state at <path>: <reason>"
///   when the bytes are not a state document;
/// - kind conflict, "Workspace state schema (<n>) is incompatible with this
///   build. …" when its schema version is not 4 (checked first);
/// - kind conflict, "Workspace state at <path> belongs to a different
///   workspace path." when its "workspacePath" is not `workspacePath` exactly.
WorkspaceV2State readState(const std::string& base, const std::string& workspacePath);

/// `readState`, also returning the JSON tree as stored (for saving).
WorkspaceStateDocument readStateDocument(const std::string& base, const std::string& workspacePath);

}  // namespace nimbrook::state::WorkspacePersistence

namespace nimbrook::state::StoreAccess {

/// `WorkspacePersistence::readState` run under `StoreAccess::Errors`: failures come out as
/// `CommandError` (no state file: exit 4; every other failure: exit 6).
/// Command code reads a workspace's state only through this.
WorkspaceV2State readState(const std::string& base, const std::string& workspacePath);

/// `WorkspacePersistence::readStateDocument` run under `StoreAccess::Errors`.
WorkspaceStateDocument readStateDocument(const std::string& base, const std::string& workspacePath);

}  // namespace nimbrook::state::StoreAccess
