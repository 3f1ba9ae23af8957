// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace nimbrook::metadata {

/// Hashes strings and views alike, so that sets of paths are searched with
/// a view and no copy.
struct PathHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
};

/// A set of paths searched by view.
using PathSet = std::unordered_set<std::string, PathHash, std::equal_to<>>;

/// Resolves wikilink targets (`[[Meeting Notes]]`, `[[notes/plan]]`) to
/// existing Markdown files of one workspace: first as an explicit path, then
/// by file stem. The stem index is built at most once, by one walk of the
/// workspace, on the first lookup that needs it; share one resolver between
/// all parse tasks of a snapshot. Thread-safe.
class WikilinkTargetResolver {
 public:
  /// What a walk of the workspace just saw, so that existence tests need no
  /// system call: absolute paths of entries that exist and are no symbolic
  /// links, folders whose every entry was recorded, and entries whose kind
  /// is uncertain (symbolic links, entries that could not be examined).
  struct KnownTree {
    PathSet existing;
    PathSet listedFolders;
    PathSet uncertain;
  };

  /// `workspaceRoot` is standardized here. `knownTree`, when given, answers
  /// existence tests it can decide; the others ask the file system.
  explicit WikilinkTargetResolver(std::string_view workspaceRoot, std::shared_ptr<const KnownTree> knownTree = nullptr);

  ~WikilinkTargetResolver();
  WikilinkTargetResolver(const WikilinkTargetResolver&) = delete;
  WikilinkTargetResolver& operator=(const WikilinkTargetResolver&) = delete;

  const std::string& workspaceRoot() const { return m_workspaceRoot; }

  /// The absolute path the wikilink `target` leads to from the file at
  /// `linkingFile` (absolute; optional), or nothing: the explicit path when
  /// one exists, else the file of the same stem (letter case ignored).
  std::optional<std::string> path(std::string_view target, std::optional<std::string_view> linkingFile) const;

  /// A target that holds "/" or "." tried as a path: from `target` itself when
  /// it begins with "/", else relative to the linking file's folder, then to
  /// the root; each with ".md" appended when it has no extension. The first
  /// candidate inside the workspace that exists (file or folder) wins.
  std::optional<std::string> pathForExplicitTarget(std::string_view target,
                                                   std::optional<std::string_view> linkingFile) const;

  /// The Markdown file whose stem (name without its ".md" or ".markdown",
  /// lowercased) equals `stem` trimmed and lowercased; with several, the one
  /// the walk met first (folders in name order, depth first). Hidden files
  /// and folders are not indexed.
  std::optional<std::string> pathForStem(std::string_view stem) const;

  /// `target` trimmed, cut at the first "|" and then the first "#", trimmed again.
  static std::string normalizedTarget(std::string_view target);

  /// Whether a file or folder exists at the absolute `path` (symbolic links
  /// followed).
  bool exists(std::string_view path) const;

  /// Where a link to the standardized absolute `path` leads: the first of
  /// `path` and, when its last component has no extension, `path` + ".md"
  /// that lies inside the workspace and exists; nothing when neither does.
  std::optional<std::string> existingCandidate(std::string_view path) const;

  /// Whether an existence test was answered by the file system rather than
  /// by the known tree (always so without one).
  bool consultedFileSystem() const { return m_consultedFileSystem.load(std::memory_order_relaxed); }

 private:
  struct Index;

  // What the known tree says of each path, and the stem index: each filled
  // at most once, on its first look-up.
  const Index& knownFlags() const;
  const Index& stemIndex() const;
  void fillFlags(Index& index) const;
  void fillStems(Index& index) const;
  // With the known tree, for an entry below the root with `entryFlags` that
  // it does not list as existing, in `folder`: whether the file system must
  // decide (else the entry does not exist).
  bool isUncertain(const Index& known, uint8_t entryFlags, std::string_view folder) const;
  // The same for an `entry` (with `entryFlags`) that is a folder the walk
  // recorded no listing of, decided by the folders above it.
  bool isUncertainAbove(const Index& known, std::string_view entry, uint8_t entryFlags) const;
  bool existsOnDisk(std::string_view path) const;

  std::string m_workspaceRoot;
  std::shared_ptr<const KnownTree> m_knownTree;
  std::unique_ptr<Index> m_index;
  mutable std::atomic<bool> m_consultedFileSystem = false;
};

}  // namespace nimbrook::metadata
