// SPDX-License-Identifier: MIT
#include "metadata/WikilinkTargetResolver.hpp"

#include "metadata/MarkdownMetadataParser.hpp"
#include "metadata/MetadataPaths.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "platform/Walk.hpp"

namespace nimbrook::metadata {
WikilinkTargetResolver::WikilinkTargetResolver(std::string_view workspaceRoot,
                                               std::shared_ptr<const KnownTree> knownTree)
    : m_workspaceRoot(platform::standardizedPath(workspaceRoot)), m_knownTree(std::move(knownTree)) {
}

bool WikilinkTargetResolver::exists(std::string_view path) const {
  if (m_knownTree && m_knownTree->existing.contains(path)) {
    return true;
  }
  if (m_knownTree && path.size() > m_workspaceRoot.size() && !isUncertain(path, parentFolder(path))) {
    return false;
  }
  return existsOnDisk(path);
}

bool WikilinkTargetResolver::isUncertain(std::string_view entry, std::string_view folder) const {
  // Find the deepest folder on the path whose listing the walk recorded: its
  // entry on the path decides, unless that entry is uncertain or a folder the
  // walk did not enter. `entry` itself is known not to exist as listed.
  const KnownTree& tree = *m_knownTree;
  if (tree.listedFolders.contains(folder)) {
    return !tree.uncertain.empty() && tree.uncertain.contains(entry);
  }
  return isUncertainAbove(folder);
}

bool WikilinkTargetResolver::isUncertainAbove(std::string_view entry) const {
  const KnownTree& tree = *m_knownTree;
  while (entry.size() > m_workspaceRoot.size()) {
    const std::string_view folder = parentFolder(entry);
    if (tree.listedFolders.contains(folder)) {
      return (!tree.uncertain.empty() && tree.uncertain.contains(entry)) || tree.existing.contains(entry);
    }
    entry = folder;
  }
  return true;
}

bool WikilinkTargetResolver::existsOnDisk(std::string_view path) const {
  m_consultedFileSystem.store(true, std::memory_order_relaxed);
  return platform::statFollow(std::string(path)).hasValue();
}

namespace {

// `target` trimmed, cut at the first "|" and then the first "#", trimmed again.
std::string_view normalizedView(std::string_view target) {
  std::string_view text = platform::trimmedView(target);
  text = text.substr(0, text.find('|'));
  text = text.substr(0, text.find('#'));
  return platform::trimmedView(text);
}

// Whether the last component of the standardized `path` has an extension
// (a "." after its first character, followed by something).
bool hasExtension(std::string_view path) {
  if (path == "/") {
    return false;
  }
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && dot + 1 < name.size();
}

}  // namespace

std::string WikilinkTargetResolver::normalizedTarget(std::string_view target) {
  return std::string(normalizedView(target));
}

std::optional<std::string> WikilinkTargetResolver::existingCandidate(std::string path) const {
  if (!platform::isAtOrBelow(path, m_workspaceRoot)) {
    return std::nullopt;
  }
  const bool second = !hasExtension(path);
  if (!m_knownTree || path.size() <= m_workspaceRoot.size()) {
    if (exists(path)) {
      return path;
    }
    if (second && exists(path + ".md")) {
      return path + ".md";
    }
    return std::nullopt;
  }
  // Both candidates lie in one folder: whether the walk recorded its listing,
  // or else what the folders above it say, is looked up once.
  const KnownTree& tree = *m_knownTree;
  const std::string_view folder = parentFolder(path);
  const bool listed = tree.listedFolders.contains(folder);
  std::optional<bool> uncertainAbove;
  const auto isThere = [&](std::string_view candidate) {
    if (tree.existing.contains(candidate)) {
      return true;
    }
    bool uncertain = false;
    if (listed) {
      uncertain = !tree.uncertain.empty() && tree.uncertain.contains(candidate);
    } else {
      if (!uncertainAbove) {
        uncertainAbove = isUncertainAbove(folder);
      }
      uncertain = *uncertainAbove;
    }
    return uncertain && existsOnDisk(candidate);
  };
  if (isThere(path)) {
    return path;
  }
  if (!second) {
    return std::nullopt;
  }
  path += ".md";
  if (isThere(path)) {
    return path;
  }
  return std::nullopt;
}

std::optional<std::string> WikilinkTargetResolver::path(std::string_view target,
                                                        std::optional<std::string_view> linkingFile) const {
  const std::string_view normalized = normalizedView(target);
  if (normalized.empty()) {
    return std::nullopt;
  }
  if (auto explicitPath = pathForExplicitTarget(normalized, linkingFile)) {
    return explicitPath;
  }
  return pathForStem(normalized);
}

std::optional<std::string> WikilinkTargetResolver::pathForExplicitTarget(
    std::string_view target, std::optional<std::string_view> linkingFile) const {
  if (target.find_first_of("/.") == std::string_view::npos) {
    return std::nullopt;
  }
  if (target.starts_with('/')) {
    return existingCandidate(platform::standardizedPath(target));
  }
  std::string joined;
  if (linkingFile) {
    joined = parentFolder(*linkingFile);
    joined += '/';
    joined += target;
    if (auto found = existingCandidate(platform::standardizedPath(joined))) {
      return found;
    }
  }
  joined = m_workspaceRoot;
  joined += '/';
  joined += target;
  return existingCandidate(platform::standardizedPath(joined));
}

std::optional<std::string> WikilinkTargetResolver::pathForStem(std::string_view stem) const {
  std::call_once(m_indexBuilt, [this] { buildPathsByStem(); });
  const auto found = m_pathsByStem.find(platform::lowercased(platform::trimmedView(stem)));
  if (found == m_pathsByStem.end()) {
    return std::nullopt;
  }
  return found->second;
}

namespace {

// Whether the walk below the root meets `a` before `b`: folders depth first,
// each folder's names in byte order, a folder before what it holds.
bool metFirst(std::string_view a, std::string_view b) {
  while (true) {
    const std::size_t aEnd = std::min(a.find('/'), a.size());
    const std::size_t bEnd = std::min(b.find('/'), b.size());
    if (const int order = a.substr(0, aEnd).compare(b.substr(0, bEnd)); order != 0) {
      return order < 0;
    }
    if (aEnd == a.size() || bEnd == b.size()) {
      return aEnd == a.size() && bEnd != b.size();
    }
    a.remove_prefix(aEnd + 1);
    b.remove_prefix(bEnd + 1);
  }
}

bool hasHiddenComponent(std::string_view relative) {
  for (std::size_t start = 0; start < relative.size();) {
    if (platform::isHiddenName(relative.substr(start))) {
      return true;
    }
    const std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) {
      break;
    }
    start = slash + 1;
  }
  return false;
}

}  // namespace

