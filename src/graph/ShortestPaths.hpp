// SPDX-License-Identifier: MIT
#pragma once

#include "graph/DocumentGraph.hpp"

#include <cstdint>
#include <string_view>

/// Shortest typed routes between two workspace files over the document
/// graph, every edge walkable in both directions.
namespace nimbrook::graph::ShortestPaths {

/// At most this many routes come back with `all`.
inline constexpr std::size_t kMaxRoutes = 200;

/// Whether every shortest route is wanted, or the first one only.
enum class Routes { first, all };

/// The shortest routes from `fromPath` to `toPath` (workspace-relative or
/// absolute) within `maxHops`, over the whole-workspace graph of
/// `categories`. The same file twice is found at once with no hop. Routes are
/// sorted by their node lists. Not finding a route is no failure (`found`
/// false). Throws `state::CommandError` (usage, 2): "--max-hops must be at
/// least 1." before anything else, then the messages of
/// `validatedRelativeTarget` for either path.
records::PathResult find(std::string_view fromPath, std::string_view toPath,
                         const metadata::LiveSnapshot::GraphSnapshot& graphSnapshot,
                         const DocumentGraph::CategorySet& categories, int64_t maxHops, Routes routes,
                         std::string_view workspaceRoot);

}  // namespace nimbrook::graph::ShortestPaths
