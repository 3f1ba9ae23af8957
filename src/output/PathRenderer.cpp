// SPDX-License-Identifier: MIT
#include "output/PathRenderer.hpp"

#include "output/TextLayout.hpp"
#include "state/CommandError.hpp"

namespace nimbrook::output::PathRenderer {

namespace payload = nimbrook::records;

// Starts at the first node and appends one link and target per hop, so nodes past the front are
// not read. A direction other than "forward" or "backward" prints an undirected "-(type)-" link.
// Hops forward by wikilink to b, then backward by frontmatter:parent to c, give "a -(wikilink)-> b
// <-(frontmatter:parent)- c".
std::string chain(const payload::PathRoute& route) {
  if (route.nodes.empty()) {
    return {};
  }
  std::string text = route.nodes.front();
  for (const payload::PathHop& hop : route.hops) {
    if (hop.direction == "forward") {
      text += " -(" + hop.type + ")-> " + hop.to;
    } else if (hop.direction == "backward") {
      text += " <-(" + hop.type + ")- " + hop.to;
    } else {
      text += " -(" + hop.type + ")- " + hop.to;
    }
  }
  return text;
}

std::string render(const payload::PathResult& result, OutputFormat format) {
  if (format == OutputFormat::json) {
    return payload::encodeToString(result);
  }
  // json has returned above, so this rejects table and paths with a usage error naming the given
  // format.
  if (format != OutputFormat::md) {
    throw state::CommandError(state::ExitCode::usage,
                              "path supports --format json or md (not " + std::string(rawValue(format)) + ").");
  }
  if (!result.found) {
    return "No path found between " + result.from + " and " + result.to + " within " + std::to_string(result.maxHops) +
           " hops.";
  }
  // Tested only after found, so a found route from a file to itself prints the 0-hop line instead
  // of any chain.
  if (result.from == result.to) {
    return result.from + " (same file, 0 hops).";
  }
  std::vector<std::string> lines;
  for (const payload::PathRoute& route : result.paths) {
    lines.push_back(chain(route));
  }
  return joinLines(lines);
}

}  // namespace nimbrook::output::PathRenderer
