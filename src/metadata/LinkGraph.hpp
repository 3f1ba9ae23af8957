// SPDX-License-Identifier: MIT
#pragma once

#include "platform/Json.hpp"
#include "platform/Result.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace nimbrook::metadata {

/// Document-to-document links in both directions. Paths are opaque strings
/// here; in live snapshots they are the entries' absolute paths.
struct LinkGraph {
  using PathLists = std::map<std::string, std::vector<std::string>, std::less<>>;

  /// For every document path, the paths its links point to.
  PathLists outboundByPath;
  /// For every path that at least one document links to, the documents that
  /// link to it. A path without incoming links has no key.
  PathLists reverseByPath;

  /// The empty graph.
  LinkGraph() = default;

  /// Builds both maps: every outbound list deduplicated and sorted ascending
  /// (keys with no links kept, mapping to an empty list); a reverse key for
  /// each path named in some outbound list (keys or not), listing its sources
  /// sorted ascending (a self link lists the document itself). Ascending is
  /// code-point order of the NFC forms, ties broken by bytes; duplicates are
  /// byte-equal paths. Never fails.
  explicit LinkGraph(PathLists outboundByPath);

  friend bool operator==(const LinkGraph&, const LinkGraph&) = default;

  /// `{"outboundByPath":{…},"reverseByPath":{…}}`.
  platform::JsonValue toJson() const;
  /// Reads both maps as stored (both keys required, arrays of strings); the
  /// reverse map is not derived again and nothing is re-sorted.
  static platform::Result<LinkGraph> fromJson(const platform::JsonValue& json);
};

}  // namespace nimbrook::metadata
