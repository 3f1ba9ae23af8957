// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace nimbrook::metadata {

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
    std::unordered_set<std::string> existing;
    std::unordered_set<std::string> listedFolders;
    std::unordered_set<std::string> uncertain;
  };

  /// `workspaceRoot` is standardized here. `knownTree`, when given, answers
  /// existence tests it can decide; the others ask the file system.
  explicit WikilinkTargetResolver(std::string_view workspaceRoot, std::shared_ptr<const KnownTree> knownTree = nullptr);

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
  bool exists(const std::string& path) const;

  /// Whether an existence test was answered by the file system rather than
  /// by the known tree (always so without one).
  bool consultedFileSystem() const { return m_consultedFileSystem.load(std::memory_order_relaxed); }

 private:
  void buildPathsByStem() const;

  std::string m_workspaceRoot;
  std::shared_ptr<const KnownTree> m_knownTree;
  mutable std::once_flag m_indexBuilt;
  mutable std::unordered_map<std::string, std::string> m_pathsByStem;
  mutable std::atomic<bool> m_consultedFileSystem = false;
};

}  // namespace nimbrook::metadata
