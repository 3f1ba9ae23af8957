// SPDX-License-Identifier: MIT
#include "graph/AgentCLIPath.hpp"

#include "platform/Files.hpp"
#include "platform/Unicode.hpp"
#include "state/AgentCLIError.hpp"

#include <algorithm>
#include <unordered_map>

namespace nimbrook::graph::AgentCLIPath {

namespace payload = nimbrook::records::AgentCLIPayload;
namespace pf = nimbrook::platform;

namespace {

constexpr int64_t kUnreached = -1;

// One entry of an adjacency or parent list: the document at the other end,
// the edge (by index into the graph's edges) and the way it is walked.
struct Step {
  std::size_t neighbor = 0;
  std::size_t edge = 0;
  const char* direction = "forward";
};

// Documents by number, so the search keeps plain vectors. Numbers follow
// the path order of the graph's nodes, so comparing two numbers compares
// their paths.
class NodeTable {
 public:
  explicit NodeTable(const std::vector<payload::GraphNode>& nodes) : m_nodes(nodes) {
    m_ids.reserve(nodes.size());
    for (std::size_t id = 0; id < nodes.size(); ++id) {
      m_ids.emplace(nodes[id].path, id);
    }
  }
  std::optional<std::size_t> find(std::string_view path) const {
    const auto found = m_ids.find(path);
    return found == m_ids.end() ? std::nullopt : std::optional(found->second);
  }
  const std::string& path(std::size_t id) const { return m_nodes[id].path; }
  std::size_t size() const { return m_nodes.size(); }

