// SPDX-License-Identifier: MIT
#include "graph/AgentCLIGraph.hpp"

#include "metadata/AgentCLIFrontmatterRefResolver.hpp"
#include "platform/Files.hpp"
#include "platform/Unicode.hpp"
#include "state/AgentCLIError.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <unordered_map>

namespace nimbrook::graph::AgentCLIGraph {

namespace payload = nimbrook::records::AgentCLIPayload;
namespace pf = nimbrook::platform;

namespace {

constexpr const char* kTypeWikilink = "wikilink";
constexpr const char* kTypeMdlink = "mdlink";

std::string trimmedLowercase(std::string_view text) {
  return pf::lowercased(pf::trimmedView(text, pf::TrimSet::whitespaces));
}

// The order of every edge list: (source, type, target), code-point order.
bool edgeLess(const std::string& aSource, const std::string& aType, const std::string& aTarget,
              const std::string& bSource, const std::string& bType, const std::string& bTarget) {
  if (const int c = pf::compareCodePointOrder(aSource, bSource); c != 0) {
    return c < 0;
  }
  if (const int c = pf::compareCodePointOrder(aType, bType); c != 0) {
    return c < 0;
  }
  return pf::compareCodePointOrder(aTarget, bTarget) < 0;
}

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Texts in code-point order; plain ASCII texts sort as bytes (the same order).
void sortTexts(std::vector<std::string>& texts) {
  if (std::all_of(texts.begin(), texts.end(), [](const std::string& text) { return isASCII(text); })) {
    std::sort(texts.begin(), texts.end());
  } else {
    std::stable_sort(texts.begin(), texts.end(), pf::CodePointLess());
  }
}

// Sorts the edges of one source by (type, target), stably. Positions are
// sorted rather than the records, and texts that are all ASCII compare as
// bytes (the same order), since this runs once per document.
template <typename Edge>
void sortBatch(std::vector<Edge>& batch, std::vector<std::size_t>& order, std::vector<Edge>& spare) {
  if (batch.size() < 2) {
    return;
  }
  const bool ascii = std::all_of(batch.begin(), batch.end(), [](const Edge& edge) {
    return isASCII(edge.type) && isASCII(edge.target);
  });
  const auto compare = [ascii](const std::string& a, const std::string& b) {
    return ascii ? a.compare(b) : pf::compareCodePointOrder(a, b);
  };
  const auto less = [&](const Edge& a, const Edge& b) {
    const int byType = compare(a.type, b.type);
    return byType != 0 ? byType < 0 : compare(a.target, b.target) < 0;
  };
  if (std::is_sorted(batch.begin(), batch.end(), less)) {
    return;
  }
  order.resize(batch.size());
  for (std::size_t index = 0; index < order.size(); ++index) {
    order[index] = index;
  }
  // Equal edges keep their order through the position as last key.
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (const int byType = compare(batch[a].type, batch[b].type); byType != 0) {
      return byType < 0;
    }
    if (const int byTarget = compare(batch[a].target, batch[b].target); byTarget != 0) {
      return byTarget < 0;
    }
    return a < b;
  });
  spare.clear();
  for (const std::size_t index : order) {
    spare.push_back(std::move(batch[index]));
  }
  batch.swap(spare);
}

}  // namespace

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
  if (!text || pf::trimmedView(*text, pf::TrimSet::whitespaces).empty()) {
    return defaultCategories();
  }
  CategorySet result;
  std::size_t start = 0;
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
      throw state::AgentCLIError(state::AgentCLIExitCode::usage,
                                 "Unknown edge type '" + piece +
                                     "'. Known edge types: wikilink, mdlink, frontmatter, tag.");
    }
    result.insert(*found);
  }
  return result.empty() ? defaultCategories() : result;
}

std::string rootText(std::string_view root) {
  std::string text = pf::standardizedPath(root);
  if (!text.ends_with('/')) {
    text += '/';
  }
  return text;
}

std::string relativePath(std::string_view path, std::string_view rootText) {
  if (path.starts_with(rootText)) {
    return std::string(path.substr(rootText.size()));
  }
  return std::string(path);
}

std::vector<std::string> mergedTags(const metadata::MetadataIndexEntry& entry) {
  std::set<std::string> tags(entry.tags.begin(), entry.tags.end());
  for (const char* key : {"tags", "tag"}) {
    if (const auto found = entry.frontmatter.find(key); found != entry.frontmatter.end()) {
      for (std::string& value : found->second.stringValues()) {
        tags.insert(std::move(value));
      }
    }
  }
  std::vector<std::string> sorted(tags.begin(), tags.end());
  sortTexts(sorted);
  return sorted;
}

