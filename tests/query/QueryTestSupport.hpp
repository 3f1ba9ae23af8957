// SPDX-License-Identifier: MIT
#pragma once

#include "metadata/FrontmatterValue.hpp"
#include "metadata/MetadataIndexEntry.hpp"
#include "metadata/MetadataIndexQuerySnapshot.hpp"
#include "platform/Dates.hpp"

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Hand-built metadata for the query engine's tests: documents under the
// workspace "/ws" with the frontmatter, tags and mentions a test names.
namespace nimbrook::query::testsupport {

using Value = metadata::FrontmatterValue;

// Every entry path starts with this root. Tests that move the workspace rewrite paths by dropping
// these three characters.
inline constexpr const char* kRoot = "/ws";

inline Value text(std::string value) {
  return Value::string(std::move(value));
}
inline Value number(double value) {
  return Value::number(value);
}
inline Value list(std::vector<std::string> items) {
  return Value::list(std::move(items));
}

/// Midnight UTC (plus the given time) of a calendar day.
inline platform::Date utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  // Hour, minute and second default to zero. The components must form a date that
  // dateFromComponents accepts, because its result is dereferenced directly.
  return *platform::dateFromComponents(year, month, day, hour, minute, second, platform::TimeZone::utc());
}

// Tests fill Doc by position, so the field order is what they rely on: path, frontmatter, tags,
// mentions, then modifiedAt.
struct Doc {
  std::string relativePath;
  std::map<std::string, Value> frontmatter = {};
  std::set<std::string> tags = {};
  std::set<std::string> mentions = {};
  // Unless a test says otherwise, every document is modified 1 January 2026 and created 1 January
  // 2025, before any now the tests use.
  platform::Date modifiedAt = utc(2026, 1, 1);
  platform::Date createdAt = utc(2025, 1, 1);
};

inline metadata::MetadataIndexEntry entry(const Doc& doc) {
  metadata::MetadataIndexEntry out;
  // The absolute path is root, slash, relative path, e.g. "/ws/notes/b.md".
  out.path = std::string(kRoot) + "/" + doc.relativePath;
  for (const auto& [key, value] : doc.frontmatter) {
    out.frontmatter.emplace(key, value);
  }
  // Tags and mentions come over as ordered sets, so any duplicates a test writes have already
  // collapsed.
  out.tags = doc.tags;
  out.mentions = doc.mentions;
  out.modifiedAt = doc.modifiedAt;
  out.createdAt = doc.createdAt;
  out.contentHash = std::string(64, '0');
  return out;
}

// outbound maps absolute source paths to absolute targets. Entries keep the order of docs, and
// builtAt is the same instant as the evaluator tests' kNow.
inline metadata::MetadataIndexQuerySnapshot snapshot(const std::vector<Doc>& docs,
                                                     metadata::LinkGraph::PathLists outbound = {}) {
  metadata::MetadataIndexQuerySnapshot out;
  out.workspaceRoot = kRoot;
  for (const auto& doc : docs) {
    out.entries.push_back(entry(doc));
  }
  out.linkGraph = metadata::LinkGraph(std::move(outbound));
  out.builtAt = utc(2026, 3, 4, 12);
  return out;
}

}  // namespace nimbrook::query::testsupport
