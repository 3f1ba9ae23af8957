// SPDX-License-Identifier: MIT
#pragma once

#include "context/AgentCLIContextRecords.hpp"

#include <string>
#include <vector>

namespace nimbrook::platform {
class JsonWriter;
}

namespace nimbrook::scope {

/// The requested sources of a batch grouped by the documents their chosen
/// frontmatter fields link to: sources that reach a common target, or each
/// other, through those links form one family. States only what the declared
/// links show; independence between families is not established.
struct AgentCLIEvidenceFamilies {
  /// What one batch item contributes.
  struct Item {
    /// The item's source path.
    std::string path;
    /// The item's typed relations, in order.
    std::vector<context::AgentCLIContextRelation> relations;
    /// Whether the item's relations page was complete.
    bool relationsComplete = false;
  };

  struct Family {
    std::string id;
    std::vector<std::string> members;
    std::vector<std::string> anchors;
    std::vector<context::AgentCLIContextRelation> evidence;
    void write(platform::JsonWriter& writer) const;
  };

  std::vector<std::string> fields;
  bool complete = true;
  std::vector<Family> groups;
  std::vector<context::AgentCLIContextRelation> unresolved;

  /// Groups `items` (in response order) by the links through `fields`.
  static AgentCLIEvidenceFamilies make(const std::vector<Item>& items, const std::vector<std::string>& fields);

  void write(platform::JsonWriter& writer) const;
};

/// Whether `a` sorts before `b` by the Unicode scalars of their canonically
/// composed forms (the raw bytes break ties).
bool composedPathPrecedes(const std::string& a, const std::string& b);

}  // namespace nimbrook::scope
