// SPDX-License-Identifier: MIT
#pragma once

#include "graph/AgentCLIGraph.hpp"

#include <cstdint>
#include <string_view>

/// Shortest typed routes between two workspace files over the document
/// graph, every edge walkable in both directions.
namespace nimbrook::graph::AgentCLIPath {

/// At most this many routes come back with `all`.
inline constexpr std::size_t kMaxRoutes = 200;

/// Whether every shortest route is wanted, or the first one only.
enum class Routes { first, all };

/// The shortest routes from `fromPath` to `toPath` (workspace-relative or
/// absolute) within `maxHops`, over the whole-workspace graph of
/// `categories`. The same file twice is found at once with no hop. Routes are
/// sorted by their node lists. Not finding a route is no failure (`found`
/// false). Throws `state::AgentCLIError` (usage, 2): "--max-hops must be at
/// least 1." before anything else, then the messages of
/// `validatedRelativeTarget` for either path.
records::AgentCLIPayload::PathResult find(std::string_view fromPath, std::string_view toPath,
                                          const metadata::AgentCLIQueryEngine::GraphSnapshot& graphSnapshot,
                                          const AgentCLIGraph::CategorySet& categories, int64_t maxHops,
                                          Routes routes, std::string_view workspaceRoot);

}  // namespace nimbrook::graph::AgentCLIPath
