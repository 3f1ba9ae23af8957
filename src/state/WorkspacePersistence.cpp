// SPDX-License-Identifier: MIT
#include "state/WorkspacePersistence.hpp"

#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/Paths.hpp"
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
    throwUnreadable(path, error.reason());
  }
  constexpr std::string_view kDocument = "the Nimbrook workspace registry";
  pf::Result<pf::JsonValue> document = pf::parseJson(*bytes);
  if (!document) {
    throwUndecodable(kDocument, path, document.error().message);
  }
  try {
    return ManagedWorkspaceCollection::fromJson(*document);
  } catch (const pf::JsonDecodeError& error) {
    throwUndecodable(kDocument, path, error.what());
  }
}

void throwConflict(std::string_view message) {
  throw WorkspacePersistenceError(WorkspacePersistenceError::Kind::conflict, std::string(message));
}

void throwUnreadable(const std::string& path, std::string_view reason) {
  throwConflict("Cannot read Nimbrook storage at " + path + ": " + std::string(reason) +
                ". Check Privacy & Security access for the terminal or host app. No alternate registry was used.");
}

void throwUndecodable(std::string_view document, const std::string& path, std::string_view detail) {
  throwConflict("Could not decode " + std::string(document) + " at " + path + ": " + std::string(detail));
}

}  // namespace nimbrook::state::WorkspacePersistence
