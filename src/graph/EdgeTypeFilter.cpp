// SPDX-License-Identifier: MIT
#include "graph/EdgeTypeFilter.hpp"

#include "query/FilterFieldCatalogue.hpp"
#include "query/WhereGrammar.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <memory>
#include <set>

namespace nimbrook::graph {

namespace {

// Puts ", " between names and nothing before the first, so {"a", "b", "c"} gives "a, b, c" and an
// empty list gives an empty text.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += (text.empty() ? "" : ", ") + name;
  }
  return text;
}

// Marked [[noreturn]] so `parse` can call it mid-check without producing a value afterwards; every
// error here leaves with exit code notFound.
[[noreturn]] void notFound(const std::string& message) {
  throw state::CommandError(state::ExitCode::notFound, message);
}

}  // namespace

// Scans the patterns in order and stops at the first that passes. An exact pattern must equal the
// whole type, while a prefix pattern "frontmatter:st" passes "frontmatter:status" and
// "frontmatter:stage". With no patterns, `any_of` gives false.
bool EdgeTypeFilter::matches(std::string_view type) const {
  return std::any_of(patterns.begin(), patterns.end(), [&](const Pattern& pattern) {
    return pattern.kind == Pattern::Kind::exact ? type == pattern.text : type.starts_with(pattern.text);
  });
}

EdgeTypeFilter EdgeTypeFilter::parse(const std::vector<std::string>& rawPatterns,
                                     const query::FilterFieldCatalogue& catalogue) {
  EdgeTypeFilter filter;
  // No patterns gives the empty filter, and the catalogue is not read.
  if (rawPatterns.empty()) {
    return filter;
  }
  // The field ids are read once and checked against every pattern.
  const std::vector<std::string> fieldNames = catalogue.ids();
  for (const std::string& value : rawPatterns) {
    // Only a final "*" marks a prefix, and one anywhere else stays literal. For example,
    // "frontmatter:sta*" gives the body "frontmatter:sta", the kind "frontmatter" and the field
    // "sta".
    const bool prefix = value.ends_with('*');
    const std::string body = prefix ? value.substr(0, value.size() - 1) : value;
    // Without a colon, `substr(0, npos)` makes the whole body the kind and the field stays empty.
    // With colons, everything after the first one is the field, so "tag:a:b" has the field "a:b".
    const std::size_t colon = body.find(':');
    const std::string kind = body.substr(0, colon);
    const std::string field = colon == std::string::npos ? std::string() : body.substr(colon + 1);
    // The kind must equal a known kind exactly, so "Tag" or "wiki" is refused before any field is
    // looked at.
    if (std::find(kKnownKinds.begin(), kKnownKinds.end(), kind) == kKnownKinds.end()) {
      notFound("'" + kind + "' is not a known edge kind. Known kinds: frontmatter, mdlink, tag, wikilink.");
    }
    // Only frontmatter patterns with a field are checked against the catalogue. Fields on other
    // kinds, and a bare "frontmatter" or "frontmatter*", go to the general branch below unchecked.
    if (kind == "frontmatter" && !field.empty()) {
      if (!prefix) {
        if (std::find(fieldNames.begin(), fieldNames.end(), field) == fieldNames.end()) {
          notFound("'" + field + "' is not a frontmatter field in this workspace. Closest matches: " +
                   joined(query::WhereGrammar::nearest(field, fieldNames, 5)) + ".");
        }
        filter.patterns.push_back({Pattern::Kind::exact, "frontmatter:" + field});
      } else {
        // A prefix field is accepted if at least one catalogue id starts with it.
        if (std::none_of(fieldNames.begin(), fieldNames.end(),
                         [&](const std::string& name) { return name.starts_with(field); })) {
          notFound("'" + field + "' does not match any frontmatter field prefix in this workspace. Closest matches: " +
                   joined(query::WhereGrammar::nearest(field, fieldNames, 5)) + ".");
        }
        filter.patterns.push_back({Pattern::Kind::prefix, "frontmatter:" + field});
      }
      continue;
    }
    // Exact patterns keep the written text, such as "wikilink" or "mdlink:x".
    if (!prefix) {
      filter.patterns.push_back({Pattern::Kind::exact, value});
    } else {
      // The "*" is dropped, so "frontmatter*" becomes the prefix "frontmatter", which passes that
      // type and every "frontmatter:<field>".
      filter.patterns.push_back({Pattern::Kind::prefix, field.empty() ? kind : kind + ":" + field});
    }
  }
  return filter;
}

