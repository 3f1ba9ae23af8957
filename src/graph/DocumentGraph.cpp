// SPDX-License-Identifier: MIT
#include "graph/DocumentGraph.hpp"

#include "metadata/FrontmatterRefResolver.hpp"
#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

namespace nimbrook::graph::DocumentGraph {

namespace payload = nimbrook::records;
namespace pf = nimbrook::platform;

namespace {

// The fixed edge type texts. Frontmatter types are the prefix followed by the field name, so a
// field "parent" gives the type "frontmatter:parent".
constexpr const char* kTypeWikilink = "wikilink";
constexpr const char* kTypeMdlink = "mdlink";
constexpr const char* kTypeTag = "tag";
constexpr std::string_view kFrontmatterPrefix = "frontmatter:";

// Used to match category names loosely: " Tag " becomes "tag".
std::string trimmedLowercase(std::string_view text) {
  return pf::lowercased(pf::trimmedView(text, pf::TrimSet::whitespaces));
}

// Texts in code-point order; plain ASCII texts sort as bytes (the same order).
void sortTexts(std::vector<std::string>& texts) {
  // Byte order and code-point order agree on ASCII, and ASCII texts compare equal only when their
  // bytes are equal, so the unstable std::sort cannot reorder anything visible. Otherwise the
  // comparator may find different texts equal, and stable_sort keeps such texts in input order.
  if (std::all_of(texts.begin(), texts.end(), [](const std::string& text) { return pf::isASCII(text); })) {
    std::sort(texts.begin(), texts.end());
  } else {
    std::stable_sort(texts.begin(), texts.end(), pf::CodePointLess());
  }
}

// The places of `texts` in code-point order: positions of a stable sort,
// shared by canonically equal texts, so places compare as the texts do.
std::vector<uint32_t> placesOf(const std::vector<std::string>& texts) {
  // Sorts positions rather than the texts, so each input index learns where it lands.
  std::vector<uint32_t> order(texts.size());
  for (uint32_t index = 0; index < order.size(); ++index) {
    order[index] = index;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return pf::compareCodePointOrder(texts[a], texts[b]) < 0; });
  std::vector<uint32_t> places(texts.size());
  for (std::size_t position = 0; position < order.size(); ++position) {
    // A text equal to the one before it takes that one's place, not its own position. Example:
    // {"b","a","b"} sorts to positions [1,0,2], and the places come out [1,0,1].
    const bool tie = position > 0 && pf::compareCodePointOrder(texts[order[position - 1]], texts[order[position]]) == 0;
    places[order[position]] = tie ? places[order[position - 1]] : static_cast<uint32_t>(position);
  }
  return places;
}

// The workspace-relative form of an absolute document path, as a view.
std::string_view relativeView(std::string_view path, std::string_view rootText) {
  // A path that does not start with the root is returned whole. It then only matches a document or
  // scope path written the same way.
  return path.starts_with(rootText) ? path.substr(rootText.size()) : path;
}

// Edge types by number, each text once; numbers in order of first use.
class TypeNumbers {
 public:
  // Holds a reference to the caller's list, which must outlive this object. The returned numbers
  // are indexes into that list.
  explicit TypeNumbers(std::vector<std::string>& types) : m_types(types) {}
  uint32_t number(std::string_view type) {
    if (const auto found = m_numbers.find(type); found != m_numbers.end()) {
      return found->second;
    }
    // The map keys are their own strings, so later growth of the list cannot leave them dangling.
    m_types.emplace_back(type);
    const auto number = static_cast<uint32_t>(m_types.size() - 1);
    m_numbers.emplace(m_types.back(), number);
    return number;
  }
  // Caches by field name, so the prefixed text is built only once per field. The number it returns
  // is the same one number() gives for the prefixed text.
  uint32_t frontmatter(const std::string& field) {
    if (const auto found = m_fields.find(field); found != m_fields.end()) {
      return found->second;
    }
    const uint32_t type = number(std::string(kFrontmatterPrefix) + field);
    m_fields.emplace(field, type);
    return type;
  }

 private:
  std::vector<std::string>& m_types;
  std::map<std::string, uint32_t, std::less<>> m_numbers;
  std::map<std::string, uint32_t, std::less<>> m_fields;
};

}  // namespace

