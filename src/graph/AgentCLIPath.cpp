// SPDX-License-Identifier: MIT
#include "graph/AgentCLIPath.hpp"

#include "platform/Files.hpp"
#include "platform/Unicode.hpp"
#include "state/AgentCLIError.hpp"

#include <algorithm>
#include <optional>
#include <span>

namespace nimbrook::graph::AgentCLIPath {

namespace payload = nimbrook::records::AgentCLIPayload;
namespace pf = nimbrook::platform;

namespace {

constexpr int64_t kUnreached = -1;

// One entry of an adjacency or parent list: the document at the other end,
// the edge (by index into the table's edges) and the way it is walked.
struct Step {
  uint32_t neighbor = 0;
  uint32_t edge = 0;
  const char* direction = "forward";
};

// Each document's neighbours, sorted by (neighbour path, edge type), one step
// per neighbour: between two documents the search knows the connection with
// the smallest type, the first in graph order among equal types. One flat
// list; document n's steps are at [offsets[n], offsets[n + 1]).
struct Adjacency {
  std::vector<std::size_t> offsets;
  std::vector<Step> steps;

  Adjacency(const AgentCLIGraph::Table& table) : offsets(table.paths.size() + 1, 0) {
    const std::vector<AgentCLIGraph::Table::Edge>& edges = table.edges;
    for (const AgentCLIGraph::Table::Edge& edge : edges) {
      ++offsets[edge.source + 1];
      if (edge.source != edge.target) {
        ++offsets[edge.target + 1];
      }
    }
    for (std::size_t node = 0; node + 1 < offsets.size(); ++node) {
      offsets[node + 1] += offsets[node];
    }
    steps.resize(offsets.back());
    std::vector<std::size_t> filled(offsets.begin(), offsets.end() - 1);
    for (uint32_t index = 0; index < edges.size(); ++index) {
      const AgentCLIGraph::Table::Edge& edge = edges[index];
      const bool directed = edge.directed();
      steps[filled[edge.source]++] = Step{edge.target, index, directed ? "forward" : "undirected"};
      if (edge.source != edge.target) {
        steps[filled[edge.target]++] = Step{edge.source, index, directed ? "backward" : "undirected"};
      }
    }
    // Sorted and thinned in place, node by node, moving each list down.
    std::size_t kept = 0;
    for (std::size_t node = 0; node + 1 < offsets.size(); ++node) {
      const auto begin = steps.begin() + static_cast<std::ptrdiff_t>(offsets[node]);
      const auto end = steps.begin() + static_cast<std::ptrdiff_t>(offsets[node + 1]);
      std::stable_sort(begin, end, [&](const Step& a, const Step& b) {
        if (a.neighbor != b.neighbor) {
          return a.neighbor < b.neighbor;
        }
        return table.typeOrder[edges[a.edge].type] < table.typeOrder[edges[b.edge].type];
      });
      const auto last = std::unique(begin, end, [](const Step& a, const Step& b) { return a.neighbor == b.neighbor; });
      offsets[node] = kept;
      kept = static_cast<std::size_t>(std::move(begin, last, steps.begin() + static_cast<std::ptrdiff_t>(kept)) -
                                      steps.begin());
    }
    offsets.back() = kept;
    steps.resize(kept);
  }

  std::span<const Step> of(std::size_t node) const {
    return std::span<const Step>(steps).subspan(offsets[node], offsets[node + 1] - offsets[node]);
  }
};

payload::PathHop hop(const Step& parent, std::size_t current, const AgentCLIGraph::Table& table) {
  return payload::PathHop{table.types[table.edges[parent.edge].type], table.paths[parent.neighbor],
                          table.paths[current], parent.direction};
}

payload::PathRoute route(const std::vector<std::size_t>& walked, const std::vector<payload::PathHop>& hops,
                         const AgentCLIGraph::Table& table) {
  payload::PathRoute result;
  for (auto at = walked.rbegin(); at != walked.rend(); ++at) {
    result.nodes.push_back(table.paths[*at]);
  }
  result.hops.assign(hops.rbegin(), hops.rend());
  return result;
}

// The route that follows, at every document, the parent that reached it first.
payload::PathRoute reconstructFirst(std::size_t to, std::size_t from, const std::vector<std::vector<Step>>& parents,
                                    const AgentCLIGraph::Table& table) {
  std::vector<std::size_t> walked{to};
  std::vector<payload::PathHop> hops;
  std::size_t current = to;
  while (current != from && !parents[current].empty()) {
    const Step& parent = parents[current].front();
    hops.push_back(hop(parent, current, table));
    walked.push_back(parent.neighbor);
    current = parent.neighbor;
  }
  return route(walked, hops, table);
}

// Every shortest route, walking the parent lists backwards from `to` depth
// first in recorded order, at most kMaxRoutes of them. A loop over an
// explicit stack: routes can be as long as the workspace is large.
std::vector<payload::PathRoute> enumerateAll(std::size_t to, std::size_t from,
                                             const std::vector<std::vector<Step>>& parents,
                                             const AgentCLIGraph::Table& table) {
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
      routes.push_back(route(walked, hops, table));
      frame.nextParent = parents[frame.node].size() + 1;  // a route ends here
    }
    if (frame.node != from && frame.nextParent < parents[frame.node].size()) {
      const Step& parent = parents[frame.node][frame.nextParent++];
      hops.push_back(hop(parent, frame.node, table));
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

  const AgentCLIGraph::Table table = AgentCLIGraph::table(graphSnapshot, categories, AgentCLIGraph::Scope{});
  const auto numberOf = [&](const std::string& path) -> std::optional<std::size_t> {
    const auto found = std::find(table.paths.begin(), table.paths.end(), path);
    return found == table.paths.end() ? std::nullopt
                                      : std::optional<std::size_t>(static_cast<std::size_t>(found - table.paths.begin()));
  };
  const std::optional<std::size_t> from = numberOf(result.from);
  const std::optional<std::size_t> to = numberOf(result.to);
  if (!from || !to) {
    return result;  // one end is no Markdown document
  }
  const Adjacency adjacency(table);

  // Breadth first, level by level; `to` is tested only between levels, so
  // the level that reaches it is finished and `to` has all its parents.
  std::vector<int64_t> distance(table.paths.size(), kUnreached);
  std::vector<std::vector<Step>> parents(table.paths.size());
  distance[*from] = 0;
  std::vector<std::size_t> frontier{*from};
  while (!frontier.empty() && distance[*to] == kUnreached) {
    std::vector<std::size_t> next;
    for (const std::size_t current : frontier) {
      const int64_t d = distance[current];
      if (d >= maxHops) {
        continue;
      }
      for (const Step& step : adjacency.of(current)) {
        const Step parent{static_cast<uint32_t>(current), step.edge, step.direction};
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
    result.paths = enumerateAll(*to, *from, parents, table);
  } else {
    result.paths.push_back(reconstructFirst(*to, *from, parents, table));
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
