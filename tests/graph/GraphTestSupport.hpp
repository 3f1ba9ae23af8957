// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/LiveSnapshot.hpp"

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace nimbrook::graph::testing {

// Root that every test document path hangs under; `absolute` joins it and a relative path with one
// slash, so "a.md" becomes "/nonexistent-graph-root/a.md".
inline constexpr const char* kRoot = "/nonexistent-graph-root";

using metadata::FrontmatterValue;

/// A document of an in-memory workspace under `kRoot`.
struct Doc {
  std::string path;
  // Keys and values in listed order; each pair is emplaced into the entry's frontmatter.
  std::vector<std::pair<std::string, FrontmatterValue>> frontmatter = {};
  std::vector<std::string> tags = {};
  /// Resolved links: (kind, raw target, workspace-relative target or "" for dangling).
  std::vector<std::tuple<metadata::MarkdownLinkKind, std::string, std::string>> links = {};
};

inline FrontmatterValue text(std::string value) {
  return FrontmatterValue::string(std::move(value));
}
inline FrontmatterValue list(std::vector<std::string> items) {
  return FrontmatterValue::list(std::move(items));
}

inline std::string absolute(const std::string& relative) {
  return std::string(kRoot) + "/" + relative;
}

/// A graph snapshot of `docs`, entries in the given order.
inline metadata::LiveSnapshot::GraphSnapshot snapshotOf(const std::vector<Doc>& docs) {
  metadata::LiveSnapshot::GraphSnapshot snapshot;
  snapshot.query.workspaceRoot = kRoot;
  for (const Doc& doc : docs) {
    metadata::MetadataIndexEntry entry;
    entry.path = absolute(doc.path);
    for (const auto& [key, value] : doc.frontmatter) {
      entry.frontmatter.emplace(key, value);
    }
    entry.tags.insert(doc.tags.begin(), doc.tags.end());
    std::vector<metadata::MarkdownOutboundLink> links;
    for (const auto& [kind, raw, target] : doc.links) {
      // An empty target maps to `std::nullopt`, the dangling case; any other target is made
      // absolute like the entry path.
      links.push_back(metadata::MarkdownOutboundLink{
          kind, raw, target.empty() ? std::nullopt : std::optional<std::string>(absolute(target))});
    }
    snapshot.typedLinksByPath[entry.path] = std::move(links);
    snapshot.query.entries.push_back(std::move(entry));
  }
  return snapshot;
}

// Short names for the two link kinds, used in `Doc::links` tuples.
inline constexpr auto wiki = metadata::MarkdownLinkKind::wikilink;
inline constexpr auto md = metadata::MarkdownLinkKind::mdlink;

}  // namespace nimbrook::graph::testing
