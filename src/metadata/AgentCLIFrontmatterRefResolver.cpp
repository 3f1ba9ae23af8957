// SPDX-License-Identifier: MIT
#include "metadata/AgentCLIFrontmatterRefResolver.hpp"

#include "platform/Files.hpp"
#include "platform/Unicode.hpp"

#include <algorithm>

namespace nimbrook::metadata {

namespace {

using platform::TrimSet;

// Byte-wise suffix test. Every caller passes text that is already lowercased, so ".md" matches any
// case of the original value.
bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Gives the standardized root ending in "/", so the prefix test rejects a sibling folder such as
// "/ws2/a.md" for root "/ws". Stripping the prefix also leaves a relative path with no leading
// slash.
std::string rootPrefixOf(std::string_view root) {
  std::string prefix = platform::standardizedPath(root);
  if (prefix.empty() || prefix.back() != '/') {
    prefix += '/';
  }
  return prefix;
}

}  // namespace

// Leading dots are stripped along with slashes, so "../Notes/Plan.MD " and "./notes/plan.md" both
// key as "notes/plan.md". A value made only of dots, slashes and white space keys as the empty
// string.
std::string AgentCLIFrontmatterRefResolver::referenceKey(std::string_view value) {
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

AgentCLIFrontmatterRefResolver::AgentCLIFrontmatterRefResolver(
    const MetadataIndexQuerySnapshot& snapshot, std::string root)
    : m_root(std::move(root)), m_rootPrefix(rootPrefixOf(m_root)) {
  // Entries below the root are held relative to it; any other entry keeps its full path.
  std::vector<std::string> paths;
  paths.reserve(snapshot.entries.size());
  for (const MetadataIndexEntry& entry : snapshot.entries) {
    if (entry.path.starts_with(m_rootPrefix)) {
      paths.push_back(entry.path.substr(m_rootPrefix.size()));
    } else {
      paths.push_back(entry.path);
    }
  }
  // Sorting first makes the try_emplace calls below keep the smallest path in code-point order
  // when two paths share a key, so the map does not depend on snapshot order.
  std::sort(paths.begin(), paths.end(), platform::CodePointLess());
  // Each path adds at most two keys: its own and its key without ".md".
  m_targetByNormalized.reserve(paths.size() * 2);
  for (const std::string& path : paths) {
    const std::string key = referenceKey(path);
    m_targetByNormalized.try_emplace(key, path);
    if (endsWith(key, ".md")) {
      // Also files the path under its key without ".md", so "notes/plan" finds "notes/plan.md". A
      // key that an earlier path already holds is not replaced.
      m_targetByNormalized.try_emplace(key.substr(0, key.size() - 3), path);
    }
  }
}

bool AgentCLIFrontmatterRefResolver::isPathShaped(std::string_view value) {
  const std::string_view trimmedValue = platform::trimmedView(value, TrimSet::spacesAndTabs);
  if (trimmedValue.empty() || trimmedValue.find("://") != std::string_view::npos) {
    return false;
  }
  if (trimmedValue.find('/') != std::string_view::npos) {
    return true;
  }
  const std::string lower = platform::lowercased(trimmedValue);
  // Without a slash, only a Markdown ending counts: "Plan.MD" is path-shaped, "plan" is not.
  return endsWith(lower, ".md") || endsWith(lower, ".markdown");
}

bool AgentCLIFrontmatterRefResolver::resolves(std::string_view candidate,
                                              std::string_view targetPath) {
  const std::string c = referenceKey(candidate);
  const std::string t = referenceKey(targetPath);
  if (c == t) {
    return true;
  }
  // Lets an extension-less candidate match. For "Notes/Plan" against "notes/plan.md", t minus
  // ".md" is "notes/plan", which equals c.
  if (endsWith(t, ".md") && c == t.substr(0, t.size() - 3)) {
    return true;
  }
  return (endsWith(c, ".md") ? c : c + ".md") == t;
}

std::vector<AgentCLIFrontmatterRefResolver::Edge> AgentCLIFrontmatterRefResolver::edges(
    const MetadataIndexEntry& entry) const {
  // Key pointers are sorted so edges come out in code-point order of their keys, whatever order
  // the frontmatter map iterates in.
  std::vector<const std::string*> keys;
  keys.reserve(entry.frontmatter.size());
  for (const auto& [key, value] : entry.frontmatter) {
    keys.push_back(&key);
  }
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) {
    return platform::compareCodePointOrder(*a, *b) < 0;
  });

  std::vector<Edge> result;
  for (const std::string* key : keys) {
    const FrontmatterValue& value = entry.frontmatter.find(*key)->second;
    std::vector<std::string> candidates;
    // Only string and list values give candidates; numbers, booleans, dates and null give no
    // edges.
    if (value.kind() == FrontmatterValue::Kind::string) {
      candidates.push_back(value.asString());
    } else if (value.kind() == FrontmatterValue::Kind::list) {
      candidates = value.asList();
    }
    for (const std::string& candidate : candidates) {
      if (!isPathShaped(candidate)) {
        continue;
      }
      Outcome outcome;
      // A map hit names a snapshot document and never touches the file system.
      if (auto found = m_targetByNormalized.find(referenceKey(candidate));
          found != m_targetByNormalized.end()) {
        outcome = Outcome::node(found->second);
      } else {
        const std::string_view trimmedValue =
            platform::trimmedView(candidate, TrimSet::spacesAndTabs);
        // On a miss the value is looked up on disk. A value starting with "/" is taken as
        // absolute; any other value is joined to the root.
        const std::string absolute = trimmedValue.starts_with('/')
                                         ? std::string(trimmedValue)
                                         : platform::joinPath(m_root, trimmedValue);
        const std::string standardized = platform::standardizedPath(absolute);
        // The standardized path must lie under the root prefix and exist, following links.
        // Otherwise the outcome stays at its default, dangling.
        if (standardized.starts_with(m_rootPrefix) &&
            platform::statFollow(standardized).hasValue()) {
          outcome = Outcome::external(standardized.substr(m_rootPrefix.size()));
        }
      }
      // The untrimmed candidate is stored, so rawTarget keeps the value exactly as written.
      result.push_back(Edge{*key, candidate, std::move(outcome)});
    }
  }
  return result;
}

}  // namespace nimbrook::metadata