 private:
  const std::vector<payload::GraphNode>& m_nodes;
  std::unordered_map<std::string_view, std::size_t> m_ids;
};

// Each document's neighbours, sorted by (neighbour path, edge type), one step
// per neighbour: between two documents the search knows the connection with
// the smallest type, the first in graph order among equal types.
std::vector<std::vector<Step>> buildAdjacency(const std::vector<payload::GraphEdge>& edges, const NodeTable& nodes) {
  std::vector<std::vector<Step>> adjacency(nodes.size());
  for (std::size_t index = 0; index < edges.size(); ++index) {
    const payload::GraphEdge& edge = edges[index];
    // Every edge of an unscoped graph joins two nodes.
    const std::size_t source = *nodes.find(edge.source);
    const std::size_t target = *nodes.find(edge.target);
    adjacency[source].push_back(Step{target, index, edge.directed ? "forward" : "undirected"});
    if (source != target) {
      adjacency[target].push_back(Step{source, index, edge.directed ? "backward" : "undirected"});
    }
  }
  for (std::vector<Step>& steps : adjacency) {
    std::stable_sort(steps.begin(), steps.end(), [&](const Step& a, const Step& b) {
      if (a.neighbor != b.neighbor) {
        return a.neighbor < b.neighbor;
      }
      return pf::compareCodePointOrder(edges[a.edge].type, edges[b.edge].type) < 0;
    });
    steps.erase(std::unique(steps.begin(), steps.end(),
                            [](const Step& a, const Step& b) { return a.neighbor == b.neighbor; }),
                steps.end());
  }
  return adjacency;
}

payload::PathHop hop(const Step& parent, std::size_t current, const payload::Graph& graph, const NodeTable& nodes) {
  return payload::PathHop{graph.edges[parent.edge].type, nodes.path(parent.neighbor), nodes.path(current),
                          parent.direction};
}

payload::PathRoute route(std::vector<std::size_t> walked, std::vector<payload::PathHop> hops,
                         const NodeTable& nodes) {
  payload::PathRoute result;
  for (auto at = walked.rbegin(); at != walked.rend(); ++at) {
    result.nodes.push_back(nodes.path(*at));
  }
  result.hops.assign(std::make_move_iterator(hops.rbegin()), std::make_move_iterator(hops.rend()));
  return result;
}

// The route that follows, at every document, the parent that reached it first.
payload::PathRoute reconstructFirst(std::size_t to, std::size_t from, const std::vector<std::vector<Step>>& parents,
                                    const payload::Graph& graph, const NodeTable& nodes) {
  std::vector<std::size_t> walked{to};
  std::vector<payload::PathHop> hops;
  std::size_t current = to;
  while (current != from && !parents[current].empty()) {
    const Step& parent = parents[current].front();
    hops.push_back(hop(parent, current, graph, nodes));
    walked.push_back(parent.neighbor);
    current = parent.neighbor;
  }
  return route(std::move(walked), std::move(hops), nodes);
}

// Every shortest route, walking the parent lists backwards from `to` depth
// first in recorded order, at most kMaxRoutes of them. A loop over an
// explicit stack: routes can be as long as the workspace is large.
std::vector<payload::PathRoute> enumerateAll(std::size_t to, std::size_t from,
                                             const std::vector<std::vector<Step>>& parents,
                                             const payload::Graph& graph, const NodeTable& nodes) {
  std::vector<payload::PathRoute> routes;
  struct Frame {
    std::size_t node;
    std::size_t nextParent;
  };
  std::vector<Frame> stack{{to, 0}};
  std::vector<std::size_t> walked{to};
  std::vector<payload::PathHop> hops;
  while (!stack.empty() && routes.size() < kMaxRoutes) {
    Frame& frame = stack.back();
    if (frame.node == from && frame.nextParent == 0) {
      routes.push_back(route(walked, hops, nodes));
      frame.nextParent = parents[frame.node].size() + 1;  // a route ends here
    }
    if (frame.node != from && frame.nextParent < parents[frame.node].size()) {
      const Step& parent = parents[frame.node][frame.nextParent++];
      hops.push_back(hop(parent, frame.node, graph, nodes));
      walked.push_back(parent.neighbor);
      stack.push_back(Frame{parent.neighbor, 0});
      continue;
    }
    stack.pop_back();
    walked.pop_back();
    if (!hops.empty() && !stack.empty()) {
      hops.pop_back();
    }
  }
  return routes;
}

}  // namespace

payload::PathResult find(std::string_view fromPath, std::string_view toPath,
                         const metadata::AgentCLIQueryEngine::GraphSnapshot& graphSnapshot,
                         const AgentCLIGraph::CategorySet& categories, int64_t maxHops, Routes routes,
                         std::string_view workspaceRoot) {
  if (maxHops < 1) {
    throw state::AgentCLIError(state::AgentCLIExitCode::usage, "--max-hops must be at least 1.");
  }
  const std::string root = pf::standardizedPath(workspaceRoot);
  payload::PathResult result;
  result.schema = std::string(payload::kSchema);
  result.from = metadata::AgentCLIQueryEngine::validatedRelativeTarget(fromPath, root);
  result.to = metadata::AgentCLIQueryEngine::validatedRelativeTarget(toPath, root);
  result.maxHops = maxHops;
  if (result.from == result.to) {
    result.found = true;
    result.paths.push_back(payload::PathRoute{{result.from}, {}});
    return result;
  }

  const payload::Graph graph = AgentCLIGraph::build(graphSnapshot, categories, AgentCLIGraph::Scope{},
                                                    payload::WorkspaceRef{"", root}, pf::Date::now());
  const NodeTable nodes(graph.nodes);
  const std::vector<std::vector<Step>> adjacency = buildAdjacency(graph.edges, nodes);
  const std::optional<std::size_t> from = nodes.find(result.from);
  const std::optional<std::size_t> to = nodes.find(result.to);
  if (!from || !to) {
    return result;  // one end is no Markdown document
  }

  // Breadth first, level by level; `to` is tested only between levels, so
  // the level that reaches it is finished and `to` has all its parents.
  std::vector<int64_t> distance(nodes.size(), kUnreached);
  std::vector<std::vector<Step>> parents(nodes.size());
  distance[*from] = 0;
  std::vector<std::size_t> frontier{*from};
  while (!frontier.empty() && distance[*to] == kUnreached) {
    std::vector<std::size_t> next;
    for (const std::size_t current : frontier) {
      const int64_t d = distance[current];
      if (d >= maxHops) {
        continue;
      }
      for (const Step& step : adjacency[current]) {
        const Step parent{current, step.edge, step.direction};
        if (distance[step.neighbor] == kUnreached) {
          distance[step.neighbor] = d + 1;
          parents[step.neighbor].push_back(parent);
          next.push_back(step.neighbor);
        } else if (distance[step.neighbor] == d + 1) {
          parents[step.neighbor].push_back(parent);
        }
      }
    }
    frontier = std::move(next);
  }
  if (distance[*to] == kUnreached) {
    return result;
  }
  result.found = true;
  if (routes == Routes::all) {
    result.paths = enumerateAll(*to, *from, parents, graph, nodes);
  } else {
    result.paths.push_back(reconstructFirst(*to, *from, parents, graph, nodes));
  }
  std::stable_sort(result.paths.begin(), result.paths.end(),
                   [](const payload::PathRoute& a, const payload::PathRoute& b) {
                     return std::lexicographical_compare(
                         a.nodes.begin(), a.nodes.end(), b.nodes.begin(), b.nodes.end(),
                         [](const std::string& x, const std::string& y) { return pf::compareCodePointOrder(x, y) < 0; });
                   });
  return result;
}

}  // namespace nimbrook::graph::AgentCLIPath
