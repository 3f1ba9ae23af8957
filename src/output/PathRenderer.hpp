// SPDX-License-Identifier: MIT
#pragma once

#include "output/OutputFormat.hpp"
#include "records/GraphRecords.hpp"

#include <string>

/// The text of a shortest-path answer.
namespace nimbrook::output::PathRenderer {

/// json: the `PathResult`; md: one chain per route ("a -(wikilink)-> b
/// <-(frontmatter:parent)- c"), "<from> (same file, 0 hops)." or "No path
/// found between <from> and <to> within <maxHops> hops.". No final line feed.
/// Throws `state::CommandError` (usage, 2) for table and paths: "path
/// supports --format json or md (not <format>)."
std::string render(const records::PathResult& result, OutputFormat format);

/// The chain of one route; the empty text for a route without nodes.
std::string chain(const records::PathRoute& route);

}  // namespace nimbrook::output::PathRenderer
