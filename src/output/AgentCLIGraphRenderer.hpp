// SPDX-License-Identifier: MIT
#pragma once

#include "output/AgentCLIOutputFormat.hpp"
#include "records/AgentCLIPayloadGraph.hpp"

#include <string>

/// The text of a typed graph.
namespace nimbrook::output::AgentCLIGraphRenderer {

/// json: the `Graph`; md: a five-line summary (counts, edges by type, the ten
/// top hubs, orphans, dangling and external counts). No final line feed.
/// Throws `state::AgentCLIError` (usage, 2) for table and paths: "graph
/// supports --format json or md (not <format>)."
std::string render(const records::AgentCLIPayload::Graph& graph, AgentCLIOutputFormat format);

}  // namespace nimbrook::output::AgentCLIGraphRenderer