// Reached only for a value outside the named cases.
std::string_view rawValue(EdgeCategory category) {
  switch (category) {
  case EdgeCategory::wikilink:
    return "wikilink";
  case EdgeCategory::mdlink:
    return "mdlink";
  case EdgeCategory::frontmatter:
    return "frontmatter";
  case EdgeCategory::tag:
    return "tag";
  }
  return "wikilink";
}

// Tags are left out unless asked for.
CategorySet defaultCategories() {
  return {EdgeCategory::wikilink, EdgeCategory::mdlink, EdgeCategory::frontmatter};
}

// Reads a comma-separated, case-insensitive list. Empty pieces are skipped, so "wikilink,,TAG"
// gives {wikilink, tag}, and ", ," gives the defaults.
CategorySet parseCategories(const std::optional<std::string>& text) {
  if (!text || pf::trimmedView(*text, pf::TrimSet::whitespaces).empty()) {
    return defaultCategories();
  }
  CategorySet result;
  std::size_t start = 0;
  // The `<=` lets the piece after the last comma be read. With no comma left, find returns npos,
  // min turns it into size, and start moves past the end.
  while (start <= text->size()) {
    const std::size_t comma = std::min(text->find(',', start), text->size());
    const std::string piece = trimmedLowercase(std::string_view(*text).substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) {
      continue;
    }
    const auto* found = std::find_if(kAllCategories.begin(), kAllCategories.end(),
                                     [&](EdgeCategory category) { return rawValue(category) == piece; });
    if (found == kAllCategories.end()) {
      // Any unknown piece fails the whole list, even if other pieces are valid.
      throw state::CommandError(state::ExitCode::usage, "Unknown edge type '" + piece +
                                                            "'. Known edge types: wikilink, mdlink, frontmatter, tag.");
    }
    result.insert(*found);
  }
  return result.empty() ? defaultCategories() : result;
}

std::string rootText(std::string_view root) {
  return pf::folderPrefix(pf::standardizedPath(root));
}

std::string relativePath(std::string_view path, std::string_view rootText) {
  return std::string(pf::afterFolderPrefix(path, rootText));
}

// Joins the index's own tags with the frontmatter values under "tags" and "tag".
std::vector<std::string> mergedTags(const metadata::MetadataIndexEntry& entry) {
  std::vector<std::string> tags(entry.tags.begin(), entry.tags.end());
  for (const char* key : {"tags", "tag"}) {
    if (const auto found = entry.frontmatter.find(key); found != entry.frontmatter.end()) {
      for (std::string& value : found->second.stringValues()) {
        tags.push_back(std::move(value));
      }
    }
  }
  // Each text once (byte equality), then in code-point order.
  std::sort(tags.begin(), tags.end());
  // unique needs the byte sort just before it. Texts that are canonically equal but differ in
  // bytes both survive.
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  if (!std::all_of(tags.begin(), tags.end(), [](const std::string& tag) { return pf::isASCII(tag); })) {
    std::stable_sort(tags.begin(), tags.end(), pf::CodePointLess());
  }
  return tags;
}

