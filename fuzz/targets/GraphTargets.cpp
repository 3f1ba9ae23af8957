// SPDX-License-Identifier: MIT
// Targets over the graph engines' own inputs: the taxonomy schema.
#include "FuzzTargets.hpp"
#include "graph/Lint.hpp"
#include "metadata/MetadataIndexQuerySnapshot.hpp"

#include <string>
#include <string_view>

namespace nimbrook::fuzz {

void taxonomySchema(std::string_view input) {
  namespace lint = graph::Lint;
  const lint::TaxonomySchema schema = lint::parseSchema(input);
  require(lint::parseSchema(input) == schema, "reading the same schema twice differs");
  require(!schema.allowedTags || schema.allowedTags->size() <= input.size(), "more tags than bytes");

  // A few documents under every rule the schema may hold: each type it names,
  // its tag field (plain or dotted), tags in and out of the vocabulary.
  metadata::MetadataIndexQuerySnapshot snapshot;
  snapshot.workspaceRoot = "/fuzz-root";
  const auto add = [&](const std::string& path, const std::string& type, std::vector<std::string> tags) {
    metadata::MetadataIndexEntry entry;
    entry.path = "/fuzz-root/" + path;
    entry.frontmatter.emplace(schema.discriminator, metadata::FrontmatterValue::string(type));
    entry.frontmatter.emplace(schema.tagField, metadata::FrontmatterValue::list(std::move(tags)));
    snapshot.entries.push_back(std::move(entry));
  };
  add("a.md", "", {});
  add("archive/b.md", "spec", {"x", "x"});
  std::size_t index = 0;
  for (const auto& [type, keys] : schema.requiredKeys) {
    add("t/" + std::to_string(index++) + ".md", type, {type});
    if (index > 16) {
      break;
    }
  }
  for (const auto& [type, tags] : schema.allowedTagsByType) {
    add("v/" + std::to_string(index++) + ".md", type, {tags.empty() ? std::string() : *tags.begin(), "?"});
    if (index > 32) {
      break;
    }
  }
  for (const auto& finding : lint::validate(snapshot, schema, "/fuzz-root")) {
    require(finding.rule == "unknown-tag" || finding.rule == "missing-key" || finding.rule == "tag-count-min" ||
                finding.rule == "tag-count-max",
            "unknown rule " + finding.rule);
    require(lint::isInScope(finding.path, schema), "a finding out of scope");
  }
}

}  // namespace nimbrook::fuzz
