// SPDX-License-Identifier: MIT
#pragma once

#include "projects/ProjectGroupFileLock.hpp"
#include "projects/ProjectGroupMutation.hpp"
#include "projects/ProjectPersistenceLoad.hpp"
#include "projects/WorkspaceProjectCollection.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nimbrook::projects {

/// The store of one workspace's virtual projects: "projects.json" with its
/// revisions, backup and lock files, shared with the companion application.
/// Reads take no lock; every write is one optimistic transaction under the
/// writer lock. Failures are exceptions: `ProjectPersistenceError`,
/// `ProjectGroupError`, `ProjectGroupTransactionError`, or
/// `ProjectStorageError` for the file system's own failures.
class ProjectGroupRepository {
 public:
  /// Fault-injection points of a write; nothing in the command line sets one.
  enum class FailurePoint { beforeBackup, beforeReplace };

  /// The store of the workspace `root` under `baseDirectory` (the user's
  /// "Library/Application Support" folder when absent). `root` is
  /// standardized and its symbolic links resolved.
  explicit ProjectGroupRepository(const std::string& root,
                                  const std::optional<std::string>& baseDirectory = std::nullopt);

  /// "<base>/Tavik/workspaces/<key>/projects.json", the key being the
  /// lower-case hex SHA-256 of the resolved root path.
  static std::string storageURL(const std::string& root, const std::string& applicationSupportRoot);

  /// Path of the store file.
  std::string url;
  /// The workspace root, standardized, symbolic links resolved.
  std::string root;
  std::optional<FailurePoint> failurePoint;

  /// The companion files: `url` + ".revisions", ".backup", ".lock".
  std::string revisionsURL() const { return url + ".revisions"; }
  std::string backupURL() const { return url + ".backup"; }
  std::string lockURL() const { return url + ".lock"; }
  /// The folder holding the store file.
  std::string folder() const;

  /// The committed collection with the bytes it was read from. A missing
  /// store gives an empty collection (revision 0) and no token, and creates
  /// nothing. Throws `ProjectPersistenceError` unsupported (schema newer than
  /// 1) or unavailable (undecodable or invalid), or `ProjectStorageError`
  /// when the file cannot be read.
  ProjectPersistenceLoad committed() const;

  /// Applies `mutation` to the committed collection under the writer lock and
  /// commits it when it changed. `expectedRevision` must equal the committed
  /// organization revision; only `create` may leave it absent. Returns the
  /// collection as committed after the call (unchanged, with nothing written,
  /// when the mutation changed nothing).
  WorkspaceProjectCollection transaction(const ProjectGroupMutation& mutation,
                                         std::optional<uint64_t> expectedRevision) const;

  /// Runs `body` while this process holds the store's lock file (waiting up
  /// to 2 seconds for it), releasing it afterwards whether `body` returns or
  /// throws. Creates the store's folder first.
  template <typename Body>
  auto withWriterLock(Body&& body) const -> decltype(body());

  // Steps of a write, public for tests. The three `...Locked`/`...Unlocked`
  // steps must run while the caller holds the writer lock.

  /// The validated collection of the store bytes `bytes`.
  WorkspaceProjectCollection decoded(std::string_view bytes) const;
  /// Commits `collection`, replacing a store file that must still hold
  /// exactly `expected` (or be absent when `expected` is). Returns the bytes
  /// written.
  std::string writeLocked(const WorkspaceProjectCollection& collection, const std::optional<std::string>& expected,
                          bool preserveOriginal) const;
  /// Raises the revisions file to the revisions of `collection`.
  void recordPublishedUnlocked(const WorkspaceProjectCollection& collection) const;
  /// Keeps `bytes` as "projects.<UUID>.<suffix>.json" beside the store.
  void preserveUnlocked(std::string_view bytes, std::string_view suffix) const;

 private:
  ProjectGroupFileLock acquireWriterLock() const;
};

/// A file-system failure of the store (folder creation, reads, writes), with
/// the system's message.
class ProjectStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Inline implementations

template <typename Body>
auto ProjectGroupRepository::withWriterLock(Body&& body) const -> decltype(body()) {
  ProjectGroupFileLock lock = acquireWriterLock();
  // The lock is released by its destructor on every way out of `body`.
  return body();
}

}  // namespace nimbrook::projects