// Numbers every path, classifies every link and reference as a node edge, a boundary edge, a
// dangling edge or an external reference, builds the tag lists, and sorts each source's edges.
Table table(const metadata::LiveSnapshot::GraphSnapshot& graphSnapshot, const CategorySet& categories,
            const Scope& scope) {
  const metadata::MetadataIndexQuerySnapshot& snapshot = graphSnapshot.query;
  const std::string root = rootText(snapshot.workspaceRoot);
  Table result;
  // True whenever a scope path set is given, even an empty one.
  result.scoped = scope.paths.has_value();

  // Documents by relative path (a later duplicate replaces an earlier one);
  // a scope adds its own paths, documents or not.
  std::unordered_map<std::string_view, const metadata::MetadataIndexEntry*> documents;
  documents.reserve(snapshot.entries.size());
  for (const metadata::MetadataIndexEntry& entry : snapshot.entries) {
    // Keyed by the relative view, so two entries whose paths differ only in the root prefix
    // collapse into one.
    documents[relativeView(entry.path, root)] = &entry;
  }
  std::vector<std::string>& paths = result.paths;
  paths.reserve(documents.size() + (scope.paths ? scope.paths->size() : 0));
  for (const auto& [path, entry] : documents) {
    paths.emplace_back(path);
  }
  // Scope paths without a document still get a number, so links to them can be found by numberOf.
  if (scope.paths) {
    for (const std::string& path : *scope.paths) {
      if (!documents.contains(path)) {
        paths.push_back(path);
      }
    }
  }
  sortTexts(paths);
  const std::size_t count = paths.size();
  result.pathOrder.resize(count);
  result.documents.resize(count, nullptr);
  result.isNode.resize(count, 0);
  std::vector<char> inNodeSet(count, 0);
  std::unordered_map<std::string_view, uint32_t> numbers;
  numbers.reserve(count);
  for (uint32_t index = 0; index < count; ++index) {
    // The paths are already sorted, so comparing neighbours is enough to give canonically equal
    // paths one shared place.
    const bool tie = index > 0 && pf::compareCodePointOrder(paths[index - 1], paths[index]) == 0;
    result.pathOrder[index] = tie ? result.pathOrder[index - 1] : index;
    numbers.emplace(paths[index], index);
    if (const auto document = documents.find(paths[index]); document != documents.end()) {
      result.documents[index] = document->second;
    }
    // Without a scope, every path is in the node set. A node must also have a document, so scope
    // paths with no document are in the set but are never sources.
    inNodeSet[index] = scope.paths ? scope.paths->contains(paths[index]) : 1;
    result.isNode[index] = inNodeSet[index] != 0 && result.documents[index] != nullptr;
  }
  // Returns nothing for a target that is neither a document path nor a scope path.
  const auto numberOf = [&](std::string_view path) -> std::optional<uint32_t> {
    const auto found = numbers.find(path);
    return found == numbers.end() ? std::nullopt : std::optional(found->second);
  };

  // Links and frontmatter references, source by source in path order. Each
  // source's edges are sorted once the order of the types is known.
  TypeNumbers types(result.types);
  const bool wantWikilinks = categories.contains(EdgeCategory::wikilink);
  const bool wantMdlinks = categories.contains(EdgeCategory::mdlink);
  // Both link types are numbered even when they are not wanted. This keeps their numbers fixed at
  // 0 and 1.
  const uint32_t wikilinkType = types.number(kTypeWikilink);
  const uint32_t mdlinkType = types.number(kTypeMdlink);
  std::optional<metadata::FrontmatterRefResolver> resolver;
  if (categories.contains(EdgeCategory::frontmatter)) {
    // The resolver is built only when frontmatter edges are asked for.
    resolver.emplace(snapshot, snapshot.workspaceRoot);
  }
  // Sorts a resolved target into its list. Targets with no number are dropped. Targets in the node
  // set become edges. Documents outside a scope become boundary edges. Anything else is dropped;
  // without a scope this last case cannot arise.
  const auto place = [&](uint32_t source, uint32_t type, std::string_view target) {
    const std::optional<uint32_t> number = numberOf(target);
    if (!number) {
      return;
    }
    if (inNodeSet[*number] != 0) {
      result.edges.push_back(Table::Edge{source, type, *number, 0});
    } else if (result.scoped && result.documents[*number] != nullptr) {
      result.boundaryEdges.push_back(Table::Edge{source, type, *number, 0});
    }
  };
  // Fresh memory is costly: the list is sized once for every link.
  std::size_t linkCount = 0;
  // Counts the links of every document, including ones that never become sources, so the count is
  // an upper bound for the edge list.
  for (const auto& [path, links] : graphSnapshot.typedLinksByPath) {
    linkCount += links.size();
  }
  result.edges.reserve(linkCount);
  // Where each source's edges begin in the four lists.
  std::vector<std::array<std::size_t, 4>> starts;
  // Only nodes are sources, visited in path order. Each gets one row of start positions.
  for (uint32_t source = 0; source < count; ++source) {
    if (result.isNode[source] == 0) {
      continue;
    }
    starts.push_back(
        {result.edges.size(), result.boundaryEdges.size(), result.danglingEdges.size(), result.externalRefs.size()});
    const metadata::MetadataIndexEntry& entry = *result.documents[source];
    // The typed links are keyed by the entry's own path, not the relative one.
    if (const auto links = graphSnapshot.typedLinksByPath.find(entry.path);
        links != graphSnapshot.typedLinksByPath.end()) {
      for (const metadata::MarkdownOutboundLink& link : links->second) {
        const bool wiki = link.kind == metadata::MarkdownLinkKind::wikilink;
        if (wiki ? !wantWikilinks : !wantMdlinks) {
          continue;
        }
        const uint32_t type = wiki ? wikilinkType : mdlinkType;
        // A link that did not resolve keeps its raw target text as written.
        if (link.resolvedPath) {
          place(source, type, relativeView(*link.resolvedPath, root));
        } else {
          result.danglingEdges.push_back(Table::LooseEdge{source, type, link.rawTarget});
        }
      }
    }
    if (resolver) {
      // References come back with their field, so each field gets its own edge type.
      for (metadata::FrontmatterRefResolver::Edge& reference : resolver->edges(entry)) {
        const uint32_t type = types.frontmatter(reference.field);
        using Kind = metadata::FrontmatterRefResolver::Outcome::Kind;
        switch (reference.outcome.kind) {
        case Kind::node:
          place(source, type, reference.outcome.relPath);
          break;
        case Kind::external:
          result.externalRefs.push_back(Table::LooseEdge{source, type, std::move(reference.outcome.relPath)});
          break;
        case Kind::dangling:
          result.danglingEdges.push_back(Table::LooseEdge{source, type, std::move(reference.rawTarget)});
          break;
        }
      }
    }
  }
  // A closing row, so each source's range ends where the next row begins.
  starts.push_back(
      {result.edges.size(), result.boundaryEdges.size(), result.danglingEdges.size(), result.externalRefs.size()});

  // Shared tags as hubs: each node's tags by number, then each tag's nodes.
  if (categories.contains(EdgeCategory::tag)) {
    result.tagType = types.number(kTypeTag);
    // One tag list per path; non-nodes keep empty lists. The build step reads an empty outer list
    // as "tags were not computed".
    result.tags.resize(count);
    std::unordered_map<std::string_view, uint32_t> tagNumbers;
    uint32_t tagCount = 0;
    // Compressed lists: a node's tag numbers lie between offsets[index] and offsets[index + 1].
    result.tagsOf.offsets.assign(count + 1, 0);
    for (uint32_t index = 0; index < count; ++index) {
      if (result.isNode[index] != 0) {
        result.tags[index] = mergedTags(*result.documents[index]);
        const std::size_t first = result.tagsOf.items.size();
        for (const std::string& tag : result.tags[index]) {
          // Tags are numbered in order of first appearance in path order. A node's tags are
          // already unique, so it never lists a tag number twice.
          const auto [found, added] = tagNumbers.try_emplace(tag, tagCount);
          tagCount += added ? 1 : 0;
          result.tagsOf.items.push_back(found->second);
        }
        // Each node's tag numbers are kept ascending, so degrees can binary-search them.
        std::sort(result.tagsOf.items.begin() + static_cast<std::ptrdiff_t>(first), result.tagsOf.items.end());
      }
      result.tagsOf.offsets[index + 1] = result.tagsOf.items.size();
    }
    // Filled in path order, so each tag's nodes come ascending.
    std::vector<std::size_t>& offsets = result.tagMembers.offsets;
    // A counting sort. Counts go one slot ahead and are then summed into starts. Example: items
    // [0,1,0] give counts [0,2,1], and the sums give [0,2,3].
    offsets.assign(tagCount + 1, 0);
    for (const uint32_t tag : result.tagsOf.items) {
      ++offsets[tag + 1];
    }
    for (std::size_t tag = 0; tag < tagCount; ++tag) {
      offsets[tag + 1] += offsets[tag];
    }
    result.tagMembers.items.resize(result.tagsOf.items.size());
    // Write cursor for each tag, starting at that tag's offset.
    std::vector<std::size_t> filled(offsets.begin(), offsets.end() - 1);
    for (uint32_t index = 0; index < count; ++index) {
      for (const uint32_t tag : result.tagsOf.of(index)) {
        result.tagMembers.items[filled[tag]++] = index;
      }
    }
  }

  // Each source's edges by (type, target), stably.
  result.typeOrder = placesOf(result.types);
  const std::vector<uint32_t>& typeOrder = result.typeOrder;
  const std::vector<uint32_t>& pathOrder = result.pathOrder;
  // Compares by places, so canonically equal types or paths count as ties. The stable sort then
  // leaves ties in insertion order.
  const auto edgeLess = [&](const Table::Edge& a, const Table::Edge& b) {
    if (typeOrder[a.type] != typeOrder[b.type]) {
      return typeOrder[a.type] < typeOrder[b.type];
    }
    return pathOrder[a.target] < pathOrder[b.target];
  };
  const auto looseLess = [&](const Table::LooseEdge& a, const Table::LooseEdge& b) {
    if (typeOrder[a.type] != typeOrder[b.type]) {
      return typeOrder[a.type] < typeOrder[b.type];
    }
    return pf::compareCodePointOrder(a.target, b.target) < 0;
  };
  const auto sortRange = [](auto& list, std::size_t begin, std::size_t end, const auto& less) {
    // Skips ranges that are already in order, which saves the stable sort's work.
    if (end - begin > 1 && !std::is_sorted(list.begin() + begin, list.begin() + end, less)) {
      std::stable_sort(list.begin() + begin, list.begin() + end, less);
    }
  };
  // Each pair of neighbouring rows marks one source's range in all four lists.
  for (std::size_t at = 0; at + 1 < starts.size(); ++at) {
    sortRange(result.edges, starts[at][0], starts[at + 1][0], edgeLess);
    sortRange(result.boundaryEdges, starts[at][1], starts[at + 1][1], edgeLess);
    sortRange(result.danglingEdges, starts[at][2], starts[at + 1][2], looseLess);
    sortRange(result.externalRefs, starts[at][3], starts[at + 1][3], looseLess);
  }
  return result;
}

