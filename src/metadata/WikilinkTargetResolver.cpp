// SPDX-License-Identifier: MIT
#include "metadata/WikilinkTargetResolver.hpp"

#include "metadata/MarkdownMetadataParser.hpp"
#include "metadata/MetadataPaths.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "platform/Walk.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <deque>
#include <vector>

namespace nimbrook::metadata {
namespace {

// A table from strings to small values with open addressing: a look-up
// probes one flat array, reading a key's text only when its hash matches.
// Keys are views into strings that outlive the table.
template <typename Value>
class FlatTable {
 public:
  FlatTable() { m_slots.resize(capacityFor(0)); }

  // Room for `count` keys without growing.
  void reserve(std::size_t count) {
    if (capacityFor(count) > m_slots.size()) {
      grow(capacityFor(count));
    }
  }

  // The value of `key`, inserted as `value` when absent, and whether it was.
  std::pair<Value*, bool> tryEmplace(std::string_view key, Value value) {
    if (2 * (m_used + 1) > m_slots.size()) {
      grow(2 * m_slots.size());
    }
    const std::size_t hash = hashOf(key);
    Slot* slot = probe(key, hash);
    if (slot->key.data() != nullptr) {
      return {&slot->value, false};
    }
    *slot = Slot{hash, key, value};
    ++m_used;
    return {&slot->value, true};
  }

  const Value* find(std::string_view key) const {
    const Slot* slot = probe(key, hashOf(key));
    return slot->key.data() != nullptr ? &slot->value : nullptr;
  }

 private:
  // An empty slot's key has no data.
  struct Slot {
    std::size_t hash = 0;
    std::string_view key;
    Value value{};
  };

  static std::size_t hashOf(std::string_view key) {
    // Never the empty text's null data: an empty key still has its own slot.
    return std::hash<std::string_view>{}(key);
  }
  static std::size_t capacityFor(std::size_t count) { return std::bit_ceil(std::max<std::size_t>(16, 2 * count)); }

  // The slot holding `key`, or the empty slot where it belongs.
  Slot* probe(std::string_view key, std::size_t hash) const {
    const std::size_t mask = m_slots.size() - 1;
    for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
      const Slot& slot = m_slots[index];
      if (slot.key.data() == nullptr || (slot.hash == hash && slot.key == key)) {
        return const_cast<Slot*>(&slot);
      }
    }
  }

  void grow(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(m_slots);
    for (const Slot& slot : old) {
      if (slot.key.data() != nullptr) {
        *probe(slot.key, slot.hash) = slot;
      }
    }
  }

  std::vector<Slot> m_slots;
  std::size_t m_used = 0;
};

}  // namespace

// What the known tree says of each path it names, and the Markdown files by
// stem, in flat tables: a parse resolves many links against them. Each
// table is filled once, on its first look-up.
struct WikilinkTargetResolver::Index {
  enum Flag : uint8_t { existing = 1, listed = 2, uncertain = 4 };

  uint8_t flagsOf(std::string_view path) const {
    const uint8_t* found = flags.find(path);
    return found != nullptr ? *found : 0;
  }

  std::once_flag flagsFilled;
  FlatTable<uint8_t> flags;
  std::once_flag stemsFilled;
  FlatTable<std::string_view> pathsByStem;
  // The stems, and the paths a walk found, that the stem table leads to.
  std::deque<std::string> texts;
};

WikilinkTargetResolver::WikilinkTargetResolver(std::string_view workspaceRoot,
                                               std::shared_ptr<const KnownTree> knownTree)
    : m_workspaceRoot(platform::standardizedPath(workspaceRoot)), m_knownTree(std::move(knownTree)),
      m_index(std::make_unique<Index>()) {
}

WikilinkTargetResolver::~WikilinkTargetResolver() = default;

const WikilinkTargetResolver::Index& WikilinkTargetResolver::knownFlags() const {
  std::call_once(m_index->flagsFilled, [this] { fillFlags(*m_index); });
  return *m_index;
}

const WikilinkTargetResolver::Index& WikilinkTargetResolver::stemIndex() const {
  std::call_once(m_index->stemsFilled, [this] { fillStems(*m_index); });
  return *m_index;
}

bool WikilinkTargetResolver::exists(std::string_view path) const {
  if (m_knownTree) {
    const Index& known = knownFlags();
    const uint8_t flags = known.flagsOf(path);
    if ((flags & Index::existing) != 0) {
      return true;
    }
    if (path.size() > m_workspaceRoot.size() && !isUncertain(known, flags, parentFolder(path))) {
      return false;
    }
  }
  return existsOnDisk(path);
}

bool WikilinkTargetResolver::isUncertain(const Index& known, uint8_t entryFlags, std::string_view folder) const {
  // Find the deepest folder on the path whose listing the walk recorded: its
  // entry on the path decides, unless that entry is uncertain or a folder the
  // walk did not enter. The entry itself is known not to exist as listed.
  const uint8_t folderFlags = known.flagsOf(folder);
  if ((folderFlags & Index::listed) != 0) {
    return (entryFlags & Index::uncertain) != 0;
  }
  return isUncertainAbove(known, folder, folderFlags);
}

