// SPDX-License-Identifier: MIT
#include "query/FileInventory.hpp"

#include "platform/FileStatus.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "platform/Walk.hpp"
#include "state/CommandError.hpp"

#include <string>
#include <utility>
#include <vector>

namespace nimbrook::query::FileInventory {

namespace {

// One folder being listed: its entries and how far the walk got.
struct Frame {
  std::string path;
  // `path` standardized: a folder's entries are single names (never empty,
  // ".", ".." or holding "/"), so an entry's standardized path is this plus
  // "/" and its name, with no need to standardize every path again.
  std::string standardized;
  std::string relativePath;
  std::vector<platform::DirectoryEntry> entries;
  size_t next = 0;
};

}  // namespace

void Snapshot::exclude(const std::string& reason, bool incomplete) {
  ++excludedByReason[reason];
  if (incomplete) {
    scanComplete = false;
    reasons.insert(reason);
  }
}

Snapshot scan(std::string_view root, int64_t maxEntries, const PathFilter& scope) {
  Snapshot snapshot;
  const std::string standardizedRoot = platform::standardizedPath(root);
  const std::string rootPrefix = platform::folderPrefix(standardizedRoot);
  const bool bounded = scope.isBounded();

  std::vector<Frame> stack;
  auto open = [&](std::string path, std::string standardized, std::string relativePath) {
    auto entries = platform::readDirectory(path);
    if (!entries) {
      // A root that cannot be listed is a workspace gone, not an empty one.
      if (relativePath.empty()) {
        throw state::WorkspaceUnavailableError();
      }
      snapshot.exclude("unreadable", true);
      return;
    }
    stack.push_back(Frame{std::move(path), std::move(standardized), std::move(relativePath), std::move(*entries), 0});
  };
  open(std::string(root), standardizedRoot, "");

  // Depth first, each folder's entries in name order, iteratively.
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.next == frame.entries.size()) {
      stack.pop_back();
      continue;
    }
    const platform::DirectoryEntry& entry = frame.entries[frame.next++];
    if (snapshot.entriesInspected >= maxEntries) {
      snapshot.exclude("scan_file_limit", true);
      break;
    }
    ++snapshot.entriesInspected;

    // Only folders and a bounded scope need the entry's full path: a file of
    // a workspace walked whole is never given one.
    const auto pathOf = [&] { return platform::joinPath(frame.path, entry.name); };
    // Only folders need it.
    const auto relativeGuess = [&] {
      return frame.relativePath.empty() ? entry.name : frame.relativePath + "/" + entry.name;
    };
    // Every link is counted, whatever it points at, and none is followed:
    // a link to a Markdown file is a file the walk leaves out.
    if (entry.kind == platform::FileKind::symbolicLink) {
      snapshot.exclude("symlink", false);
      continue;
    }
    const bool isFolder = entry.kind == platform::FileKind::directory;
    if (isFolder && platform::isVersionControlFolder(entry.name)) {
      continue;
    }
    const auto standardizedOf = [&] {
      std::string standardized;
      standardized.reserve(frame.standardized.size() + 1 + entry.name.size());
      standardized += frame.standardized;
      if (standardized.back() != '/') {
        standardized += '/';
      }
      standardized += entry.name;
      return standardized;
    };
    if (isFolder && !bounded) {
      open(pathOf(), standardizedOf(), relativeGuess());
      continue;
    }
    if (!isFolder && !(entry.kind == platform::FileKind::regular && platform::hasMdExtension(entry.name))) {
      continue;
    }
    const std::string standardized = standardizedOf();
    if (!standardized.starts_with(rootPrefix)) {
      snapshot.exclude("outside_workspace", true);
      if (isFolder) {
        open(pathOf(), standardized, relativeGuess());
      }
      continue;
    }
    std::string relativePath = standardized.substr(rootPrefix.size());
    if (isFolder) {
      const std::string path = pathOf();
      if (scope.mayContainFiles(path, relativePath, root)) {
        open(path, standardized, relativePath);
      } else {
        snapshot.exclude("path_scope", false);
      }
      continue;
    }
    if (bounded && !scope.includesFile(pathOf(), root)) {
      snapshot.exclude("path_scope", false);
    } else if (!platform::isSafeRelativePath(relativePath) || !platform::isValidUTF8(relativePath)) {
      // A path that is not UTF-8 could never be reported.
      snapshot.exclude("unsupported_path", true);
    } else {
      snapshot.files.push_back(File{std::move(relativePath)});
    }
  }
  return snapshot;
}

}  // namespace nimbrook::query::FileInventory