// Each link edge adds one to both ends; a self-link adds two to its node. Boundary edges are not
// counted.
Degrees degrees(const Table& table) {
  Degrees result;
  result.byPath.assign(table.paths.size(), 0);
  for (const Table::Edge& edge : table.edges) {
    ++result.byPath[edge.source];
    ++result.byPath[edge.target];
  }
  if (!table.tagType) {
    return result;
  }
  // A node's tag degree is the size of the union of its tags' nodes, less
  // itself. Nodes with the same tags share the union, so it is counted once
  // per tag set: the largest tag's size, plus the nodes of the other tags
  // that are not in the largest (asked of each node's own short tag list).
  const std::size_t count = table.paths.size();
  std::unordered_map<std::string, int64_t> unionSizes;
  std::vector<uint32_t> seen(count, 0);
  // The stamp marks nodes as seen in the current union without clearing the array for each one.
  uint32_t stamp = 0;
  int64_t tagDegreeSum = 0;
  for (uint32_t node = 0; node < count; ++node) {
    const std::span<const uint32_t> tags = table.tagsOf.of(node);
    if (tags.empty()) {
      continue;
    }
    int64_t unionSize = 0;
    if (tags.size() == 1) {
      // With a single tag, the union is simply that tag's members.
      unionSize = static_cast<int64_t>(table.tagMembers.of(tags[0]).size());
    } else {
      // The key is the raw bytes of the sorted tag numbers, so nodes with the same tag set find
      // the same key.
      std::string key(reinterpret_cast<const char*>(tags.data()), tags.size_bytes());
      if (const auto found = unionSizes.find(key); found != unionSizes.end()) {
        unionSize = found->second;
      } else {
        const uint32_t largest = *std::max_element(tags.begin(), tags.end(), [&](uint32_t a, uint32_t b) {
          return table.tagMembers.of(a).size() < table.tagMembers.of(b).size();
        });
        unionSize = static_cast<int64_t>(table.tagMembers.of(largest).size());
        ++stamp;
        for (const uint32_t tag : tags) {
          if (tag == largest) {
            continue;
          }
          // Each member of another tag is counted once, and only if it does not carry the largest
          // tag. Example: A has nodes {1,2,3} and B has {3,4}. The union starts at 3, node 3 is
          // skipped, node 4 adds one, giving 4.
          for (const uint32_t other : table.tagMembers.of(tag)) {
            if (seen[other] == stamp) {
              continue;
            }
            seen[other] = stamp;
            const std::span<const uint32_t> otherTags = table.tagsOf.of(other);
            if (!std::binary_search(otherTags.begin(), otherTags.end(), largest)) {
              ++unionSize;
            }
          }
        }
        unionSizes.emplace(std::move(key), unionSize);
      }
    }
    // Less one for the node itself, which is a member of each of its own tags. In the example
    // above, a node with tags A and B has 3 neighbours.
    result.byPath[node] += unionSize - 1;
    tagDegreeSum += unionSize - 1;
  }
  // Every sharing pair was counted once at each end, so the sum is halved.
  result.tagEdges = tagDegreeSum / 2;
  return result;
}

