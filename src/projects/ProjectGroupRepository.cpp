// SPDX-License-Identifier: MIT
#include "projects/ProjectGroupRepository.hpp"

#include "platform/Digest.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/FileWrites.hpp"
#include "platform/Json.hpp"
#include "platform/JsonDecode.hpp"
#include "platform/Paths.hpp"
#include "projects/ProjectGroupError.hpp"
#include "projects/ProjectGroupTransactionError.hpp"
#include "projects/ProjectJsonCoding.hpp"
#include "projects/ProjectPersistenceError.hpp"
#include "state/WorkspacePersistence.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <limits>

namespace nimbrook::projects {

namespace {

// Time allowed for another writer to release the store's lock before lockTimeout.
constexpr double kWriterLockTimeoutSeconds = 2.0;
// A revision at this value cannot grow, so reaching it raises revisionOverflow instead of wrapping
// to 0.
constexpr uint64_t kMaxRevision = std::numeric_limits<uint64_t>::max();

// Pretty, sorted keys, "/" escaped: the companion application's own layout.
constexpr platform::JsonWriteOptions kStoreJson{true, true, true};

// File failures surface as ProjectStorageError carrying the platform's message.
[[noreturn]] void throwStorage(const platform::FileError& error) {
  throw ProjectStorageError(error.message);
}

[[noreturn]] void throwPersistence(ProjectPersistenceError::Kind kind) {
  throw ProjectPersistenceError(kind);
}

// The store file's bytes, or nothing when there is no file.
std::optional<std::string> readIfPresent(const std::string& path) {
  // Reads at most kMaxDocumentBytes. A missing file means an empty store and returns nothing; any
  // other read failure throws.
  auto bytes = platform::readRegularFile(path, state::WorkspacePersistence::kMaxDocumentBytes);
  if (!bytes) {
    if (bytes.error().isNotFound()) {
      return std::nullopt;
    }
    throwStorage(bytes.error());
  }
  return std::move(bytes).value();
}

std::optional<ProjectRevisionWatermark> readWatermark(const std::string& path) {
  // Any read failure, including a missing file, counts as no watermark, and callers then fall back
  // to a default one.
  auto bytes = platform::readRegularFile(path, state::WorkspacePersistence::kMaxDocumentBytes);
  if (!bytes) {
    return std::nullopt;
  }
  return ProjectRevisionWatermark::decode(*bytes);
}

void createFolder(const std::string& path) {
  if (auto created = platform::createDirectories(path); !created) {
    throwStorage(created.error());
  }
}

void writeAtomically(const std::string& path, std::string_view bytes) {
  if (auto written = platform::writeFileAtomically(path, bytes); !written) {
    throwStorage(written.error());
  }
}

// The identity of a project's member list: what a membership revision numbers.
std::vector<std::string> membershipKeys(const ProjectGroup& project) {
  // Each member contributes "id|path|availability", and the list keeps member order. Reordering or
  // changing availability therefore changes the keys, while a change to fileIdentity alone does
  // not.
  std::vector<std::string> keys;
  keys.reserve(project.members.size());
  for (const auto& member : project.members) {
    keys.push_back(member.id + "|" + member.relativePath + "|" + std::string(rawValue(member.availability)));
  }
  return keys;
}

std::string encodeCollection(const WorkspaceProjectCollection& collection) {
  auto text = platform::writeJson(collection.toJson(), kStoreJson);
  if (!text) {
    throw ProjectStorageError(text.error().message);
  }
  return std::move(text).value();
}

}  // namespace

// Symbolic links in the root are resolved first. Without a base directory, the store lives under
// the home folder's Library/Application Support.
ProjectGroupRepository::ProjectGroupRepository(const std::string& workspaceRoot,
                                               const std::optional<std::string>& baseDirectory)
    : root(platform::resolvingSymlinks(workspaceRoot)) {
  const std::string base =
      baseDirectory ? *baseDirectory : platform::joinPath(platform::homeDirectory(), "Library/Application Support");
  url = storageURL(root, base);
}

std::string ProjectGroupRepository::storageURL(const std::string& workspaceRoot,
                                               const std::string& applicationSupportRoot) {
  // The store folder is named by the SHA-256 hex of the resolved root, so two paths to one
  // workspace through symbolic links share one store.
  const std::string key = platform::sha256Hex(platform::resolvingSymlinks(workspaceRoot));
  return platform::joinPath(platform::standardizedPath(applicationSupportRoot),
                            "Tavik/workspaces/" + key + "/projects.json");
}

// The folder holding projects.json.
std::string ProjectGroupRepository::folder() const {
  return platform::deletingLastPathComponent(url);
}

// With no file, the token is empty and the collection is the empty one for this root. Otherwise
// the token keeps the exact bytes, which writeLocked later compares against the file.
ProjectPersistenceLoad ProjectGroupRepository::committed() const {
  ProjectPersistenceLoad load;
  load.token = readIfPresent(url);
  if (!load.token) {
    load.collection = WorkspaceProjectCollection::empty(root);
  } else {
    try {
      load.collection = decoded(*load.token);
    } catch (const ProjectPersistenceError& error) {
      // Every decode failure becomes unavailable, except an unsupported schema, which stays
      // distinct so callers can report a newer format.
      throwPersistence(error.kind() == ProjectPersistenceError::Kind::unsupported
                           ? ProjectPersistenceError::Kind::unsupported
                           : ProjectPersistenceError::Kind::unavailable);
    } catch (const std::exception&) {
      throwPersistence(ProjectPersistenceError::Kind::unavailable);
    }
  }
  // A missing or undecodable watermark falls back to the default one.
  load.revisionWatermark = readWatermark(revisionsURL()).value_or(ProjectRevisionWatermark{});
  load.state = ProjectPersistenceState::clean;
  return load;
}

WorkspaceProjectCollection ProjectGroupRepository::decoded(std::string_view bytes) const {
  auto parsed = platform::parseJson(bytes);
  if (!parsed) {
    throw platform::JsonDecodeError(parsed.error().message);
  }
  const int64_t schemaVersion = platform::requiredInt(*parsed, "schemaVersion");
  // Only schemaVersion 1 is accepted: 2 or more is unsupported, while 0 or a negative value throws
  // invalidCollection.
  if (schemaVersion >= 2) {
    throwPersistence(ProjectPersistenceError::Kind::unsupported);
  }
  if (schemaVersion <= 0) {
    throw ProjectGroupError(ProjectGroupError::Kind::invalidCollection);
  }
  WorkspaceProjectCollection collection = WorkspaceProjectCollection::fromJson(*parsed);
  // Even a well-formed file must pass the collection's rules for this root before it is used.
  collection.validated(root, std::nullopt);
  return collection;
}

ProjectGroupFileLock ProjectGroupRepository::acquireWriterLock() const {
  // The folder must exist before the lock file inside it can be opened.
  createFolder(folder());
  return ProjectGroupFileLock::acquire(lockURL(), kWriterLockTimeoutSeconds);
}

WorkspaceProjectCollection ProjectGroupRepository::transaction(const ProjectGroupMutation& mutation,
                                                               std::optional<uint64_t> expectedRevision) const {
  return withWriterLock([&]() -> WorkspaceProjectCollection {
    const ProjectPersistenceLoad load = committed();
    // With an expected revision given, it must equal the committed one, so expected 7 against
    // committed 8 is a conflict. Without one, only a create may proceed.
    if (expectedRevision ? *expectedRevision != load.collection.organizationRevision : !mutation.isCreate()) {
      throw ProjectGroupTransactionError(ProjectGroupTransactionError::Kind::revisionConflict);
    }
    // The change is applied to a copy, because apply may leave a collection half changed when it
    // throws.
    WorkspaceProjectCollection changed = load.collection;
    mutation.apply(changed);
    changed.validated(root, std::nullopt);
    // A change that alters nothing, such as reordering into the current order, returns without a
    // write or a new revision.
    if (changed == load.collection) {
      return changed;
    }

    // The base is the larger of the committed and the remembered revision, so a number once
    // published is never reused: committed 5 with watermark 9 gives 10.
    const uint64_t base = std::max(load.collection.organizationRevision, load.revisionWatermark.organization);
    if (base == kMaxRevision) {
      throw ProjectGroupError(ProjectGroupError::Kind::revisionOverflow);
    }
    changed.organizationRevision = base + 1;

    for (auto& project : changed.projects) {
      const ProjectGroup* original = nullptr;
      for (const auto& candidate : load.collection.projects) {
        if (candidate.id == project.id) {
          original = &candidate;
          break;
        }
      }
      // A project whose member keys are unchanged keeps its membership revision.
      if (original && membershipKeys(*original) == membershipKeys(project)) {
        project.membershipRevision = original->membershipRevision;
        continue;
      }
      // A changed or new project gets the larger of its old and remembered revision plus one, so a
      // brand-new id with no watermark entry gets 1.
      uint64_t revision = original ? original->membershipRevision : 0;
      if (auto remembered = load.revisionWatermark.memberships.find(project.id);
          remembered != load.revisionWatermark.memberships.end()) {
        revision = std::max(revision, remembered->second);
      }
      if (revision == kMaxRevision) {
        throw ProjectGroupError(ProjectGroupError::Kind::revisionOverflow);
      }
      project.membershipRevision = revision + 1;
    }

    // The committed bytes are passed as the expected file content, and no copy of the original is
    // kept.
    writeLocked(changed, load.token, false);
    return changed;
  });
}

std::string ProjectGroupRepository::writeLocked(const WorkspaceProjectCollection& collection,
                                                const std::optional<std::string>& expected,
                                                bool preserveOriginal) const {
  // The collection is validated before any file is read or written.
  collection.validated(root, std::nullopt);

  const std::optional<std::string> current = readIfPresent(url);
  if (current) {
    // The file must still hold exactly the bytes the caller read. A file that appeared when none
    // was expected is also a conflict.
    if (!expected || *current != *expected) {
      throwPersistence(ProjectPersistenceError::Kind::conflict);
    }
    std::optional<WorkspaceProjectCollection> onDisk;
    try {
      onDisk = decoded(*current);
    } catch (const ProjectPersistenceError& error) {
      if (error.kind() == ProjectPersistenceError::Kind::unsupported) {
        throw;
      }
      // An undecodable current file is accepted only when it is preserved; otherwise it throws
      // unavailable.
      if (!preserveOriginal) {
        throwPersistence(ProjectPersistenceError::Kind::unavailable);
      }
    } catch (const std::exception&) {
      if (!preserveOriginal) {
        throwPersistence(ProjectPersistenceError::Kind::unavailable);
      }
    }
    // A different collection already on disk at the same or a higher revision is a conflict, not
    // an overwrite.
    if (onDisk && *onDisk != collection && onDisk->organizationRevision >= collection.organizationRevision) {
      throwPersistence(ProjectPersistenceError::Kind::conflict);
    }
  } else if (expected) {
    throwPersistence(ProjectPersistenceError::Kind::conflict);
  }

  // Writing a revision below one already published is a conflict.
  if (auto watermark = readWatermark(revisionsURL());
      watermark && collection.organizationRevision < watermark->organization) {
    throwPersistence(ProjectPersistenceError::Kind::conflict);
  }
  // The watermark is written before projects.json, so a failure after this point still leaves the
  // new numbers marked as used.
  recordPublishedUnlocked(collection);

  const std::string encoded = encodeCollection(collection);
  createFolder(folder());
  // Test hooks make the write fail at a chosen step.
  if (failurePoint == FailurePoint::beforeBackup) {
    throwPersistence(ProjectPersistenceError::Kind::injectedFailure);
  }
  // With preserveOriginal set, the old bytes go to their own uniquely named copy. Here only bytes
  // that decode are written to backupURL.
  if (current) {
    if (preserveOriginal) {
      preserveUnlocked(*current, "resolved");
    }
    bool decodes = true;
    try {
      decoded(*current);
    } catch (const std::exception&) {
      decodes = false;
    }
    if (decodes) {
      writeAtomically(backupURL(), *current);
    }
  }

  // Someone may have replaced the file without the lock while the backup
  // was written: check again right before replacing it.
  if (readIfPresent(url) != expected) {
    throwPersistence(ProjectPersistenceError::Kind::conflict);
  }
  if (failurePoint == FailurePoint::beforeReplace) {
    throwPersistence(ProjectPersistenceError::Kind::injectedFailure);
  }
  // Atomic replacement, so readers see either the old file or the new one.
  writeAtomically(url, encoded);
  return encoded;
}

void ProjectGroupRepository::recordPublishedUnlocked(const WorkspaceProjectCollection& collection) const {
  ProjectRevisionWatermark watermark = readWatermark(revisionsURL()).value_or(ProjectRevisionWatermark{});
  // Entries only grow, and entries of projects absent from the collection are never removed here.
  watermark.organization = std::max(watermark.organization, collection.organizationRevision);
  for (const auto& project : collection.projects) {
    uint64_t& entry = watermark.memberships[project.id];
    entry = std::max(entry, project.membershipRevision);
  }
  createFolder(folder());
  writeAtomically(revisionsURL(), watermark.encode());
}

void ProjectGroupRepository::preserveUnlocked(std::string_view bytes, std::string_view suffix) const {
  // A new UUID per call gives each preserved copy its own file name.
  const std::string path = platform::joinPath(folder(), "projects." + newUUID() + "." + std::string(suffix) + ".json");
  // O_EXCL: never overwrite an existing copy.
  platform::FileDescriptor descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!descriptor.isOpen()) {
    throw ProjectStorageError("Cannot create " + path);
  }
  size_t offset = 0;
  // Loops because write may write fewer bytes than asked, and retries when a signal interrupts the
  // call.
  while (offset < bytes.size()) {
    const ssize_t written = ::write(descriptor.get(), bytes.data() + offset, bytes.size() - offset);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw ProjectStorageError("Cannot write " + path);
    }
    offset += static_cast<size_t>(written);
  }
}

}  // namespace nimbrook::projects
