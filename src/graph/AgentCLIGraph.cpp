// SPDX-License-Identifier: MIT
#include "graph/AgentCLIGraph.hpp"

#include "metadata/AgentCLIFrontmatterRefResolver.hpp"
#include "platform/Files.hpp"
#include "platform/Unicode.hpp"
#include "state/AgentCLIError.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <unordered_map>

namespace nimbrook::graph::AgentCLIGraph {

namespace payload = nimbrook::records::AgentCLIPayload;
namespace pf = nimbrook::platform;

namespace {

// Type texts are stored in `Table::types`. A frontmatter field's type is this prefix plus the
// field name, so field "parent" gives type "frontmatter:parent".
constexpr const char* kTypeWikilink = "wikilink";
constexpr const char* kTypeMdlink = "mdlink";
constexpr const char* kTypeTag = "tag";
constexpr std::string_view kFrontmatterPrefix = "frontmatter:";

// Trims white space first, then lower-cases, so the `--edge-types` piece " Tag " matches "tag".
std::string trimmedLowercase(std::string_view text) {
  return pf::lowercased(pf::trimmedView(text, pf::TrimSet::whitespaces));
}

// True only when every byte is below 0x80; an empty text counts as ASCII.
bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Texts in code-point order; plain ASCII texts sort as bytes (the same order).
void sortTexts(std::vector<std::string>& texts) {
  // For all-ASCII lists, byte order and code-point order agree, so the cheaper plain sort is used.
  // Otherwise a stable sort keeps texts that compare equal in their incoming order.
  if (std::all_of(texts.begin(), texts.end(), [](const std::string& text) { return isASCII(text); })) {
    std::sort(texts.begin(), texts.end());
  } else {
    std::stable_sort(texts.begin(), texts.end(), pf::CodePointLess());
  }
}

// The places of `texts` in code-point order: positions of a stable sort,
// shared by canonically equal texts, so places compare as the texts do.
std::vector<uint32_t> placesOf(const std::vector<std::string>& texts) {
  // Indexes are sorted instead of the texts, so the texts keep their positions; after the sort,
  // order[k] is the index of the k-th text.
  std::vector<uint32_t> order(texts.size());
  for (uint32_t index = 0; index < order.size(); ++index) {
    order[index] = index;
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return pf::compareCodePointOrder(texts[a], texts[b]) < 0; });
  std::vector<uint32_t> places(texts.size());
  for (std::size_t position = 0; position < order.size(); ++position) {
    // A text that compares equal to its predecessor in sorted order takes that predecessor's
    // place. For texts ["b", "a"], order is [1, 0] and places are [1, 0]; two equal texts would
    // both get the lower position.
    const bool tie = position > 0 && pf::compareCodePointOrder(texts[order[position - 1]], texts[order[position]]) == 0;
    places[order[position]] = tie ? places[order[position - 1]] : static_cast<uint32_t>(position);
  }
  return places;
}

// The workspace-relative form of an absolute document path, as a view.
std::string_view relativeView(std::string_view path, std::string_view rootText) {
  // `rootText` ends with "/", so "/w/notes/a.md" under "/w/" gives "notes/a.md"; a path outside
  // the root is returned whole. The view points into `path`, which must outlive it.
  return path.starts_with(rootText) ? path.substr(rootText.size()) : path;
}

// Edge types by number, each text once; numbers in order of first use.
class TypeNumbers {
 public:
  // Holds a reference to the caller's list, which must outlive this object; the maps keep their
  // own copies of the texts as keys.
  explicit TypeNumbers(std::vector<std::string>& types) : m_types(types) {}
  // Returns the known number of `type`, or else appends the type and numbers it by its position in
  // the list. The transparent comparator lets a string_view be looked up without building a
  // string.
  uint32_t number(std::string_view type) {
    if (const auto found = m_numbers.find(type); found != m_numbers.end()) {
      return found->second;
    }
    m_types.emplace_back(type);
    const auto number = static_cast<uint32_t>(m_types.size() - 1);
    m_numbers.emplace(m_types.back(), number);
    return number;
  }
  // Caches field to type number, so the prefixed text is built and looked up only once per field.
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

// The switch returns for every enumerator; the final return is reached only for a value outside
// them.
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

CategorySet defaultCategories() { return {EdgeCategory::wikilink, EdgeCategory::mdlink, EdgeCategory::frontmatter}; }

CategorySet parseCategories(const std::optional<std::string>& text) {
  // No text, or one that is only white space, means the default set.
  if (!text || pf::trimmedView(*text, pf::TrimSet::whitespaces).empty()) {
    return defaultCategories();
  }
  CategorySet result;
  std::size_t start = 0;
  // Using `<=` also handles the piece after the last comma. With no comma left, `find` gives npos,
  // which is clamped to the size, and `start` becomes size + 1, ending the loop. "tag," yields
  // "tag" and then "", which is skipped.
  while (start <= text->size()) {
    const std::size_t comma = std::min(text->find(',', start), text->size());
    const std::string piece = trimmedLowercase(std::string_view(*text).substr(start, comma - start));
    start = comma + 1;
    if (piece.empty()) {
      continue;
    }
    const auto* found = std::find_if(kAllCategories.begin(), kAllCategories.end(),
                                     [&](EdgeCategory category) { return rawValue(category) == piece; });
    // Throws at the first unknown piece; pieces already accepted are discarded.
    if (found == kAllCategories.end()) {
      throw state::AgentCLIError(state::AgentCLIExitCode::usage,
                                 "Unknown edge type '" + piece +
                                     "'. Known edge types: wikilink, mdlink, frontmatter, tag.");
    }
    result.insert(*found);
  }
  // A text such as ",," gives only empty pieces and so the default set.
  return result.empty() ? defaultCategories() : result;
}

std::string rootText(std::string_view root) { return pf::folderPrefix(pf::standardizedPath(root)); }

std::string relativePath(std::string_view path, std::string_view rootText) {
  return std::string(pf::afterFolderPrefix(path, rootText));
}

// Joins the entry's own tags with the text values of the frontmatter keys "tags" and "tag".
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
  // Only byte-identical duplicates are removed, since the preceding sort is by bytes.
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  // Only a list holding non-ASCII text is re-sorted into code-point order.
  if (!std::all_of(tags.begin(), tags.end(), [](const std::string& tag) { return isASCII(tag); })) {
    std::stable_sort(tags.begin(), tags.end(), pf::CodePointLess());
  }
  return tags;
}

Table table(const metadata::AgentCLIQueryEngine::GraphSnapshot& graphSnapshot, const CategorySet& categories,
            const Scope& scope) {
  const metadata::MetadataIndexQuerySnapshot& snapshot = graphSnapshot.query;
  // The root with a final "/", used to cut each entry's absolute path to its relative form.
  const std::string root = rootText(snapshot.workspaceRoot);
  Table result;
  // `scoped` decides later whether edges leaving the scope are kept as boundary edges.
  result.scoped = scope.paths.has_value();

  // Documents by relative path (a later duplicate replaces an earlier one);
  // a scope adds its own paths, documents or not.
  std::unordered_map<std::string_view, const metadata::MetadataIndexEntry*> documents;
  documents.reserve(snapshot.entries.size());
  for (const metadata::MetadataIndexEntry& entry : snapshot.entries) {
    // Keys are views into `entry.path`, valid only while the snapshot lives.
    documents[relativeView(entry.path, root)] = &entry;
  }
  std::vector<std::string>& paths = result.paths;
  // Reserves the upper bound: every document plus every scope path.
  paths.reserve(documents.size() + (scope.paths ? scope.paths->size() : 0));
  // Unordered-map iteration order is arbitrary; `sortTexts` below sets the final order.
  for (const auto& [path, entry] : documents) {
    paths.emplace_back(path);
  }
  if (scope.paths) {
    for (const std::string& path : *scope.paths) {
      // A scope path naming no document still gets a number but never becomes a node.
      if (!documents.contains(path)) {
        paths.push_back(path);
      }
    }
  }
  // From here on, index i is the number of paths[i], so numbers follow code-point order of the
  // paths.
  sortTexts(paths);
  const std::size_t count = paths.size();
  result.pathOrder.resize(count);
  result.documents.resize(count, nullptr);
  result.isNode.resize(count, 0);
  result.degrees.resize(count, 0);
  std::vector<char> inNodeSet(count, 0);
  std::unordered_map<std::string_view, uint32_t> numbers;
  numbers.reserve(count);
  for (uint32_t index = 0; index < count; ++index) {
    // Neighbours that compare equal share the first one's index in `pathOrder`, so comparisons
    // through `pathOrder` treat them as one place.
    const bool tie = index > 0 && pf::compareCodePointOrder(paths[index - 1], paths[index]) == 0;
    result.pathOrder[index] = tie ? result.pathOrder[index - 1] : index;
    numbers.emplace(paths[index], index);
    if (const auto document = documents.find(paths[index]); document != documents.end()) {
      result.documents[index] = document->second;
    }
    // Without a scope every path is in the node set; with one, only the scope's paths are.
    inNodeSet[index] = scope.paths ? scope.paths->contains(paths[index]) : 1;
    // A node must both be in the node set and have a document entry.
    result.isNode[index] = inNodeSet[index] != 0 && result.documents[index] != nullptr;
  }
  const auto numberOf = [&](std::string_view path) -> std::optional<uint32_t> {
    const auto found = numbers.find(path);
    return found == numbers.end() ? std::nullopt : std::optional(found->second);
  };

  // Links and frontmatter references, source by source in path order. Each
  // source's edges are sorted once the order of the types is known.
  TypeNumbers types(result.types);
  // Wikilink and mdlink types are numbered even when not requested, so they take the first numbers
  // whatever the categories.
  const bool wantWikilinks = categories.contains(EdgeCategory::wikilink);
  const bool wantMdlinks = categories.contains(EdgeCategory::mdlink);
  const uint32_t wikilinkType = types.number(kTypeWikilink);
  const uint32_t mdlinkType = types.number(kTypeMdlink);
  // The resolver is built only when frontmatter edges are asked for.
  std::optional<metadata::AgentCLIFrontmatterRefResolver> resolver;
  if (categories.contains(EdgeCategory::frontmatter)) {
    resolver.emplace(snapshot, snapshot.workspaceRoot);
  }
  // A target with no number is dropped. A target in the node set gives an edge. In a scoped graph,
  // a document outside the scope gives a boundary edge. Anything else is dropped; without a scope,
  // every target is in the node set.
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
  // Counts the links of every path, of every kind, so it bounds the link edges; frontmatter edges
  // may still grow the list.
  for (const auto& [path, links] : graphSnapshot.typedLinksByPath) {
    linkCount += links.size();
  }
  result.edges.reserve(linkCount);
  // Where each source's edges begin in the four lists.
  std::vector<std::array<std::size_t, 4>> starts;
  // Sources are visited in number order, which is path order, so every list comes out grouped by
  // source.
  for (uint32_t source = 0; source < count; ++source) {
    if (result.isNode[source] == 0) {
      continue;
    }
    // One entry per node source; starts[k] and starts[k + 1] bound the k-th source's part of each
    // of the four lists.
    starts.push_back({result.edges.size(), result.boundaryEdges.size(), result.danglingEdges.size(),
                      result.externalRefs.size()});
    const metadata::MetadataIndexEntry& entry = *result.documents[source];
    // `typedLinksByPath` is keyed by the entry's absolute path, not the relative one.
    if (const auto links = graphSnapshot.typedLinksByPath.find(entry.path);
        links != graphSnapshot.typedLinksByPath.end()) {
      for (const metadata::MarkdownOutboundLink& link : links->second) {
        const bool wiki = link.kind == metadata::MarkdownLinkKind::wikilink;
        if (wiki ? !wantWikilinks : !wantMdlinks) {
          continue;
        }
        const uint32_t type = wiki ? wikilinkType : mdlinkType;
        // Resolved links go through `place`. Unresolved ones become dangling edges that keep the
        // raw target text.
        if (link.resolvedPath) {
          place(source, type, relativeView(*link.resolvedPath, root));
        } else {
          result.danglingEdges.push_back(Table::LooseEdge{source, type, link.rawTarget});
        }
      }
    }
    if (resolver) {
      for (metadata::AgentCLIFrontmatterRefResolver::Edge& reference : resolver->edges(entry)) {
        // Each frontmatter field gets its own type, numbered in order of first use.
        const uint32_t type = types.frontmatter(reference.field);
        using Kind = metadata::AgentCLIFrontmatterRefResolver::Outcome::Kind;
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
  // Closing entry for the last source. With no node sources, `starts` has one entry and the
  // sorting loop below runs zero times.
  starts.push_back({result.edges.size(), result.boundaryEdges.size(), result.danglingEdges.size(),
                    result.externalRefs.size()});

  // Shared tags: one undirected edge per pair of documents, weighted by how
  // many tags they share. Pairs are counted per tag; a tag carried by n
  // documents makes n(n-1)/2 pairs, which is the size of the answer itself.
  std::vector<Table::Edge> tagEdges;
  if (categories.contains(EdgeCategory::tag)) {
    // The tag type is numbered after all link and frontmatter types.
    const uint32_t tagType = types.number(kTypeTag);
    // Sized for every path so `build` can index it by number; entries of non-node paths stay
    // empty.
    result.tags.resize(count);
    std::map<std::string, std::vector<uint32_t>> documentsByTag;
    for (uint32_t index = 0; index < count; ++index) {
      if (result.isNode[index] == 0) {
        continue;
      }
      result.tags[index] = mergedTags(*result.documents[index]);
      for (const std::string& tag : result.tags[index]) {
        // `mergedTags` lists each tag once, so a document appears at most once in a tag's list.
        documentsByTag[tag].push_back(index);
      }
    }
    // Numbers follow path order, so each tag's list is sorted and the pairs
    // come in (source, target) order.
    std::map<std::pair<uint32_t, uint32_t>, int64_t> pairs;
    for (const auto& [tag, indexes] : documentsByTag) {
      for (std::size_t i = 0; i < indexes.size(); ++i) {
        for (std::size_t j = i + 1; j < indexes.size(); ++j) {
          // A tag on documents 1, 4 and 7 adds one to the pairs (1,4), (1,7) and (4,7). If 1 and 4
          // also share another tag, (1,4) reaches 2.
          ++pairs[{indexes[i], indexes[j]}];
        }
      }
    }
    tagEdges.reserve(pairs.size());
    for (const auto& [pair, shared] : pairs) {
      // The smaller number is the source, and the weight is the count of shared tags.
      tagEdges.push_back(Table::Edge{pair.first, tagType, pair.second, shared});
    }
  }

  // Each source's edges by (type, target), stably.
  result.typeOrder = placesOf(result.types);
  const std::vector<uint32_t>& typeOrder = result.typeOrder;
  const std::vector<uint32_t>& pathOrder = result.pathOrder;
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
  // Skips ranges with fewer than two edges or that are already sorted. The stable sort keeps
  // reading order for equal keys.
  const auto sortRange = [](auto& list, std::size_t begin, std::size_t end, const auto& less) {
    if (end - begin > 1 && !std::is_sorted(list.begin() + begin, list.begin() + end, less)) {
      std::stable_sort(list.begin() + begin, list.begin() + end, less);
    }
  };
  // Each pair of adjacent entries in `starts` bounds one source's edges.
  for (std::size_t at = 0; at + 1 < starts.size(); ++at) {
    sortRange(result.edges, starts[at][0], starts[at + 1][0], edgeLess);
    sortRange(result.boundaryEdges, starts[at][1], starts[at + 1][1], edgeLess);
    sortRange(result.danglingEdges, starts[at][2], starts[at + 1][2], looseLess);
    sortRange(result.externalRefs, starts[at][3], starts[at + 1][3], looseLess);
  }
  if (!tagEdges.empty()) {
    // All of one type and in (source, target) order: one merge puts them in
    // place among the link edges.
    const auto linkEdges = static_cast<std::ptrdiff_t>(result.edges.size());
    // Appended after the link edges, which are already sorted by source and then by (type,
    // target).
    result.edges.insert(result.edges.end(), tagEdges.begin(), tagEdges.end());
    // Both halves are sorted by this comparator, which is the precondition `inplace_merge` needs.
    std::inplace_merge(result.edges.begin(), result.edges.begin() + linkEdges, result.edges.end(),
                       [&](const Table::Edge& a, const Table::Edge& b) {
                         if (pathOrder[a.source] != pathOrder[b.source]) {
                           return pathOrder[a.source] < pathOrder[b.source];
                         }
                         return edgeLess(a, b);
                       });
  }

  // Each edge counts at both ends, so a self-link adds 2 to one document. Boundary, dangling and
  // external references add nothing.
  for (const Table::Edge& edge : result.edges) {
    ++result.degrees[edge.source];
    ++result.degrees[edge.target];
  }
  return result;
}

payload::Graph build(const metadata::AgentCLIQueryEngine::GraphSnapshot& graphSnapshot,
                     const CategorySet& categories, const Scope& scope, payload::WorkspaceRef workspace,
                     platform::Date now, EdgeRecords edgeRecords) {
  // `build` reads the table by number while making edge records, then moves paths and tags out
  // into nodes.
  Table numbered = table(graphSnapshot, categories, scope);
  payload::Graph graph;
  graph.schema = std::string(payload::kSchema);
  graph.generatedAt = now;
  graph.workspace = std::move(workspace);
  graph.scope = scope.payload;

  // Edge records first: nodes take their paths over afterwards.
  const auto edgeList = [&](const std::vector<Table::Edge>& edges) {
    std::vector<payload::GraphEdge> records;
    records.reserve(edges.size());
    for (const Table::Edge& edge : edges) {
      // A weight is written only for undirected edges; directed edges get none.
      records.push_back(payload::GraphEdge{numbered.types[edge.type], numbered.paths[edge.source],
                                           numbered.paths[edge.target], edge.directed(),
                                           edge.directed() ? std::nullopt : std::optional<int64_t>(edge.weight)});
    }
    return records;
  };
  // Targets are moved out of the table, so each list can be turned into records only once.
  const auto looseRecords = [&](std::vector<Table::LooseEdge>& edges) {
    std::vector<payload::GraphDanglingEdge> records;
    records.reserve(edges.size());
    for (Table::LooseEdge& edge : edges) {
      records.push_back(
          payload::GraphDanglingEdge{numbered.types[edge.type], numbered.paths[edge.source], std::move(edge.target)});
    }
    return records;
  };
  // When edge records are not made, `graph.edges` is left as it is.
  if (edgeRecords == EdgeRecords::made) {
    graph.edges = edgeList(numbered.edges);
  }
  if (numbered.scoped) {
    // A scoped graph always gets a boundary list, which is empty when records are not made; an
    // unscoped graph leaves it unset.
    graph.boundaryEdges = edgeRecords == EdgeRecords::made ? edgeList(numbered.boundaryEdges)
                                                           : std::vector<payload::GraphEdge>{};
  }
  graph.danglingEdges = looseRecords(numbered.danglingEdges);
  // External references are set only when there is at least one.
  if (!numbered.externalRefs.empty()) {
    graph.externalRefs = looseRecords(numbered.externalRefs);
  }

  payload::GraphSummary& summary = graph.summary;
  // Nodes come in path order, and only node paths become nodes.
  for (std::size_t index = 0; index < numbered.paths.size(); ++index) {
    if (numbered.isNode[index] == 0) {
      continue;
    }
    const metadata::MetadataIndexEntry& entry = *numbered.documents[index];
    payload::GraphNode node;
    node.path = std::move(numbered.paths[index]);
    // The title is the first text value of the frontmatter "title"; with no values, the node has
    // no title.
    if (const auto title = entry.frontmatter.find("title"); title != entry.frontmatter.end()) {
      std::vector<std::string> texts = title->second.stringValues();
      if (!texts.empty()) {
        node.title = std::move(texts.front());
      }
    }
    node.degree = numbered.degrees[index];
    // `numbered.tags` is empty when tag edges were not requested, so tags are computed here;
    // otherwise they are moved from the table.
    node.tags = numbered.tags.empty() ? mergedTags(entry) : std::move(numbered.tags[index]);
    // An orphan has no edge at either end; dangling links and external references do not count.
    if (node.degree == 0) {
      ++summary.orphanCount;
    }
    graph.nodes.push_back(std::move(node));
  }

  summary.nodeCount = static_cast<int64_t>(graph.nodes.size());
  // Counts the table's edges even when no edge records were made.
  summary.edgeCount = static_cast<int64_t>(numbered.edges.size());
  std::vector<int64_t> byType(numbered.types.size(), 0);
  for (const Table::Edge& edge : numbered.edges) {
    ++byType[edge.type];
  }
  for (std::size_t type = 0; type < byType.size(); ++type) {
    // Types with no edges are left out, for example "wikilink" when it was not requested.
    if (byType[type] > 0) {
      summary.edgeCountsByType[numbered.types[type]] = byType[type];
    }
  }
  summary.danglingCount = static_cast<int64_t>(graph.danglingEdges.size());
  summary.externalRefCount = static_cast<int64_t>(numbered.externalRefs.size());
  return graph;
}
}  // namespace nimbrook::graph::AgentCLIGraph
