// SPDX-License-Identifier: MIT
#include "state/WorkspacePersistence.hpp"

#include "platform/Files.hpp"
#include "platform/JsonDecode.hpp"
#include "state/WorkspacePersistenceError.hpp"

namespace nimbrook::state::WorkspacePersistence {

namespace pf = nimbrook::platform;

std::vector<std::string> candidateBases(const std::string& homeDirectory) {
  const std::string container = pf::joinPath(pf::joinPath(homeDirectory, "Library/Containers"), kBundleIdentifier);
  return {
      pf::joinPath(container, "Data/Library/Application Support/Tavik"),
      pf::joinPath(homeDirectory, "Library/Application Support/Tavik"),
  };
}

std::string registryPath(const std::string& base) {
  return pf::joinPath(pf::joinPath(base, "multi-workspace"), "workspaces.json");
}

ManagedWorkspaceCollection readCollection(const std::string& base) {
  const std::string path = registryPath(base);
  pf::FileResult<std::string> bytes = pf::readRegularFile(path, kMaxDocumentBytes);
  if (!bytes) {
    const pf::FileError& error = bytes.error();
    if (error.isNotFound()) {
      throw WorkspacePersistenceError(WorkspacePersistenceError::Kind::missing,
                                      "No Nimbrook store found at " + path +
                                          ". Open Nimbrook and register the workspace first.");
    }
    throw WorkspacePersistenceError(WorkspacePersistenceError::Kind::conflict,
                                    "Cannot read Nimbrook storage at " + path + ": " + error.reason() +
                                        ". Check Privacy & Security access for the terminal or host app. "
                                        "No alternate registry was used.");
  }
  const std::string decodeFailure = "Could not decode the Nimbrook workspace registry at " + path + ": ";
  pf::Result<pf::JsonValue> document = pf::parseJson(*bytes);
  if (!document) {
    throw WorkspacePersistenceError(WorkspacePersistenceError::Kind::conflict,
                                    decodeFailure + document.error().message);
  }
  try {
    return ManagedWorkspaceCollection::fromJson(*document);
  } catch (const pf::JsonDecodeError& error) {
    throw WorkspacePersistenceError(WorkspacePersistenceError::Kind::conflict, decodeFailure + error.what());
  }
}

}  // namespace nimbrook::state::WorkspacePersistence
