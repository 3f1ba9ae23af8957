// SPDX-License-Identifier: MIT
#include "metadata/FrontmatterRefResolver.hpp"

#include "platform/FileStatus.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>
#include <span>

namespace nimbrook::metadata {

namespace {

using platform::TrimSet;

// Byte-wise suffix test; callers pass keys that are already lowercased.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// `endsWith(lowercased(text), suffix)` for an ASCII `suffix`, without a copy
// when `text` is ASCII.
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  // Non-ASCII text goes through the full lowercasing, which makes a copy.
  if (!platform::isASCII(text)) {
    return endsWith(platform::lowercased(text), suffix);
  }
  // The ASCII path folds only A–Z in the text, so suffix must already be lowercase. For "Plan.MD"
  // against ".md", 'M' and 'D' fold to 'm' and 'd' and match.
  return text.size() >= suffix.size() &&
         std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                    [](char a, char b) { return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b); });
}

}  // namespace

// Dots and slashes are stripped before backslashes become slashes. So "./Docs/a.md" keys as
// "docs/a.md", while "\Docs\a.md" keys as "/docs/a.md" with a leading slash.
std::string FrontmatterRefResolver::referenceKey(std::string_view value) {
  std::string_view key = platform::trimmedView(value, TrimSet::whitespaces);
  while (!key.empty() && (key.front() == '.' || key.front() == '/')) {
    key.remove_prefix(1);
  }
  while (!key.empty() && (key.back() == '.' || key.back() == '/')) {
    key.remove_suffix(1);
  }
  std::string result(key);
  std::replace(result.begin(), result.end(), '\\', '/');
  // Keys compare as text, so canonically equivalent spellings must meet.
  return platform::toNFC(platform::lowercased(result));
}

FrontmatterRefResolver::FrontmatterRefResolver(const MetadataIndexQuerySnapshot& snapshot, std::string root)
    : m_root(std::move(root)), m_rootPrefix(platform::folderPrefix(platform::standardizedPath(m_root))) {
  std::vector<std::string> paths;
  paths.reserve(snapshot.entries.size());
  for (const MetadataIndexEntry& entry : snapshot.entries) {
    // Entries below the root are held relative to it; any other entry keeps its full path.
    if (entry.path.starts_with(m_rootPrefix)) {
      paths.push_back(entry.path.substr(m_rootPrefix.size()));
    } else {
      paths.push_back(entry.path);
    }
  }
  // ASCII paths sort as bytes (the same order).
  if (std::all_of(paths.begin(), paths.end(), [](const std::string& path) { return platform::isASCII(path); })) {
    std::sort(paths.begin(), paths.end());
  } else {
    std::sort(paths.begin(), paths.end(), platform::CodePointLess());
  }
  // Each path adds at most two keys.
  m_targetByNormalized.reserve(paths.size() * 2);
  for (const std::string& path : paths) {
    const std::string key = referenceKey(path);
    // Because paths are sorted, the first one keeps a shared key. "Notes.md" and "notes.md" both
    // key as "notes.md", and "Notes.md" sorts first since 'N' precedes 'n'.
    m_targetByNormalized.try_emplace(key, path);
    if (endsWith(key, ".md")) {
      // Also files the path under its key without ".md", so "notes/plan" finds "notes/plan.md".
      m_targetByNormalized.try_emplace(key.substr(0, key.size() - 3), path);
    }
  }
}

bool FrontmatterRefResolver::isPathShaped(std::string_view value) {
  const std::string_view trimmedValue = platform::trimmedView(value, TrimSet::spacesAndTabs);
  if (trimmedValue.empty() || trimmedValue.find("://") != std::string_view::npos) {
    return false;
  }
  if (trimmedValue.find('/') != std::string_view::npos) {
    return true;
  }
  // Without a slash, only a Markdown ending in any case counts: "Plan.Markdown" is path-shaped,
  // "plan" is not.
  return endsWithIgnoringCase(trimmedValue, ".md") || endsWithIgnoringCase(trimmedValue, ".markdown");
}

bool FrontmatterRefResolver::resolves(std::string_view candidate, std::string_view targetPath) {
  const std::string c = referenceKey(candidate);
  const std::string t = referenceKey(targetPath);
  if (c == t) {
    return true;
  }
  // "Notes/Plan" against "notes/plan.md" matches here, because "notes/plan" equals t minus ".md".
  if (endsWith(t, ".md") && c == t.substr(0, t.size() - 3)) {
    return true;
  }
  return (endsWith(c, ".md") ? c : c + ".md") == t;
}

std::vector<FrontmatterRefResolver::Edge> FrontmatterRefResolver::edges(const MetadataIndexEntry& entry) const {
  // The map holds its keys in byte order, which is code-point order for
  // ASCII keys.
  std::vector<const FrontmatterMap::value_type*> members;
  members.reserve(entry.frontmatter.size());
  // Tracks whether every key is ASCII, since only then is the map's own order already the
  // code-point order the edges need.
  bool asciiKeys = true;
  for (const auto& member : entry.frontmatter) {
    members.push_back(&member);
    asciiKeys = asciiKeys && platform::isASCII(member.first);
  }
  // Only frontmatter with a non-ASCII key pays for a sort.
  if (!asciiKeys) {
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return platform::compareCodePointOrder(a->first, b->first) < 0; });
  }

  std::vector<Edge> result;
  for (const auto* member : members) {
    const std::string* key = &member->first;
    const FrontmatterValue& value = member->second;
    // The span views the stored string or list without copying it. A default span is empty, so
    // other kinds give no edges.
    std::span<const std::string> candidates;
    if (value.kind() == FrontmatterValue::Kind::string) {
      // A one-element span over the held string lets a single value and a list share the loop
      // below.
      candidates = std::span<const std::string>(&value.asString(), 1);
    } else if (value.kind() == FrontmatterValue::Kind::list) {
      candidates = value.asList();
    }
    for (const std::string& candidate : candidates) {
      if (!isPathShaped(candidate)) {
        continue;
      }
      Outcome outcome;
      // A map hit names a snapshot document and never touches the file system.
      if (auto found = m_targetByNormalized.find(referenceKey(candidate)); found != m_targetByNormalized.end()) {
        outcome = Outcome::node(found->second);
      } else {
        const std::string_view trimmedValue = platform::trimmedView(candidate, TrimSet::spacesAndTabs);
        // On a miss, a value starting with "/" is taken as absolute; any other value is joined to
        // the root.
        const std::string absolute =
            trimmedValue.starts_with('/') ? std::string(trimmedValue) : platform::joinPath(m_root, trimmedValue);
        const std::string standardized = platform::standardizedPath(absolute);
        // The standardized path must lie under the root prefix and exist, following links.
        // Otherwise the outcome stays dangling.
        if (standardized.starts_with(m_rootPrefix) && platform::statFollow(standardized).hasValue()) {
          outcome = Outcome::external(standardized.substr(m_rootPrefix.size()));
        }
      }
      // The untrimmed candidate is stored as rawTarget.
      result.push_back(Edge{*key, candidate, std::move(outcome)});
    }
  }
  return result;
}

}  // namespace nimbrook::metadata