namespace {

// The tag edges of one source at a time: every later node that shares a tag
// with it, ascending, weighted by the tags they share. The scratch space is
// one counter per path, reused from source to source.
class TagEdges {
 public:
  // Every counter is zero between calls. of() puts back each one it raises.
  explicit TagEdges(const Table& table) : m_table(table), m_shared(table.paths.size(), 0) {}

  template <typename Each>
  void of(uint32_t source, const Each& each) {
    const std::span<const uint32_t> tags = m_table.tagsOf.of(source);
    if (tags.empty()) {
      return;
    }
    const uint32_t type = *m_table.tagType;
    // Tag members are ascending, so upper_bound leaves only the nodes numbered after the source.
    // Each pair is therefore made once, from its lower number.
    const auto later = [&](uint32_t tag) {
      const std::span<const uint32_t> members = m_table.tagMembers.of(tag);
      return members.subspan(
          static_cast<std::size_t>(std::upper_bound(members.begin(), members.end(), source) - members.begin()));
    };
    // One tag means each target shares exactly that tag, so the weight is 1.
    if (tags.size() == 1) {
      for (const uint32_t target : later(tags[0])) {
        each(Table::Edge{source, type, target, 1});
      }
      return;
    }
    m_targets.clear();
    for (const uint32_t tag : tags) {
      for (const uint32_t target : later(tag)) {
        // A target is listed the first time any tag reaches it. Its counter ends up as the number
        // of tags it shares with the source.
        if (m_shared[target]++ == 0) {
          m_targets.push_back(target);
        }
      }
    }
    // Sorting a few targets is cheaper than scanning every later path.
    const std::size_t remaining = m_shared.size() - source - 1;
    // Both branches give the targets in ascending order. Sorting is chosen when the targets number
    // fewer than one sixteenth of the paths after the source.
    if (m_targets.size() * 16 < remaining) {
      std::sort(m_targets.begin(), m_targets.end());
    } else {
      m_targets.clear();
      for (uint32_t target = source + 1; target < m_shared.size(); ++target) {
        if (m_shared[target] != 0) {
          m_targets.push_back(target);
        }
      }
    }
    for (const uint32_t target : m_targets) {
      each(Table::Edge{source, type, target, m_shared[target]});
      // Resets the counter, which keeps the all-zero rule for the next source.
      m_shared[target] = 0;
    }
  }

