// SPDX-License-Identifier: MIT
#include "graph/Lint.hpp"

#include "graph/DocumentGraph.hpp"
#include "metadata/YamlNode.hpp"
#include "platform/FileReads.hpp"
#include "platform/FileStatus.hpp"
#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <cerrno>
#include <fnmatch.h>

namespace nimbrook::graph::Lint {

namespace payload = nimbrook::records;
namespace pf = nimbrook::platform;
using metadata::YamlNode;

namespace {

// A list; a scalar counts as a one-item list (empty scalar: empty list); a
// map as nothing.
std::optional<std::vector<std::string>> listOf(const YamlNode* node) {
  // A null node stands for an absent key and gives nullopt, the same result as a map.
  return node == nullptr ? std::nullopt : node->listValue();
}

// An absent key or a list or map keeps the default, so "tag_field: [a]" leaves "tags".
std::string scalarOr(const YamlNode* node, std::string fallback) {
  return node != nullptr && node->kind() == YamlNode::Kind::scalar ? node->text() : fallback;
}

// Only a map gives a rule. Each bound comes from its key's `intValue`, and an absent key leaves
// that bound unset, so a map without either key gives a rule with no bounds.
std::optional<TagCountRule> tagCountOf(const YamlNode* node) {
  if (node == nullptr || node->kind() != YamlNode::Kind::map) {
    return std::nullopt;
  }
  const auto bound = [&](const char* key) -> std::optional<int64_t> {
    const YamlNode* value = (*node)[key];
    return value == nullptr ? std::nullopt : value->intValue();
  };
  return TagCountRule{bound("min"), bound("max")};
}

// Returns nullopt, meaning "no vocabulary", only for an absent key or a map. An empty scalar or
// empty list gives an empty set, which makes every tag unknown.
std::optional<std::set<std::string>> allowedOf(const YamlNode* node) {
  std::optional<std::vector<std::string>> items = listOf(node);
  if (!items) {
    return std::nullopt;
  }
  return std::set<std::string>(items->begin(), items->end());
}

std::string rewritten(std::string pattern) {
  for (const std::string_view from : {std::string_view("**/"), std::string_view("**")}) {
    for (std::size_t at = pattern.find(from); at != std::string::npos; at = pattern.find(from, at + 1)) {
      pattern.replace(at, from.size(), "*");
    }
  }
  return pattern;
}

bool globMatches(const std::string& pattern, std::string_view path) {
  const std::string whole(path);
  const std::size_t slash = whole.rfind('/');
  const std::string last = slash == std::string::npos ? whole : whole.substr(slash + 1);
  const std::string glob = rewritten(pattern);
  return fnmatch(glob.c_str(), whole.c_str(), 0) == 0 || fnmatch(glob.c_str(), last.c_str(), 0) == 0;
}

// The value under `keyPath`, or else (for a dotted path) under its last
// non-empty piece.
const metadata::FrontmatterValue* frontmatterValue(const metadata::MetadataIndexEntry& entry,
                                                   const std::string& keyPath) {
  // The whole key path is tried first, so a literal key containing dots takes precedence.
  if (const auto found = entry.frontmatter.find(keyPath); found != entry.frontmatter.end()) {
    return &found->second;
  }
  if (keyPath.find('.') == std::string::npos) {
    return nullptr;
  }
  std::string last;
  std::size_t start = 0;
  // Keeps the last non-empty piece: "a.b." gives "b", and "..." gives nothing. When start reaches
  // the end, dot equals the size and the loop leaves at size + 1.
  while (start <= keyPath.size()) {
    const std::size_t dot = std::min(keyPath.find('.', start), keyPath.size());
    if (dot > start) {
      last = keyPath.substr(start, dot - start);
    }
    start = dot + 1;
  }
  if (last.empty()) {
    return nullptr;
  }
  // Only that last piece is looked up, and only among the top-level keys, so "meta.tags" reads the
  // key "tags".
  const auto found = entry.frontmatter.find(last);
  return found == entry.frontmatter.end() ? nullptr : &found->second;
}

}  // namespace

TaxonomySchema parseSchemaFile(const std::string& path) {
  // `statFollow` follows links, so only a path that leads nowhere counts as not found. Every other
  // failure is reported as unreadable below.
  if (!pf::statFollow(path).hasValue()) {
    throw state::CommandError(state::ExitCode::usage, "Schema file not found: " + path);
  }
  pf::FileResult<std::string> text = pf::readRegularFile(path, kMaxSchemaBytes);
  if (!text.hasValue() || !pf::isValidUTF8(*text)) {
    throw state::CommandError(state::ExitCode::usage, "Could not read schema file: " + path);
  }
  return parseSchema(*text);
}

TaxonomySchema parseSchema(std::string_view yaml) {
  const YamlNode root = YamlNode::parse(yaml);
  TaxonomySchema schema;
  // An absent or non-scalar value keeps these defaults.
  schema.tagField = scalarOr(root["tag_field"], "tags");
  schema.discriminator = scalarOr(root["discriminator"], "doc_type");
  schema.allowedTags = allowedOf(root["allowed_tags"]);
  schema.tagCount = tagCountOf(root["tag_count"]).value_or(TagCountRule{});
  // The per-type section is named after the discriminator, so with the discriminator "kind" the
  // section "by_kind" is read.
  if (const YamlNode* byType = root["by_" + schema.discriminator];
      byType != nullptr && byType->kind() == YamlNode::Kind::map) {
    for (const auto& [type, rules] : byType->members()) {
      if (rules.kind() != YamlNode::Kind::map) {
        continue;
      }
      // A type without its own list keeps no entry and falls back to the global vocabulary in
      // `validate`.
      if (std::optional<std::set<std::string>> allowed = allowedOf(rules["allowed_tags"])) {
        schema.allowedTagsByType[type] = std::move(*allowed);
      }
      if (const std::optional<TagCountRule> count = tagCountOf(rules["tag_count"]);
          count && (count->min || count->max)) {
        schema.tagCountByType[type] = *count;
      }
    }
  }
  if (const YamlNode* required = root["required_keys"];
      required != nullptr && required->kind() == YamlNode::Kind::map) {
    for (const auto& [type, keys] : required->members()) {
      // A map, or a value with no list form, gives an empty list, so that type requires nothing.
      schema.requiredKeys[type] = keys.listValue().value_or(std::vector<std::string>{});
    }
  }
  schema.include = listOf(root["include"]).value_or(std::vector<std::string>{});
  schema.exclude = listOf(root["exclude"]).value_or(std::vector<std::string>{});
  return schema;
}

bool isInScope(std::string_view path, const TaxonomySchema& schema) {
  const auto matches = [&](const std::string& pattern) { return globMatches(pattern, path); };
  // An exclude match wins over any include match.
  if (std::any_of(schema.exclude.begin(), schema.exclude.end(), matches)) {
    return false;
  }
  return schema.include.empty() || std::any_of(schema.include.begin(), schema.include.end(), matches);
}

std::vector<payload::LintFinding> validate(const metadata::MetadataIndexQuerySnapshot& snapshot,
                                           const TaxonomySchema& schema, std::string_view workspaceRoot) {
  // Computed once and used to make every entry's path relative.
  const std::string rootText = DocumentGraph::rootText(workspaceRoot);
  std::vector<payload::LintFinding> findings;
  for (const metadata::MetadataIndexEntry& entry : snapshot.entries) {
    const std::string path = DocumentGraph::relativePath(entry.path, rootText);
    if (!isInScope(path, schema)) {
      continue;
    }
    std::optional<std::string> type;
    // The discriminator is looked up as a plain key only, with no dotted fallback. When its value
    // yields no strings, the document has no type.
    if (const auto found = entry.frontmatter.find(schema.discriminator); found != entry.frontmatter.end()) {
      std::vector<std::string> texts = found->second.stringValues();
      if (!texts.empty()) {
        type = std::move(texts.front());
      }
    }
    std::optional<std::vector<std::string>> tags;
    // An absent tag field skips both the vocabulary and count checks. A present but empty value
    // counts as 0 tags and can fail a minimum.
    if (const metadata::FrontmatterValue* value = frontmatterValue(entry, schema.tagField)) {
      tags = value->stringValues();
    }

    // A type's own vocabulary replaces the global one rather than adding to it.
    const std::set<std::string>* allowed = schema.allowedTags ? &*schema.allowedTags : nullptr;
    if (type) {
      if (const auto byType = schema.allowedTagsByType.find(*type); byType != schema.allowedTagsByType.end()) {
        allowed = &byType->second;
      }
    }
    if (allowed != nullptr && tags) {
      // One finding is made for each offending tag, in tag order, so a repeated unknown tag is
      // reported each time it appears.
      for (const std::string& tag : *tags) {
        if (!allowed->contains(tag)) {
          findings.push_back({path, "unknown-tag", tag, "Tag '" + tag + "' is not in the allowed vocabulary."});
        }
      }
    }
    if (type) {
      if (const auto keys = schema.requiredKeys.find(*type); keys != schema.requiredKeys.end()) {
        for (const std::string& key : keys->second) {
          // Required keys use the same dotted-path fallback as the tag field.
          if (frontmatterValue(entry, key) == nullptr) {
            findings.push_back(
                {path, "missing-key", key,
                 "Required key '" + key + "' missing for " + schema.discriminator + "='" + *type + "'."});
          }
        }
      }
    }
    if (tags) {
      // Like the vocabulary, a type's own count rule replaces the global rule.
      const TagCountRule* rule = &schema.tagCount;
      if (type) {
        if (const auto byType = schema.tagCountByType.find(*type); byType != schema.tagCountByType.end()) {
          rule = &byType->second;
        }
      }
      const auto count = static_cast<int64_t>(tags->size());
      const std::string n = std::to_string(count);
      if (rule->min && count < *rule->min) {
        findings.push_back({path, "tag-count-min", n,
                            "Document has " + n + " tag(s); minimum is " + std::to_string(*rule->min) + "."});
      }
      if (rule->max && count > *rule->max) {
        findings.push_back({path, "tag-count-max", n,
                            "Document has " + n + " tag(s); maximum is " + std::to_string(*rule->max) + "."});
      }
    }
  }
  return findings;
}

}  // namespace nimbrook::graph::Lint