std::optional<std::string> detectCoarseContradiction(const EdgeTypeFilter& filter,
                                                     const DocumentGraph::CategorySet& categories) {
  for (const EdgeTypeFilter::Pattern& pattern : filter.patterns) {
    // The kind is the first non-empty piece between ":" characters; a text
    // made only of ":" is its own kind.
    std::string kind = pattern.text;
    // Leading colons are skipped. For "::tag:x", start becomes 2 and the kind is "tag". When no
    // colon follows, `find` gives npos and `substr` takes the rest of the text.
    std::size_t start = 0;
    while (start < pattern.text.size() && pattern.text[start] == ':') {
      ++start;
    }
    if (start < pattern.text.size()) {
      kind = pattern.text.substr(start, pattern.text.find(':', start) - start);
    }
    const auto* category =
        std::find_if(DocumentGraph::kAllCategories.begin(), DocumentGraph::kAllCategories.end(),
                     [&](DocumentGraph::EdgeCategory c) { return DocumentGraph::rawValue(c) == kind; });
    // A kind that names no category cannot be excluded, so it raises no warning.
    if (category == DocumentGraph::kAllCategories.end()) {
      continue;
    }
    if (!categories.contains(*category)) {
      return "--edge-type '" + pattern.text + "' targets kind '" + kind +
             "' which is excluded by --edge-types; the result is always empty.";
    }
  }
  return std::nullopt;
}

}  // namespace nimbrook::graph

namespace nimbrook::graph {

namespace {

// The edges of a source that a filter passes, made as they are written.
class FilteredEdges final : public records::GraphEdgeSource {
 public:
  // The inner source is shared rather than copied, and the filter is held by value so it outlives
  // the caller's filter.
  FilteredEdges(std::shared_ptr<const records::GraphEdgeSource> edges, EdgeTypeFilter filter)
      : m_edges(std::move(edges)), m_filter(std::move(filter)) {}

  // Each walk re-walks the inner source and tests every edge, so the kept edges are never stored.
  void forEach(const std::function<void(const records::GraphEdge&)>& each) const override {
    m_edges->forEach([&](const records::GraphEdge& edge) {
      if (m_filter.matches(edge.type)) {
        each(edge);
      }
    });
  }

 private:
  std::shared_ptr<const records::GraphEdgeSource> m_edges;
  EdgeTypeFilter m_filter;
};

}  // namespace

void applyEdgeFilter(const EdgeTypeFilter& filter, records::Graph& graph) {
  namespace payload = nimbrook::records;
  // A streamed graph has its source wrapped instead of a list erased, so filtering happens as the
  // edges are written.
  if (graph.edgeSource) {
    graph.edgeSource = std::make_shared<FilteredEdges>(graph.edgeSource, filter);
  } else {
    // `erase_if` keeps the surviving edges in their sorted order.
    std::erase_if(graph.edges, [&](const payload::GraphEdge& edge) { return !filter.matches(edge.type); });
  }
  std::erase_if(graph.danglingEdges,
                [&](const payload::GraphDanglingEdge& edge) { return !filter.matches(edge.type); });
  // Recounted in one walk over the kept edges, which need not be held.
  payload::GraphSummary& summary = graph.summary;
  // The counts are reset first, because they must cover only the edges that survive the filter.
  summary.edgeCount = 0;
  summary.edgeCountsByType.clear();
  std::set<std::string, std::less<>> touched;
  graph.forEachEdge([&](const payload::GraphEdge& edge) {
    ++summary.edgeCount;
    ++summary.edgeCountsByType[edge.type];
    // Both ends of each kept edge are recorded. With the kept edges a→b and a→a, node c is not
    // touched and is counted as an orphan.
    touched.insert(edge.source);
    touched.insert(edge.target);
  });
  // Counted after the erase above, so it matches the kept dangling edges.
  summary.danglingCount = static_cast<int64_t>(graph.danglingEdges.size());
  summary.orphanCount = std::count_if(graph.nodes.begin(), graph.nodes.end(),
                                      [&](const payload::GraphNode& node) { return !touched.contains(node.path); });
}

}  // namespace nimbrook::graph
