// SPDX-License-Identifier: MIT
#include "batch/EvidenceFamilies.hpp"

#include "platform/Digest.hpp"
#include "platform/Unicode.hpp"
#include "records/RecordJson.hpp"

#include <algorithm>
#include <map>
#include <set>

namespace nimbrook::batch {

namespace {

using context::Relation;
using context::RelationStatus;
using platform::JsonValue;

// A relation counts as a family link only when it is outgoing, names one of the caller's chosen
// fields, and has a type that starts with "frontmatter:". The rfind at position 0 tests only that
// prefix. Incoming links, and links without a field, never join families.
bool isFamilyLink(const Relation& relation, const std::vector<std::string>& fields) {
  return relation.direction == context::Direction::outgoing && relation.field &&
         std::find(fields.begin(), fields.end(), *relation.field) != fields.end() &&
         relation.type.rfind("frontmatter:", 0) == 0;
}

// Uses a linear search with Relation's own equality, so the first occurrence keeps its place. When
// two items report the same link, it is added only once.
void appendOnce(std::vector<Relation>& list, const Relation& relation) {
  if (std::find(list.begin(), list.end(), relation) == list.end()) {
    list.push_back(relation);
  }
}

void writeRelations(platform::JsonWriter& writer, const std::vector<Relation>& list) {
  writer.array(list, [](platform::JsonWriter& each, const Relation& relation) { relation.write(each); });
}

JsonValue strings(const std::vector<std::string>& list) {
  return JsonValue(JsonValue::Array(list.begin(), list.end()));
}

}  // namespace

// Ties on the composed form fall back to the raw bytes, so the order stays fixed. For example, a
// decomposed and a precomposed spelling of the same name compare equal after NFC and are then
// ordered by their bytes.
bool composedPathPrecedes(const std::string& a, const std::string& b) {
  const std::string composedA = platform::toNFC(a);
  const std::string composedB = platform::toNFC(b);
  if (composedA != composedB) {
    return composedA < composedB;
  }
  return a < b;
}

EvidenceFamilies EvidenceFamilies::make(const std::vector<Item>& items, const std::vector<std::string>& fields) {
  EvidenceFamilies block;
  block.fields = fields;
  std::set<std::string> requested;
  std::vector<Relation> resolved;
  for (const Item& item : items) {
    requested.insert(item.path);
    // One item with an incomplete relations page marks the whole block incomplete, because links
    // it did not report could join or split families.
    if (!item.relationsComplete) {
      block.complete = false;
    }
    for (const Relation& relation : item.relations) {
      if (!isFamilyLink(relation, fields)) {
        continue;
      }
      const bool isResolved =
          relation.status == RelationStatus::resolvedMarkdown || relation.status == RelationStatus::resolvedNonMarkdown;
      // Only resolved links feed the graph. Every other family link is kept once in the unresolved
      // list.
      appendOnce(isResolved ? resolved : block.unresolved, relation);
    }
  }
  // An unresolved link also makes the block incomplete, because its unknown target could connect
  // families.
  if (!block.unresolved.empty()) {
    block.complete = false;
  }

  // The adjacency is undirected because each resolved link is stored both ways. Two sources
  // linking to one target therefore land in one component through that target.
  std::map<std::string, std::set<std::string>> graph;
  for (const Relation& link : resolved) {
    graph[link.source].insert(link.target);
    graph[link.target].insert(link.source);
  }
  // Walks start only from requested paths, taken in composed order. Each family is found from its
  // first member, and the families come out in that order. Paths that are only targets are reached
  // through links alone.
  std::vector<std::string> order(requested.begin(), requested.end());
  std::stable_sort(order.begin(), order.end(), composedPathPrecedes);
  std::set<std::string> placed;
  for (const std::string& start : order) {
    if (placed.count(start) != 0) {
      continue;
    }
    // The connected component, walked with an explicit stack.
    std::vector<std::string> component;
    std::vector<std::string> stack{start};
    placed.insert(start);
    while (!stack.empty()) {
      std::string node = std::move(stack.back());
      stack.pop_back();
      for (const std::string& next : graph[node]) {
        // The second member of insert's result is true only the first time a path is seen. So each
        // node is pushed once and cycles end.
        if (placed.insert(next).second) {
          stack.push_back(next);
        }
      }
      component.push_back(std::move(node));
    }
    // The component is sorted before hashing, so the id does not depend on the order of the stack
    // walk.
    std::stable_sort(component.begin(), component.end(), composedPathPrecedes);
    Family family;
    const platform::Result<std::string> encoded =
        platform::writeJson(strings(component), platform::JsonWriteOptions{false, false, true});
    // The id is the SHA-256 of the sorted paths written as a JSON array. If writing fails, empty
    // text is hashed instead.
    family.id = "sha256:" + platform::sha256Hex(encoded ? *encoded : std::string());
    const std::set<std::string> members(component.begin(), component.end());
    for (const std::string& node : component) {
      (requested.count(node) != 0 ? family.members : family.anchors).push_back(node);
    }
    // Evidence is every resolved link with both ends in this component, kept in the order it was
    // first seen.
    for (const Relation& link : resolved) {
      if (members.count(link.source) != 0 && members.count(link.target) != 0) {
        family.evidence.push_back(link);
      }
    }
    block.groups.push_back(std::move(family));
  }
  return block;
}

void EvidenceFamilies::Family::write(platform::JsonWriter& writer) const {
  writer.openObject();
  records::member(writer, "anchors", anchors);
  writer.key("evidence");
  writeRelations(writer, evidence);
  records::member(writer, "id", id);
  records::member(writer, "members", members);
  writer.close('}');
}

// Keys are written in sorted order. The fixed strings state the basis and scope of the grouping,
// and that independence is not established.
void EvidenceFamilies::write(platform::JsonWriter& writer) const {
  writer.openObject();
  records::member(writer, "basis", "caller_selected_derivation_fields");
  records::member(writer, "complete", complete);
  records::member(writer, "fields", fields);
  records::member(writer, "groups", groups);
  records::member(writer, "independence", "not_established");
  records::member(writer, "scope", "requested_sources_and_direct_targets");
  writer.key("unresolved");
  writeRelations(writer, unresolved);
  writer.close('}');
}

}  // namespace nimbrook::batch