 private:
  const Table& m_table;
  std::vector<uint32_t> m_shared;
  std::vector<uint32_t> m_targets;
};

}  // namespace

// Gives every node and tag edge in one order: by source place, then type place, then target place.
void forEachEdge(const Table& table, const std::function<void(const Table::Edge&)>& each) {
  if (!table.tagType) {
    // With no tags, the stored edges are already grouped by source in path order and sorted within
    // each source.
    for (const Table::Edge& edge : table.edges) {
      each(edge);
    }
    return;
  }
  const uint32_t tagOrder = table.typeOrder[*table.tagType];
  const std::vector<uint32_t>& pathOrder = table.pathOrder;
  const auto edgeLess = [&](const Table::Edge& a, const Table::Edge& b) {
    if (pathOrder[a.source] != pathOrder[b.source]) {
      return pathOrder[a.source] < pathOrder[b.source];
    }
    if (table.typeOrder[a.type] != table.typeOrder[b.type]) {
      return table.typeOrder[a.type] < table.typeOrder[b.type];
    }
    return pathOrder[a.target] < pathOrder[b.target];
  };
  // The list is the link edges with the tag edges merged in: within one
  // source the tag edges go between the types ordered before "tag" and
  // those after. Sources whose paths are canonically equal share a place and
  // are merged as one run, from the front when there are no more link edges
  // than tag edges and else from the back, so the run's ties fall as they
  // always have.
  std::optional<bool> fromTheFront;
  TagEdges tagEdges(table);
  std::vector<Table::Edge> runLinks;
  std::vector<Table::Edge> runTags;
  std::vector<Table::Edge> merged;
  const std::size_t count = table.paths.size();
  std::size_t link = 0;
  for (uint32_t source = 0; source < count;) {
    uint32_t runEnd = source + 1;
    while (runEnd < count && pathOrder[runEnd] == pathOrder[source]) {
      ++runEnd;
    }
    // A source with its own place: its link edges of types ordered before "tag" come first, then
    // its tag edges, which are ascending by target, then the rest of its link edges.
    if (runEnd - source == 1) {
      while (link < table.edges.size() && table.edges[link].source == source &&
             table.typeOrder[table.edges[link].type] < tagOrder) {
        each(table.edges[link++]);
      }
      tagEdges.of(source, each);
      while (link < table.edges.size() && table.edges[link].source == source) {
        each(table.edges[link++]);
      }
      source = runEnd;
      continue;
    }
    runLinks.clear();
    runTags.clear();
    // Gathers the link edges of every source in the run. The edges are stored in source order, so
    // they are contiguous.
    while (link < table.edges.size() && table.edges[link].source < runEnd) {
      runLinks.push_back(table.edges[link++]);
    }
    for (; source < runEnd; ++source) {
      tagEdges.of(source, [&](const Table::Edge& edge) { runTags.push_back(edge); });
    }
    // With only one kind of edge in the run, its stored order is kept as is.
    if (runLinks.empty() || runTags.empty()) {
      for (const Table::Edge& edge : runLinks.empty() ? runTags : runLinks) {
        each(edge);
      }
      continue;
    }
    if (!fromTheFront) {
      // Decided once, at the first mixed run. It compares the link edge count with the tag edge
      // count that degrees computes.
      fromTheFront = static_cast<int64_t>(table.edges.size()) <= degrees(table).tagEdges;
    }
    merged.resize(runLinks.size() + runTags.size());
    // The two merges can differ because each list is only sorted within a source, not across the
    // run's sources.
    if (*fromTheFront) {
      // A tag edge goes first only when it is less than the link edge.
      std::size_t l = 0;
      std::size_t t = 0;
      for (Table::Edge& out : merged) {
        const bool tagFirst = l == runLinks.size() || (t < runTags.size() && edgeLess(runTags[t], runLinks[l]));
        out = tagFirst ? runTags[t++] : runLinks[l++];
      }
    } else {
      // From the back a link edge goes last only when the tag edge is less.
      std::size_t l = runLinks.size();
      std::size_t t = runTags.size();
      for (std::size_t out = merged.size(); out-- > 0;) {
        const bool linkLast = t == 0 || (l > 0 && edgeLess(runTags[t - 1], runLinks[l - 1]));
        merged[out] = linkLast ? runLinks[--l] : runTags[--t];
      }
    }
    for (const Table::Edge& edge : merged) {
      each(edge);
    }
  }
}

