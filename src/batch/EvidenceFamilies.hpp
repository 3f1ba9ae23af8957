// SPDX-License-Identifier: MIT
#pragma once

#include "context/Records.hpp"

#include <string>
#include <vector>

namespace nimbrook::platform {
class JsonWriter;
}

namespace nimbrook::batch {

/// The requested sources of a batch grouped by the documents their chosen
/// frontmatter fields link to: sources that reach a common target, or each
/// other, through those links form one family. States only what the declared
/// links show; independence between families is not established.
struct EvidenceFamilies {
  /// What one batch item contributes.
  struct Item {
    /// The item's source path.
    std::string path;
    /// The item's typed relations, in order.
    std::vector<context::Relation> relations;
    /// Whether the item's relations page was complete.
    bool relationsComplete = false;
  };

  struct Family {
    std::string id;
    std::vector<std::string> members;
    std::vector<std::string> anchors;
    std::vector<context::Relation> evidence;
    void write(platform::JsonWriter& writer) const;
  };

  std::vector<std::string> fields;
  bool complete = true;
  std::vector<Family> groups;
  std::vector<context::Relation> unresolved;

  /// Groups `items` (in response order) by the links through `fields`.
  static EvidenceFamilies make(const std::vector<Item>& items, const std::vector<std::string>& fields);

  void write(platform::JsonWriter& writer) const;
};

/// Whether `a` sorts before `b` by the Unicode scalars of their canonically
/// composed forms (the raw bytes break ties).
bool composedPathPrecedes(const std::string& a, const std::string& b);

}  // namespace nimbrook::batch
