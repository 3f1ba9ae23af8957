// SPDX-License-Identifier: MIT
#include "graph/Refs.hpp"

#include "graph/DocumentGraph.hpp"
#include "metadata/FrontmatterRefResolver.hpp"
#include "metadata/LiveSnapshot.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <unordered_set>

namespace nimbrook::graph::Refs {

namespace payload = nimbrook::records;
namespace pf = nimbrook::platform;
using metadata::FrontmatterRefResolver;

// Indexes every path-shaped frontmatter string by its reference key. `order` runs across the whole
// snapshot, so references are ordered by document in snapshot order, then by key in code-point
// order, then by position within a list.
ReverseIndex::ReverseIndex(const metadata::MetadataIndexQuerySnapshot& snapshot, std::string_view root) {
  const std::string rootText = DocumentGraph::rootText(root);
  std::size_t order = 0;
  m_documents.reserve(snapshot.entries.size());
  for (const metadata::MetadataIndexEntry& entry : snapshot.entries) {
    const std::size_t document = m_documents.size();
    m_documents.push_back(DocumentGraph::relativePath(entry.path, rootText));
    // Keys are sorted by code point, so each document's references are numbered in the same order
    // every time.
    std::vector<const std::pair<const std::string, metadata::FrontmatterValue>*> keys;
    for (const auto& member : entry.frontmatter) {
      keys.push_back(&member);
    }
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto* a, const auto* b) { return pf::compareCodePointOrder(a->first, b->first) < 0; });
    for (const auto* member : keys) {
      const metadata::FrontmatterValue& value = member->second;
      const auto add = [&](const std::string& text) {
        // Only path-shaped texts are indexed; other strings and other value kinds are skipped.
        if (FrontmatterRefResolver::isPathShaped(text)) {
          m_byKey[FrontmatterRefResolver::referenceKey(text)].push_back(
              Reference{order++, document, member->first, text});
        }
      };
      if (value.kind() == metadata::FrontmatterValue::Kind::string) {
        add(value.asString());
      } else if (value.kind() == metadata::FrontmatterValue::Kind::list) {
        for (const std::string& item : value.asList()) {
          add(item);
        }
      }
    }
  }
}

std::vector<payload::RefsRow> ReverseIndex::directReferrers(std::string_view path, int64_t depth) const {
  // A value names the path when its key equals the path's key, or when the
  // path's key is the value's key followed by ".md".
  const std::string key = FrontmatterRefResolver::referenceKey(path);
  std::vector<const Reference*> found;
  const auto collect = [&](const std::string& lookup) {
    if (const auto hit = m_byKey.find(lookup); hit != m_byKey.end()) {
      for (const Reference& reference : hit->second) {
        found.push_back(&reference);
      }
    }
  };
  collect(key);
  // A path such as "notes/a.md" also matches values written "notes/a".
  if (key.ends_with(".md")) {
    collect(key.substr(0, key.size() - 3));
  }
  // Results from both lookups are sorted back into index order, so the rows do not depend on which
  // key matched.
  std::sort(found.begin(), found.end(), [](const Reference* a, const Reference* b) { return a->order < b->order; });
  std::vector<payload::RefsRow> rows;
  rows.reserve(found.size());
  for (const Reference* reference : found) {
    rows.push_back(payload::RefsRow{m_documents[reference->document], reference->field, reference->matched, depth});
  }
  return rows;
}

std::vector<payload::RefsRow> resolve(std::string_view targetPath, const metadata::MetadataIndexQuerySnapshot& snapshot,
                                      std::string_view workspaceRoot, int64_t depth) {
  // Rejected here, because the loop below only stops on a level equal to depth or an empty
  // frontier.
  if (depth < 1) {
    throw state::CommandError(state::ExitCode::usage, "--depth must be at least 1.");
  }
  const std::string root = pf::standardizedPath(workspaceRoot);
  const std::string target = metadata::LiveSnapshot::validatedRelativeTarget(targetPath, root);
  const ReverseIndex index(snapshot, root);

  // The target starts as seen, so self-references and cycles that lead back to it are never
  // reported.
  std::unordered_set<std::string> seen{target};
  std::vector<std::string> frontier{target};
  std::vector<payload::RefsRow> answer;
  // Breadth-first search by level. Each referrer is reported once, at the level where it is first
  // reached, and the next level only follows newly found referrers.
  for (int64_t level = 1; !frontier.empty(); ++level) {
    std::vector<std::string> next;
    for (const std::string& path : frontier) {
      for (payload::RefsRow& row : index.directReferrers(path, level)) {
        if (seen.insert(row.referrer).second) {
          next.push_back(row.referrer);
          answer.push_back(std::move(row));
        }
      }
    }
    // Stops after depth levels. With depth 2, the result holds the direct referrers and the
    // documents that refer to them.
    if (level == depth) {
      break;
    }
    frontier = std::move(next);
  }
  return answer;
}

}  // namespace nimbrook::graph::Refs
