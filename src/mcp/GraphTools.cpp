// SPDX-License-Identifier: MIT
// The graph tools: reverse frontmatter references and shortest typed paths.
#include "graph/Refs.hpp"
#include "graph/ShortestPaths.hpp"
#include "mcp/Arguments.hpp"
#include "mcp/ToolHandlers.hpp"
#include "mcp/ToolSupport.hpp"
#include "mcp/WorkspaceResolver.hpp"
#include "metadata/LiveSnapshot.hpp"

namespace nimbrook::mcp::Tools {

namespace payload = nimbrook::records;
using Object = JsonValue::Object;

// Lists the reverse references of a required path, with depth defaulting to 1. The snapshot comes
// through the workspace's parse cache, and the answer ends with the row count.
JsonValue refs(const JsonValue& arguments, WorkspaceResolver& resolver) {
  const std::string path =
      *Arguments::string(Arguments::find(arguments, "path"), "path", Arguments::Requirement::required);
  const state::Invocation context = resolver.context(ToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = ToolSupport::workspaceRoot(workspace);
  // depth is passed to Refs::resolve without any range check here.
  const int64_t depth = *Arguments::integer(Arguments::find(arguments, "depth"), "depth", 1);

  metadata::LiveSnapshot::SnapshotContent content;
  // The snapshot is built without outbound link lists and without the link graph. Refs::resolve
  // works from what remains.
  content.outboundLinks = false;
  content.linkGraph = false;
  // A shared snapshot taken at the current time, fed from this workspace's parse cache file.
  const auto snapshot = metadata::LiveSnapshot::sharedLiveSnapshot(root, ToolSupport::parseCacheFile(context, root),
                                                                   platform::Date::now(), content);
  const std::vector<payload::RefsRow> rows = graph::Refs::resolve(path, *snapshot, root, depth);
  JsonValue list = JsonValue::array();
  for (const payload::RefsRow& row : rows) {
    list.push(records::valueOf(row));
  }
  // total_refs always equals the length of refs.
  return JsonValue(Object{{"schema", ToolSupport::kSchema},
                          {"workspace", ToolSupport::workspaceObject(workspace)},
                          {"target", path},
                          {"refs", std::move(list)},
                          {"total_refs", static_cast<int64_t>(rows.size())}});
}

// Finds the shortest typed routes between two workspace-relative documents, limited by max_hops.
// Either the first route or all of them are returned, as the all flag chooses.
JsonValue path(const JsonValue& arguments, WorkspaceResolver& resolver) {
  const std::string from =
      *Arguments::string(Arguments::find(arguments, "from"), "from", Arguments::Requirement::required);
  const std::string to = *Arguments::string(Arguments::find(arguments, "to"), "to", Arguments::Requirement::required);
  const state::Invocation context = resolver.context(ToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = ToolSupport::workspaceRoot(workspace);

  // A value that is not a string counts as absent: the default kinds.
  const JsonValue* edgeTypes = Arguments::find(arguments, "edge_types");
  const graph::DocumentGraph::CategorySet categories = graph::DocumentGraph::parseCategories(
      edgeTypes != nullptr && edgeTypes->isString()
          ? Arguments::string(edgeTypes, "edge_types", Arguments::Requirement::optional)
          : std::nullopt);
  // max_hops defaults to 6 and all defaults to false, which asks for the first route only.
  const int64_t maxHops = *Arguments::integer(Arguments::find(arguments, "max_hops"), "max_hops", 6);
  const bool all = Arguments::boolean(Arguments::find(arguments, "all"), "all", false);
  // Both endpoints are validated as relative targets under the root before any snapshot is built.
  metadata::LiveSnapshot::validatedRelativeTarget(from, root);
  metadata::LiveSnapshot::validatedRelativeTarget(to, root);

  // The path tool reads no parse cache and writes none. The route search
  // reads only the typed links: neither the entries' link lists nor the
  // link graph are made.
  metadata::LiveSnapshot::SnapshotContent typedLinksOnly;
  typedLinksOnly.outboundLinks = false;
  typedLinksOnly.linkGraph = false;
  const auto snapshot =
      metadata::LiveSnapshot::sharedLiveGraphSnapshot(root, std::nullopt, platform::Date::now(), typedLinksOnly);
  const payload::PathResult result =
      graph::ShortestPaths::find(from, to, *snapshot, categories, maxHops,
                                 all ? graph::ShortestPaths::Routes::all : graph::ShortestPaths::Routes::first, root);
  return JsonValue(Object{{"schema", ToolSupport::kSchema},
                          {"workspace", ToolSupport::workspaceObject(workspace)},
                          {"path_result", records::valueOf(result)}});
}

}  // namespace nimbrook::mcp::Tools