namespace {

// A weight is set only when edge.directed() is false.
payload::GraphEdge edgeRecord(const Table& table, const Table::Edge& edge) {
  return payload::GraphEdge{table.types[edge.type], table.paths[edge.source], table.paths[edge.target], edge.directed(),
                            edge.directed() ? std::nullopt : std::optional<int64_t>(edge.weight)};
}

// The edges of a table, made as they are written: one record, its texts
// overwritten from edge to edge.
class TableEdges final : public payload::GraphEdgeSource {
 public:
  // Owns the table, so streamed edges can still be made after build returns.
  explicit TableEdges(Table table) : m_table(std::move(table)) {}

  // The callback gets the same record each time. It must copy anything it wants to keep past one
  // call.
  void forEach(const std::function<void(const payload::GraphEdge&)>& each) const override {
    payload::GraphEdge record;
    forEachEdge(m_table, [&](const Table::Edge& edge) {
      record.type.assign(m_table.types[edge.type]);
      record.source.assign(m_table.paths[edge.source]);
      record.target.assign(m_table.paths[edge.target]);
      record.directed = edge.directed();
      record.weight = edge.directed() ? std::nullopt : std::optional<int64_t>(edge.weight);
      each(record);
    });
  }

 private:
  Table m_table;
};

}  // namespace

