// SPDX-License-Identifier: MIT
#pragma once

#include "output/OutputFormat.hpp"
#include "records/GraphRecords.hpp"

#include <functional>
#include <string>
#include <string_view>

/// The text of a typed graph.
namespace nimbrook::output::GraphRenderer {

/// json: the `Graph`; md: a five-line summary (counts, edges by type, the ten
/// top hubs, orphans, dangling and external counts). No final line feed.
/// Throws `state::CommandError` (usage, 2) for table and paths: "graph
/// supports --format json or md (not <format>)."
std::string render(const records::Graph& graph, OutputFormat format);

/// The text of `render`, handed to `write` in pieces as it is made: the JSON
/// form of a graph whose edges come from its `edgeSource` is never held
/// whole, so a list of millions of edges takes no more memory than a few.
/// Throws as `render` does, before anything is handed over.
void render(const records::Graph& graph, OutputFormat format, const std::function<void(std::string_view)>& write);

}  // namespace nimbrook::output::GraphRenderer
