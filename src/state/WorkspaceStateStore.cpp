// SPDX-License-Identifier: MIT
#include "state/WorkspaceStateStore.hpp"

#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/Paths.hpp"
#include "state/StoreAccess.hpp"
#include "state/WorkspaceKey.hpp"
#include "state/WorkspacePersistence.hpp"
#include "state/WorkspacePersistenceError.hpp"

#include <exception>

namespace nimbrook::state::WorkspacePersistence {

namespace pf = nimbrook::platform;

// Each level is added with pf::joinPath, so every workspace gets its own folder under
// "workspaces", named by workspaceKey, and its document is always "workspace.json" inside it.
std::string stateFilePath(const std::string& base, const std::string& workspacePath) {
  return pf::joinPath(pf::joinPath(pf::joinPath(base, "workspaces"), workspaceKey(workspacePath)), "workspace.json");
}

// The suffix is appended to the full path, so the lock sits in the same folder as the state file,
// for example ".../workspace.json.cli-lock".
std::string lockFilePath(const std::string& stateFilePath) {
  return stateFilePath + ".cli-lock";
}

WorkspaceStateDocument readStateDocument(const std::string& base, const std::string& workspacePath) {
  const std::string path = stateFilePath(base, workspacePath);
  // The read is capped at kMaxDocumentBytes, and a failure comes back inside the result rather
  // than as an exception.
  pf::FileResult<std::string> bytes = pf::readRegularFile(path, kMaxDocumentBytes);
  if (!bytes) {
    const pf::FileError& error = bytes.error();
    // ENOTDIR: a file where a folder on the way should be means no state file either.
    if (error.isNotFound() || error.code == ENOTDIR) {
      throw WorkspacePersistenceError(WorkspacePersistenceError::Kind::notFound,
                                      "No saved view state found. Open this workspace in Nimbrook to initialize it.");
    }
    // Only a missing file or path component counts as "not found"; every other failure, such as a
    // permission error or an oversized file, is reported as unreadable with the platform's reason.
    throwUnreadable(path, error.reason());
  }
  constexpr std::string_view kDocument = "workspace state";
  pf::Result<pf::JsonValue> raw = pf::parseJson(*bytes);
  if (!raw) {
    throwUndecodable(kDocument, path, raw.error().message);
  }
  WorkspaceStateDocument document;
  try {
    // Any std::exception from decoding is rewrapped, so every decode failure names the document
    // and its path.
    document.state = WorkspaceV2State::decode(*raw);
  } catch (const std::exception& error) {
    throwUndecodable(kDocument, path, error.what());
  }
  // The version is checked before the path, so a document that differs in both reports its schema
  // number.
  if (document.state.schemaVersion != WorkspaceV2State::kCurrentSchemaVersion) {
    throwConflict("Workspace state schema (" + std::to_string(document.state.schemaVersion) +
                  ") is incompatible with this build. Use matching app and CLI builds; open the workspace in "
                  "Nimbrook to migrate older state.");
  }
  // Plain string equality with no normalisation, so "/w" and "/w/" count as different workspaces.
  if (document.state.workspacePath != workspacePath) {
    throwConflict("Workspace state at " + path + " belongs to a different workspace path.");
  }
  // The tree is moved out only after every check has passed.
  document.raw = std::move(*raw);
  return document;
}

WorkspaceV2State readState(const std::string& base, const std::string& workspacePath) {
  // Drops the stored tree, so callers that will save must use readStateDocument instead.
  return readStateDocument(base, workspacePath).state;
}

}  // namespace nimbrook::state::WorkspacePersistence

namespace nimbrook::state::StoreAccess {

WorkspaceV2State readState(const std::string& base, const std::string& workspacePath) {
  // The lambda delays the read until translateErrors can wrap it; readStateDocument below is
  // wrapped the same way.
  return translateErrors<Errors>([&] { return WorkspacePersistence::readState(base, workspacePath); });
}

WorkspaceStateDocument readStateDocument(const std::string& base, const std::string& workspacePath) {
  return translateErrors<Errors>([&] { return WorkspacePersistence::readStateDocument(base, workspacePath); });
}

}  // namespace nimbrook::state::StoreAccess