payload::Graph build(const metadata::LiveSnapshot::GraphSnapshot& graphSnapshot, const CategorySet& categories,
                     const Scope& scope, payload::WorkspaceRef workspace, platform::Date now, EdgeRecords edgeRecords) {
  // The degrees are taken before any paths or tags are moved out of the table.
  Table numbered = table(graphSnapshot, categories, scope);
  const Degrees counted = degrees(numbered);
  payload::Graph graph;
  graph.schema = std::string(payload::kSchema);
  graph.generatedAt = now;
  graph.workspace = std::move(workspace);
  graph.scope = scope.payload;

  // Edge records first: unless the edges are made later, nodes take their
  // paths over afterwards.
  if (edgeRecords == EdgeRecords::made) {
    forEachEdge(numbered, [&](const Table::Edge& edge) { graph.edges.push_back(edgeRecord(numbered, edge)); });
  }
  if (numbered.scoped) {
    // Present but possibly empty whenever a scope is given. countedOnly leaves it empty.
    graph.boundaryEdges.emplace();
    if (edgeRecords != EdgeRecords::countedOnly) {
      graph.boundaryEdges->reserve(numbered.boundaryEdges.size());
      for (const Table::Edge& edge : numbered.boundaryEdges) {
        graph.boundaryEdges->push_back(edgeRecord(numbered, edge));
      }
    }
  }
  // Moves the target texts out of the table's loose edges. Only the link and tag edges are needed
  // afterwards.
  const auto looseRecords = [&](std::vector<Table::LooseEdge>& edges) {
    std::vector<payload::GraphDanglingEdge> records;
    records.reserve(edges.size());
    for (Table::LooseEdge& edge : edges) {
      records.push_back(
          payload::GraphDanglingEdge{numbered.types[edge.type], numbered.paths[edge.source], std::move(edge.target)});
    }
    return records;
  };
  graph.danglingEdges = looseRecords(numbered.danglingEdges);
  // External references appear only when there are some; dangling edges are always set.
  if (!numbered.externalRefs.empty()) {
    graph.externalRefs = looseRecords(numbered.externalRefs);
  }

  payload::GraphSummary& summary = graph.summary;
  // A streamed table still needs its paths and tags after build returns, so these are copied
  // rather than moved.
  const bool keepPaths = edgeRecords == EdgeRecords::streamed;
  for (std::size_t index = 0; index < numbered.paths.size(); ++index) {
    if (numbered.isNode[index] == 0) {
      continue;
    }
    const metadata::MetadataIndexEntry& entry = *numbered.documents[index];
    payload::GraphNode node;
    node.path = keepPaths ? numbered.paths[index] : std::move(numbered.paths[index]);
    // The title is the first text value of the "title" field, if there is one.
    if (const auto title = entry.frontmatter.find("title"); title != entry.frontmatter.end()) {
      std::vector<std::string> texts = title->second.stringValues();
      if (!texts.empty()) {
        node.title = std::move(texts.front());
      }
    }
    node.degree = counted.byPath[index];
    // Empty when tags were not asked for. The tags are still worked out here for the node record.
    if (numbered.tags.empty()) {
      node.tags = mergedTags(entry);
    } else {
      node.tags = keepPaths ? numbered.tags[index] : std::move(numbered.tags[index]);
    }
    // The degree includes tag neighbours, so a node linked only by a shared tag is not an orphan.
    if (node.degree == 0) {
      ++summary.orphanCount;
    }
    graph.nodes.push_back(std::move(node));
  }

  summary.nodeCount = static_cast<int64_t>(graph.nodes.size());
  // Counts node link edges plus tag pairs. Boundary, dangling and external edges are not included.
  summary.edgeCount = static_cast<int64_t>(numbered.edges.size()) + counted.tagEdges;
  std::vector<int64_t> byType(numbered.types.size(), 0);
  for (const Table::Edge& edge : numbered.edges) {
    ++byType[edge.type];
  }
  if (numbered.tagType) {
    byType[*numbered.tagType] += counted.tagEdges;
  }
  // Types with no edges are left out, such as the link types when they were not asked for.
  for (std::size_t type = 0; type < byType.size(); ++type) {
    if (byType[type] > 0) {
      summary.edgeCountsByType[numbered.types[type]] = byType[type];
    }
  }
  summary.danglingCount = static_cast<int64_t>(graph.danglingEdges.size());
  summary.externalRefCount = static_cast<int64_t>(numbered.externalRefs.size());
  if (edgeRecords == EdgeRecords::streamed) {
    // The table is moved only here, after every use of it above.
    graph.edgeSource = std::make_shared<TableEdges>(std::move(numbered));
  }
  return graph;
}
}  // namespace nimbrook::graph::DocumentGraph
