// SPDX-License-Identifier: MIT
#include "output/GraphRenderer.hpp"

#include "output/TextLayout.hpp"
#include "platform/JsonWriter.hpp"
#include "platform/Unicode.hpp"
#include "state/CommandError.hpp"

#include <algorithm>

namespace nimbrook::output::GraphRenderer {

namespace payload = nimbrook::records;

namespace {

// The Markdown summary names at most this many hubs.
constexpr std::size_t kMarkdownHubs = 10;
// The text handed over at a time while the edges are written.
constexpr std::size_t kPieceBytes = std::size_t{1} << 16;

std::string renderMarkdown(const payload::Graph& graph) {
  const payload::GraphSummary& summary = graph.summary;
  std::vector<std::string> types;
  // Edge types appear in the iteration order of edgeCountsByType, each as "type count", joined
  // with " · ".
  for (const auto& [type, count] : summary.edgeCountsByType) {
    types.push_back(type + " " + std::to_string(count));
  }
  std::vector<const payload::GraphNode*> hubs;
  for (const payload::GraphNode& node : graph.nodes) {
    if (node.degree > 0) {
      hubs.push_back(&node);
    }
  }
  // Hubs are the nodes with a positive degree, sorted by degree descending and then by path in
  // code point order, so ties print in a fixed order.
  std::stable_sort(hubs.begin(), hubs.end(), [](const payload::GraphNode* a, const payload::GraphNode* b) {
    return a->degree != b->degree ? a->degree > b->degree : platform::compareCodePointOrder(a->path, b->path) < 0;
  });
  std::vector<std::string> top;
  for (std::size_t index = 0; index < hubs.size() && index < kMarkdownHubs; ++index) {
    top.push_back(hubs[index]->path + " (" + std::to_string(hubs[index]->degree) + ")");
  }
  // An empty type list or hub list prints "none" rather than an empty field.
  return joinLines({"# Graph — " + graph.workspace.name + " (" + std::to_string(summary.nodeCount) + " nodes, " +
                        std::to_string(summary.edgeCount) + " edges)",
                    "", "Edges by type: " + (types.empty() ? std::string("none") : joined(types, " · ")),
                    "Top hubs: " + (top.empty() ? std::string("none") : joined(top, " · ")),
                    "Orphans: " + std::to_string(summary.orphanCount) +
                        "    Dangling: " + std::to_string(summary.danglingCount) +
                        "    External refs: " + std::to_string(summary.externalRefCount)});
}

}  // namespace

std::string render(const payload::Graph& graph, OutputFormat format) {
  switch (format) {
  case OutputFormat::json:
    return payload::encodeToString(graph);
  case OutputFormat::md:
    return renderMarkdown(graph);
  case OutputFormat::table:
  case OutputFormat::paths:
    break;
  }
  // Only table and paths reach here; they leave the switch and end in the usage error.
  throw state::CommandError(state::ExitCode::usage,
                            "graph supports --format json or md (not " + std::string(rawValue(format)) + ").");
}

void render(const payload::Graph& graph, OutputFormat format, const std::function<void(std::string_view)>& write) {
  // Non-JSON output is made whole and handed over once, so a usage error is thrown before write is
  // called.
  if (format != OutputFormat::json) {
    write(render(graph, format));
    return;
  }
  std::string text;
  platform::JsonWriter writer(text);
  // The callback given to graph.write flushes the buffer whenever it holds at least 64 KiB, which
  // keeps memory bounded by about one piece. graph.write decides when the callback runs.
  graph.write(writer, [&] {
    if (text.size() >= kPieceBytes) {
      write(text);
      text.clear();
    }
  });
  // Hands over what remains after writing ends, which may be empty or smaller than a piece.
  write(text);
}

}  // namespace nimbrook::output::GraphRenderer
