// SPDX-License-Identifier: MIT
#pragma once

#include "records/GraphRecords.hpp"

#include <cstdint>
#include <set>
#include <string>

/// The health summary of a typed graph: hubs, orphans, dangling links and,
/// per frontmatter field, how many references resolve. Pure.
namespace nimbrook::graph::Report {

/// The report of `graph`: at most `top` hubs (nodes of degree above zero,
/// highest degree first, then path), orphans, the dangling wikilinks and
/// Markdown links, the broken frontmatter references grouped by field (fields
/// of `ignoreFields` left out; worst resolve rate first) and the dangling
/// edges counted by type. The summary is the graph's, unchanged. Never fails.
records::GraphReport build(const records::Graph& graph, int64_t top, const std::set<std::string>& ignoreFields);

}  // namespace nimbrook::graph::Report