void WikilinkTargetResolver::buildPathsByStem() const {
  // A walk that just saw the whole tree, and no entry of uncertain kind,
  // holds every name the walk below would meet: the index is made from it,
  // the first one met winning as it would.
  if (m_knownTree && m_knownTree->uncertain.empty()) {
    for (const std::string& path : m_knownTree->existing) {
      const auto relative = platform::pathBelow(path, m_workspaceRoot);
      if (!relative || relative->empty() || hasHiddenComponent(*relative)) {
        continue;
      }
      const std::string_view name = relative->substr(relative->rfind('/') + 1);
      if (!platform::hasMarkdownExtension(name)) {
        continue;
      }
      const std::string extension = platform::pathExtension(name);
      const std::string stem = platform::lowercased(name.substr(0, name.size() - extension.size() - 1));
      const auto [found, added] = m_pathsByStem.try_emplace(stem, path);
      if (!added && metFirst(*relative, *platform::pathBelow(found->second, m_workspaceRoot))) {
        found->second = path;
      }
    }
    return;
  }
  // Walk errors only leave folders out; a root that cannot be read gives an empty index.
  (void)platform::walkDirectory(m_workspaceRoot, [this](const platform::WalkEntry& entry) {
    if (platform::isHiddenName(entry.name)) {
      return false;
    }
    if (platform::hasMarkdownExtension(entry.name)) {
      const std::string extension = platform::pathExtension(entry.name);
      const std::string stem =
          platform::lowercased(std::string_view(entry.name).substr(0, entry.name.size() - extension.size() - 1));
      m_pathsByStem.try_emplace(stem, platform::childPath(m_workspaceRoot, entry.relativePath));
    }
    return true;
  });
}

}  // namespace nimbrook::metadata