bool WikilinkTargetResolver::isUncertainAbove(const Index& known, std::string_view entry, uint8_t entryFlags) const {
  while (entry.size() > m_workspaceRoot.size()) {
    const std::string_view folder = parentFolder(entry);
    const uint8_t folderFlags = known.flagsOf(folder);
    if ((folderFlags & Index::listed) != 0) {
      return (entryFlags & (Index::uncertain | Index::existing)) != 0;
    }
    entry = folder;
    entryFlags = folderFlags;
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

std::optional<std::string> WikilinkTargetResolver::existingCandidate(std::string_view path) const {
  if (!platform::isAtOrBelow(path, m_workspaceRoot)) {
    return std::nullopt;
  }
  // The second candidate is made in a buffer of the thread's; what is kept
  // is an exact copy (a resolved path lives as long as its record).
  thread_local std::string withExtension;
  const bool second = !hasExtension(path);
  if (second) {
    withExtension.assign(path);
    withExtension += ".md";
  }
  if (!m_knownTree || path.size() <= m_workspaceRoot.size()) {
    if (exists(path)) {
      return std::string(path);
    }
    if (second && exists(withExtension)) {
      return std::string(withExtension);
    }
    return std::nullopt;
  }
  // Both candidates lie in one folder: whether the walk recorded its listing,
  // or else what the folders above it say, is looked up once.
  const Index& known = knownFlags();
  const std::string_view folder = parentFolder(path);
  const uint8_t folderFlags = known.flagsOf(folder);
  const bool listed = (folderFlags & Index::listed) != 0;
  std::optional<bool> uncertainAbove;
  const auto isThere = [&](std::string_view candidate) {
    const uint8_t flags = known.flagsOf(candidate);
    if ((flags & Index::existing) != 0) {
      return true;
    }
    bool uncertain = false;
    if (listed) {
      uncertain = (flags & Index::uncertain) != 0;
    } else {
      if (!uncertainAbove) {
        uncertainAbove = isUncertainAbove(known, folder, folderFlags);
      }
      uncertain = *uncertainAbove;
    }
    return uncertain && existsOnDisk(candidate);
  };
  if (isThere(path)) {
    return std::string(path);
  }
  if (second && isThere(withExtension)) {
    return std::string(withExtension);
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
  if (std::none_of(target.begin(), target.end(), [](char c) { return c == '/' || c == '.'; })) {
    return std::nullopt;
  }
  if (target.starts_with('/')) {
    return existingCandidate(platform::standardizedPath(target));
  }
  thread_local std::string joined;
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
  const std::string_view* found = stemIndex().pathsByStem.find(platform::lowercased(platform::trimmedView(stem)));
  if (found == nullptr) {
    return std::nullopt;
  }
  return std::string(*found);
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

// The stem of a Markdown file's `name`: the name without its ".md" or
// ".markdown" (in any case); nothing for a name of another kind.
std::optional<std::string_view> markdownStem(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::nullopt;
  }
  const std::string_view extension = name.substr(dot + 1);
  const bool ascii =
      std::all_of(extension.begin(), extension.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    const auto sameLetters = [&](std::string_view lower) {
      return extension.size() == lower.size() &&
             std::equal(extension.begin(), extension.end(), lower.begin(), [](char c, char l) {
               return (c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) == l;
             });
    };
    if (!sameLetters("md") && !sameLetters("markdown")) {
      return std::nullopt;
    }
  } else if (!platform::hasMarkdownExtension(name)) {
    return std::nullopt;
  }
  return name.substr(0, dot);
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

void WikilinkTargetResolver::fillFlags(Index& index) const {
  const KnownTree* tree = m_knownTree.get();
  if (tree == nullptr) {
    return;
  }
  index.flags.reserve(tree->existing.size() + tree->listedFolders.size() + tree->uncertain.size());
  for (const auto& [paths, flag] :
       {std::pair{&tree->existing, Index::existing}, std::pair{&tree->listedFolders, Index::listed},
        std::pair{&tree->uncertain, Index::uncertain}}) {
    for (const std::string& path : *paths) {
      *index.flags.tryEmplace(path, 0).first |= flag;
    }
  }
}

void WikilinkTargetResolver::fillStems(Index& index) const {
  const KnownTree* tree = m_knownTree.get();
  // A walk that just saw the whole tree, and no entry of uncertain kind,
  // holds every name the walk below would meet: the stems are taken from it,
  // the first one met winning as it would.
  if (tree != nullptr && tree->uncertain.empty()) {
    index.pathsByStem.reserve(tree->existing.size());
    for (const std::string& path : tree->existing) {
      const auto relative = platform::pathBelow(path, m_workspaceRoot);
      if (!relative || relative->empty() || hasHiddenComponent(*relative)) {
        continue;
      }
      const auto nameStem = markdownStem(relative->substr(relative->rfind('/') + 1));
      if (!nameStem) {
        continue;
      }
      std::string stem = platform::lowercased(*nameStem);
      const std::string_view* known = index.pathsByStem.find(stem);
      if (known == nullptr) {
        index.pathsByStem.tryEmplace(index.texts.emplace_back(std::move(stem)), path);
      } else if (metFirst(*relative, *platform::pathBelow(*known, m_workspaceRoot))) {
        *index.pathsByStem.tryEmplace(stem, path).first = path;
      }
    }
    return;
  }
  // Walk errors only leave folders out; a root that cannot be read gives an empty index.
  (void)platform::walkDirectory(m_workspaceRoot, [&](const platform::WalkEntry& entry) {
    if (platform::isHiddenName(entry.name)) {
      return false;
    }
    if (const auto nameStem = markdownStem(entry.name)) {
      std::string stem = platform::lowercased(*nameStem);
      if (index.pathsByStem.find(stem) == nullptr) {
        const std::string& path = index.texts.emplace_back(platform::childPath(m_workspaceRoot, entry.relativePath));
        index.pathsByStem.tryEmplace(index.texts.emplace_back(std::move(stem)), path);
      }
    }
    return true;
  });
}

}  // namespace nimbrook::metadata