payload::Graph build(const metadata::AgentCLIQueryEngine::GraphSnapshot& graphSnapshot,
                     const CategorySet& categories, const Scope& scope, payload::WorkspaceRef workspace,
                     platform::Date now) {
  const metadata::MetadataIndexQuerySnapshot& snapshot = graphSnapshot.query;
  const std::string root = rootText(snapshot.workspaceRoot);

  // 1-2. Documents by relative path (a later duplicate replaces an earlier one).
  std::unordered_map<std::string, const metadata::MetadataIndexEntry*> documents;
  documents.reserve(snapshot.entries.size());
  for (const metadata::MetadataIndexEntry& entry : snapshot.entries) {
    documents[relativePath(entry.path, root)] = &entry;
  }
  std::vector<std::string> nodePaths;
  if (scope.paths) {
    nodePaths.assign(scope.paths->begin(), scope.paths->end());
  } else {
    nodePaths.reserve(documents.size());
    for (const auto& [path, entry] : documents) {
      nodePaths.push_back(path);
    }
  }
  sortTexts(nodePaths);
  const auto inNodeSet = [&](const std::string& path) {
    return scope.paths ? scope.paths->contains(path) : documents.contains(path);
  };

  const metadata::AgentCLIFrontmatterRefResolver resolver(snapshot, snapshot.workspaceRoot);
  payload::Graph graph;
  graph.schema = std::string(payload::kSchema);
  graph.generatedAt = now;
  graph.workspace = std::move(workspace);
  graph.scope = scope.payload;
  std::vector<payload::GraphEdge> boundary;
  std::vector<payload::GraphExternalRef> external;

  const bool wantWikilinks = categories.contains(EdgeCategory::wikilink);
  const bool wantMdlinks = categories.contains(EdgeCategory::mdlink);

  // 4. Links and frontmatter references. Sources come in path order and each
  // source's edges are sorted on their own, so every list is built in its
  // final (source, type, target) order without one large sort.
  std::vector<payload::GraphEdge> edges;
  std::vector<payload::GraphEdge> boundaryEdges;
  std::vector<payload::GraphDanglingEdge> dangling;
  std::vector<payload::GraphExternalRef> externals;
  const auto place = [&](payload::GraphEdge edge) {
    if (inNodeSet(edge.target)) {
      edges.push_back(std::move(edge));
    } else if (scope.paths && documents.contains(edge.target)) {
      boundaryEdges.push_back(std::move(edge));
    }
  };
  std::vector<std::size_t> order;
  std::vector<payload::GraphEdge> spareEdges;
  std::vector<payload::GraphDanglingEdge> spareDangling;
  const auto flush = [&order](auto& batch, auto& into, auto& spare) {
    sortBatch(batch, order, spare);
    std::move(batch.begin(), batch.end(), std::back_inserter(into));
    batch.clear();
  };
  // Fresh memory is costly: the lists are sized once for every link.
  std::size_t linkCount = 0;
  for (const auto& [path, links] : graphSnapshot.typedLinksByPath) {
    linkCount += links.size();
  }
  graph.edges.reserve(linkCount);
  for (const std::string& source : nodePaths) {
    const auto document = documents.find(source);
    if (document == documents.end()) {
      continue;
    }
    const metadata::MetadataIndexEntry& entry = *document->second;
    if (const auto links = graphSnapshot.typedLinksByPath.find(entry.path);
        links != graphSnapshot.typedLinksByPath.end()) {
      for (const metadata::MarkdownOutboundLink& link : links->second) {
        const bool wiki = link.kind == metadata::MarkdownLinkKind::wikilink;
        if (wiki ? !wantWikilinks : !wantMdlinks) {
          continue;
        }
        const char* type = wiki ? kTypeWikilink : kTypeMdlink;
        if (link.resolvedPath) {
          place(payload::GraphEdge{type, source, relativePath(*link.resolvedPath, root), true, std::nullopt});
        } else {
          dangling.push_back(payload::GraphDanglingEdge{type, source, link.rawTarget});
        }
      }
    }
    if (categories.contains(EdgeCategory::frontmatter)) {
      for (metadata::AgentCLIFrontmatterRefResolver::Edge& reference : resolver.edges(entry)) {
        std::string type = "frontmatter:" + reference.field;
        using Kind = metadata::AgentCLIFrontmatterRefResolver::Outcome::Kind;
        switch (reference.outcome.kind) {
          case Kind::node:
            place(payload::GraphEdge{std::move(type), source, std::move(reference.outcome.relPath), true,
                                     std::nullopt});
            break;
          case Kind::external:
            externals.push_back(
                payload::GraphExternalRef{std::move(type), source, std::move(reference.outcome.relPath)});
            break;
          case Kind::dangling:
            dangling.push_back(payload::GraphDanglingEdge{std::move(type), source, std::move(reference.rawTarget)});
            break;
        }
      }
    }
    flush(edges, graph.edges, spareEdges);
    flush(boundaryEdges, boundary, spareEdges);
    flush(dangling, graph.danglingEdges, spareDangling);
    flush(externals, external, spareDangling);
  }

  // 5. Shared tags: one undirected edge per pair of documents, weighted by
  // how many tags they share. Pairs are counted per tag; a tag carried by n
  // documents makes n(n-1)/2 pairs, which is the size of the answer itself.
  std::vector<std::vector<std::string>> nodeTags;
  nodeTags.reserve(nodePaths.size());
  for (const std::string& path : nodePaths) {
    const auto document = documents.find(path);
    nodeTags.push_back(document == documents.end() ? std::vector<std::string>{} : mergedTags(*document->second));
  }
  if (categories.contains(EdgeCategory::tag)) {
    std::map<std::string, std::vector<std::size_t>> documentsByTag;
    for (std::size_t index = 0; index < nodePaths.size(); ++index) {
      if (!documents.contains(nodePaths[index])) {
        continue;
      }
      for (const std::string& tag : nodeTags[index]) {
        documentsByTag[tag].push_back(index);
      }
    }
    // Node indexes are already in path order, so each tag's list is sorted.
    std::map<std::pair<std::size_t, std::size_t>, int64_t> pairs;
    for (const auto& [tag, indexes] : documentsByTag) {
      for (std::size_t i = 0; i < indexes.size(); ++i) {
        for (std::size_t j = i + 1; j < indexes.size(); ++j) {
          ++pairs[{indexes[i], indexes[j]}];
        }
      }
    }
    // Pairs come in (source, target) path order, all of one type: one merge
    // puts them in place among the link edges.
    const auto linkEdges = static_cast<std::ptrdiff_t>(graph.edges.size());
    for (const auto& [pair, count] : pairs) {
      graph.edges.push_back(payload::GraphEdge{"tag", nodePaths[pair.first], nodePaths[pair.second], false, count});
    }
    std::inplace_merge(graph.edges.begin(), graph.edges.begin() + linkEdges, graph.edges.end(),
                       [](const payload::GraphEdge& a, const payload::GraphEdge& b) {
                         return edgeLess(a.source, a.type, a.target, b.source, b.type, b.target);
                       });
  }

  // 7-8. Degrees and nodes.
  std::unordered_map<std::string_view, int64_t> degrees;
  degrees.reserve(nodePaths.size());
  for (const payload::GraphEdge& edge : graph.edges) {
    ++degrees[edge.source];
    ++degrees[edge.target];
  }
  payload::GraphSummary& summary = graph.summary;
  for (std::size_t index = 0; index < nodePaths.size(); ++index) {
    const auto document = documents.find(nodePaths[index]);
    if (document == documents.end()) {
      continue;
    }
    payload::GraphNode node;
    node.path = nodePaths[index];
    if (const auto title = document->second->frontmatter.find("title");
        title != document->second->frontmatter.end()) {
      std::vector<std::string> texts = title->second.stringValues();
      if (!texts.empty()) {
        node.title = std::move(texts.front());
      }
    }
    const auto degree = degrees.find(node.path);
    node.degree = degree == degrees.end() ? 0 : degree->second;
    node.tags = std::move(nodeTags[index]);
    if (node.degree == 0) {
      ++summary.orphanCount;
    }
    graph.nodes.push_back(std::move(node));
  }

  // 9. Summary.
  summary.nodeCount = static_cast<int64_t>(graph.nodes.size());
  summary.edgeCount = static_cast<int64_t>(graph.edges.size());
  for (const payload::GraphEdge& edge : graph.edges) {
    ++summary.edgeCountsByType[edge.type];
  }
  summary.danglingCount = static_cast<int64_t>(graph.danglingEdges.size());
  summary.externalRefCount = static_cast<int64_t>(external.size());
  if (scope.paths) {
    graph.boundaryEdges = std::move(boundary);
  }
  if (!external.empty()) {
    graph.externalRefs = std::move(external);
  }
  return graph;
}

}  // namespace nimbrook::graph::AgentCLIGraph
