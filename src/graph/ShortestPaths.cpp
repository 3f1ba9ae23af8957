// SPDX-License-Identifier: MIT
#include "graph/ShortestPaths.hpp"

#include "platform/Paths.hpp"
#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"

#include <algorithm>
#include <optional>
#include <span>

namespace nimbrook::graph::ShortestPaths {

namespace payload = nimbrook::records;
namespace pf = nimbrook::platform;

namespace {

constexpr int64_t kUnreached = -1;
constexpr const char* kForward = "forward";
constexpr const char* kBackward = "backward";
constexpr const char* kUndirected = "undirected";

// One entry of an adjacency or parent list: the document at the other end,
// the type of the edge and the way it is walked.
struct Step {
  uint32_t neighbor = 0;
  uint32_t type = 0;
  const char* direction = kForward;
};

// Each document's link and frontmatter neighbours, sorted by (neighbour,
// edge type), one step per neighbour: between two documents the search
// knows the connection with the smallest type, the first in graph order
// among equal types. One flat list; document n's steps are at [offsets[n],
// offsets[n + 1]). Tag edges are not listed: they are walked through their
// tags (see `Search`).
struct Adjacency {
  std::vector<std::size_t> offsets;
  std::vector<Step> steps;

  explicit Adjacency(const DocumentGraph::Table& table) : offsets(table.paths.size() + 1, 0) {
    const std::vector<DocumentGraph::Table::Edge>& edges = table.edges;
    for (const DocumentGraph::Table::Edge& edge : edges) {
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
    for (const DocumentGraph::Table::Edge& edge : edges) {
      steps[filled[edge.source]++] = Step{edge.target, edge.type, kForward};
      if (edge.source != edge.target) {
        steps[filled[edge.target]++] = Step{edge.source, edge.type, kBackward};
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
        return table.typeOrder[a.type] < table.typeOrder[b.type];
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

// Breadth first over the documents, tags walked as hubs: a tag on n
// documents joins every two of them, but is opened once, by the first
// document of the search that carries it, and from then on has no document
// left to reach. Time and memory stay linear in documents, links and tag
// memberships; the pairs are never made.
//
// The answers are those of a search over every pair: a document's
// neighbours are reached in path order, each level in full, so each
// document's parents are the documents of the level before that neighbour
// it, in the order that level was walked. Only the first parent (the one
// that reached it) is kept; the others are found again when every route is
// wanted.
class Search {
 public:
  Search(const DocumentGraph::Table& table, uint32_t from)
      : m_table(table), m_adjacency(table), m_distance(table.paths.size(), kUnreached), m_rank(table.paths.size(), 0),
        m_reachedBy(table.paths.size(), 0), m_opened(table.tagMembers.size(), 0), m_seen(table.paths.size(), 0),
        m_from(from) {
    m_distance[from] = 0;
  }

  // Walks level by level until `to` is reached (the level that reaches it
  // is finished) or no document within `maxHops` is left.
  void run(uint32_t to, int64_t maxHops) {
    std::vector<uint32_t> frontier{m_from};
    std::vector<uint32_t> next;
    std::vector<uint32_t> fresh;
    while (!frontier.empty() && m_distance[to] == kUnreached) {
      const int64_t level = m_distance[frontier.front()];
      if (level >= maxHops) {
        break;
      }
      next.clear();
      for (const uint32_t current : frontier) {
        fresh.clear();
        for (const Step& step : m_adjacency.of(current)) {
          reach(step.neighbor, level + 1, fresh);
        }
        if (m_table.tagType) {
          for (const uint32_t tag : m_table.tagsOf.of(current)) {
            if (m_opened[tag] == 0) {
              m_opened[tag] = 1;
              for (const uint32_t member : m_table.tagMembers.of(tag)) {
                reach(member, level + 1, fresh);
              }
            }
          }
        }
        std::sort(fresh.begin(), fresh.end());
        for (const uint32_t reached : fresh) {
          m_reachedBy[reached] = current;
          m_rank[reached] = static_cast<uint32_t>(next.size());
          next.push_back(reached);
        }
      }
      std::swap(frontier, next);
    }
  }

  bool reached(uint32_t node) const { return m_distance[node] != kUnreached; }

  // The step from the document that reached `node` first.
  Step firstParent(uint32_t node) const { return stepBetween(m_reachedBy[node], node); }

  // Every step into `node` from the level before, in the order that level
  // was walked.
  std::vector<Step> parents(uint32_t node) {
    const int64_t level = m_distance[node] - 1;
    std::vector<uint32_t> found;
    ++m_stamp;
    const auto consider = [&](uint32_t other) {
      if (m_distance[other] == level && m_seen[other] != m_stamp) {
        m_seen[other] = m_stamp;
        found.push_back(other);
      }
    };
    for (const Step& step : m_adjacency.of(node)) {
      consider(step.neighbor);
    }
    if (m_table.tagType) {
      for (const uint32_t tag : m_table.tagsOf.of(node)) {
        for (const uint32_t member : m_table.tagMembers.of(tag)) {
          consider(member);
        }
      }
    }
    std::sort(found.begin(), found.end(), [&](uint32_t a, uint32_t b) { return m_rank[a] < m_rank[b]; });
    std::vector<Step> steps;
    steps.reserve(found.size());
    for (const uint32_t parent : found) {
      steps.push_back(stepBetween(parent, node));
    }
    return steps;
  }

 private:
  void reach(uint32_t node, int64_t distance, std::vector<uint32_t>& fresh) {
    if (m_distance[node] == kUnreached) {
      m_distance[node] = distance;
      fresh.push_back(node);
    }
  }

  // The step from `parent` to `node` as `parent`'s list would hold it: its
  // link or reference of the smallest type, unless a shared tag's type is
  // smaller.
  Step stepBetween(uint32_t parent, uint32_t node) const {
    const std::span<const Step> steps = m_adjacency.of(parent);
    const auto link = std::lower_bound(steps.begin(), steps.end(), node,
                                       [](const Step& step, uint32_t neighbor) { return step.neighbor < neighbor; });
    const bool linked = link != steps.end() && link->neighbor == node;
    if (m_table.tagType && sharesTag(parent, node) &&
        (!linked || m_table.typeOrder[*m_table.tagType] < m_table.typeOrder[link->type])) {
      return Step{parent, *m_table.tagType, kUndirected};
    }
    return Step{parent, link->type, link->direction};
  }

  bool sharesTag(uint32_t a, uint32_t b) const {
    const std::span<const uint32_t> first = m_table.tagsOf.of(a);
    const std::span<const uint32_t> second = m_table.tagsOf.of(b);
    auto x = first.begin();
    auto y = second.begin();
    while (x != first.end() && y != second.end()) {
      if (*x == *y) {
        return true;
      }
      *x < *y ? ++x : ++y;
    }
    return false;
  }

  const DocumentGraph::Table& m_table;
  Adjacency m_adjacency;
  std::vector<int64_t> m_distance;
  // Each reached document's place in its level, and who reached it.
  std::vector<uint32_t> m_rank;
  std::vector<uint32_t> m_reachedBy;
  std::vector<char> m_opened;
  std::vector<uint32_t> m_seen;
  uint32_t m_stamp = 0;
  uint32_t m_from;
};

payload::PathHop hop(const Step& parent, std::size_t current, const DocumentGraph::Table& table) {
  return payload::PathHop{table.types[parent.type], table.paths[parent.neighbor], table.paths[current],
                          parent.direction};
}

payload::PathRoute route(const std::vector<std::size_t>& walked, const std::vector<payload::PathHop>& hops,
                         const DocumentGraph::Table& table) {
  payload::PathRoute result;
  for (auto at = walked.rbegin(); at != walked.rend(); ++at) {
    result.nodes.push_back(table.paths[*at]);
  }
  result.hops.assign(hops.rbegin(), hops.rend());
  return result;
}

// The route that follows, at every document, the parent that reached it first.
payload::PathRoute reconstructFirst(uint32_t to, uint32_t from, const Search& search,
                                    const DocumentGraph::Table& table) {
  std::vector<std::size_t> walked{to};
  std::vector<payload::PathHop> hops;
  uint32_t current = to;
  while (current != from) {
    const Step parent = search.firstParent(current);
    hops.push_back(hop(parent, current, table));
    walked.push_back(parent.neighbor);
    current = parent.neighbor;
  }
  return route(walked, hops, table);
}

// Every shortest route, walking the parent lists backwards from `to` depth
// first in recorded order, at most kMaxRoutes of them. A loop over an
// explicit stack: routes can be as long as the workspace is large. Each
// document on the stack holds its parents; every parent leads back to
// `from`, so the walk never meets a dead end, and a route holds at most two
// documents of any one tag, so the hubs it lists stay bounded too.
std::vector<payload::PathRoute> enumerateAll(uint32_t to, uint32_t from, Search& search,
                                             const DocumentGraph::Table& table) {
  std::vector<payload::PathRoute> routes;
  struct Frame {
    uint32_t node;
    std::size_t nextParent;
    std::vector<Step> parents;
  };
  const auto frame = [&](uint32_t node) {
    return Frame{node, 0, node == from ? std::vector<Step>{} : search.parents(node)};
  };
  std::vector<Frame> stack;
  stack.push_back(frame(to));
  std::vector<std::size_t> walked{to};
  std::vector<payload::PathHop> hops;
  while (!stack.empty() && routes.size() < kMaxRoutes) {
    Frame& top = stack.back();
    if (top.node == from && top.nextParent == 0) {
      routes.push_back(route(walked, hops, table));
      top.nextParent = top.parents.size() + 1;  // a route ends here
    }
    if (top.node != from && top.nextParent < top.parents.size()) {
      const Step parent = top.parents[top.nextParent++];
      hops.push_back(hop(parent, top.node, table));
      walked.push_back(parent.neighbor);
      stack.push_back(frame(parent.neighbor));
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
                         const metadata::LiveSnapshot::GraphSnapshot& graphSnapshot,
                         const DocumentGraph::CategorySet& categories, int64_t maxHops, Routes routes,
                         std::string_view workspaceRoot) {
  if (maxHops < 1) {
    throw state::CommandError(state::ExitCode::usage, "--max-hops must be at least 1.");
  }
  const std::string root = pf::standardizedPath(workspaceRoot);
  payload::PathResult result;
  result.schema = std::string(payload::kSchema);
  result.from = metadata::LiveSnapshot::validatedRelativeTarget(fromPath, root);
  result.to = metadata::LiveSnapshot::validatedRelativeTarget(toPath, root);
  result.maxHops = maxHops;
  if (result.from == result.to) {
    result.found = true;
    result.paths.push_back(payload::PathRoute{{result.from}, {}});
    return result;
  }

  const DocumentGraph::Table table = DocumentGraph::table(graphSnapshot, categories, DocumentGraph::Scope{});
  const auto numberOf = [&](const std::string& path) -> std::optional<uint32_t> {
    const auto found = std::find(table.paths.begin(), table.paths.end(), path);
    return found == table.paths.end() ? std::nullopt
                                      : std::optional<uint32_t>(static_cast<uint32_t>(found - table.paths.begin()));
  };
  const std::optional<uint32_t> from = numberOf(result.from);
  const std::optional<uint32_t> to = numberOf(result.to);
  if (!from || !to) {
    return result;  // one end is no Markdown document
  }
  Search search(table, *from);
  search.run(*to, maxHops);
  if (!search.reached(*to)) {
    return result;
  }
  result.found = true;
  if (routes == Routes::all) {
    result.paths = enumerateAll(*to, *from, search, table);
  } else {
    result.paths.push_back(reconstructFirst(*to, *from, search, table));
  }
  std::stable_sort(result.paths.begin(), result.paths.end(),
                   [](const payload::PathRoute& a, const payload::PathRoute& b) {
                     return std::lexicographical_compare(a.nodes.begin(), a.nodes.end(), b.nodes.begin(), b.nodes.end(),
                                                         [](const std::string& x, const std::string& y) {
                                                           return pf::compareCodePointOrder(x, y) < 0;
                                                         });
                   });
  return result;
}

}  // namespace nimbrook::graph::ShortestPaths
