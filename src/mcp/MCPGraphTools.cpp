// SPDX-License-Identifier: MIT
// The graph tools: reverse frontmatter references and shortest typed paths.
#include "graph/AgentCLIPath.hpp"
#include "graph/AgentCLIRefs.hpp"
#include "mcp/MCPArguments.hpp"
#include "mcp/MCPToolHandlers.hpp"
#include "mcp/MCPToolSupport.hpp"
#include "mcp/MCPWorkspaceResolver.hpp"
#include "metadata/AgentCLIQueryEngine.hpp"

namespace nimbrook::mcp::MCPTools {

namespace payload = nimbrook::records::AgentCLIPayload;
using Object = MCPJSONValue::Object;

// Lists the entries whose frontmatter refers to path, following references up to depth levels
// (default 1). total_refs is the number of rows returned.
MCPJSONValue refs(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const std::string path =
      *MCPArguments::string(MCPArguments::find(arguments, "path"), "path", MCPArguments::Requirement::required);
  const state::CLIInvocationContext context =
      resolver.context(MCPToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = MCPToolSupport::workspaceRoot(workspace);
  const int64_t depth = *MCPArguments::integer(MCPArguments::find(arguments, "depth"), "depth", 1);

  metadata::AgentCLIQueryEngine::SnapshotContent content;
  content.outboundLinks = false;
  content.linkGraph = false;
  // The snapshot uses the workspace's parse cache. It skips the entries' outbound link lists and
  // the link graph, which this lookup does not need.
  const auto snapshot = metadata::AgentCLIQueryEngine::sharedLiveSnapshot(
      root, MCPToolSupport::parseCacheFile(context, root), platform::Date::now(), content);
  const std::vector<payload::RefsRow> rows = graph::AgentCLIRefs::resolve(path, *snapshot, root, depth);
  MCPJSONValue list = MCPJSONValue::array();
  for (const payload::RefsRow& row : rows) {
    list.push(records::valueOf(row));
  }
  return MCPJSONValue(Object{{"schema", MCPToolSupport::kSchema},
                             {"workspace", MCPToolSupport::workspaceObject(workspace)},
                             {"target", path},
                             {"refs", std::move(list)},
                             {"total_refs", static_cast<int64_t>(rows.size())}});
}

// Finds the shortest typed route from one file to another, over the chosen edge categories and
// within max_hops (default 6). all asks for every route instead of the first.
MCPJSONValue path(const MCPJSONValue& arguments, MCPWorkspaceResolver& resolver) {
  const std::string from =
      *MCPArguments::string(MCPArguments::find(arguments, "from"), "from", MCPArguments::Requirement::required);
  const std::string to =
      *MCPArguments::string(MCPArguments::find(arguments, "to"), "to", MCPArguments::Requirement::required);
  const state::CLIInvocationContext context =
      resolver.context(MCPToolSupport::workspaceArgument(arguments), std::nullopt);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = MCPToolSupport::workspaceRoot(workspace);

  // A value that is not a string counts as absent: the default kinds.
  const MCPJSONValue* edgeTypes = MCPArguments::find(arguments, "edge_types");
  const graph::AgentCLIGraph::CategorySet categories = graph::AgentCLIGraph::parseCategories(
      edgeTypes != nullptr && edgeTypes->isString()
          ? MCPArguments::string(edgeTypes, "edge_types", MCPArguments::Requirement::optional)
          : std::nullopt);
  // Both max_hops and all are read before the endpoints are validated, so a bad value there is
  // reported first.
  const int64_t maxHops = *MCPArguments::integer(MCPArguments::find(arguments, "max_hops"), "max_hops", 6);
  const bool all = MCPArguments::boolean(MCPArguments::find(arguments, "all"), "all", false);
  // These calls only check that the endpoints are valid relative targets. Their results are
  // discarded, and the search gets the strings as given.
  metadata::AgentCLIQueryEngine::validatedRelativeTarget(from, root);
  metadata::AgentCLIQueryEngine::validatedRelativeTarget(to, root);

  // The path tool reads no parse cache and writes none. The route search
  // reads only the typed links: neither the entries' link lists nor the
  // link graph are made.
  metadata::AgentCLIQueryEngine::SnapshotContent typedLinksOnly;
  typedLinksOnly.outboundLinks = false;
  typedLinksOnly.linkGraph = false;
  // std::nullopt here means no cache location, matching the statement above that the path tool
  // uses no parse cache.
  const auto snapshot = metadata::AgentCLIQueryEngine::sharedLiveGraphSnapshot(root, std::nullopt,
                                                                               platform::Date::now(), typedLinksOnly);
  const payload::PathResult result =
      graph::AgentCLIPath::find(from, to, *snapshot, categories, maxHops,
                                all ? graph::AgentCLIPath::Routes::all : graph::AgentCLIPath::Routes::first, root);
  return MCPJSONValue(Object{{"schema", MCPToolSupport::kSchema},
                             {"workspace", MCPToolSupport::workspaceObject(workspace)},
                             {"path_result", records::valueOf(result)}});
}

}  // namespace nimbrook::mcp::MCPTools
