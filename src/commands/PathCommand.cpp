// SPDX-License-Identifier: MIT
#include "commands/PathCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/CommandLineSupport.hpp"
#include "commands/GraphCommandSupport.hpp"
#include "graph/AgentCLIPath.hpp"
#include "metadata/AgentCLIQueryEngine.hpp"
#include "output/AgentCLIPathRenderer.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

void registerPathCommand(CLI::App& root) {
  auto options = std::make_shared<PathOptions>();
  CLI::App* command =
      root.add_subcommand("path", "Trace the shortest connection between two files through the typed graph.");
  command->add_option("from", options->from, "Workspace-relative (or absolute) path of the first file.")->required();
  command->add_option("to", options->to, "Workspace-relative (or absolute) path of the second file.")->required();
  command
      ->add_option("--edge-types", options->edgeTypes,
                   "Comma list of edge types: wikilink, mdlink, frontmatter, tag. Default excludes tag.")
      ->type_name("<edge-types>");
  addIntegerOption(*command, "--max-hops", options->maxHops, "Maximum hops to search (default 6).");
  command->add_flag("--all", options->all, "Return every shortest path, not just one.");
  command->add_option("--format", options->options.format, "Output format: md (default) or json.")
      ->type_name("<format>");
  command
      ->add_option("--workspace", options->options.workspace,
                   "Workspace root path (default: resolve from the current directory).")
      ->type_name("<workspace>");
  command->add_flag("--no-cache", options->options.noCache, "Disable the parse cache and rebuild from disk.");
  command->callback([options] {
    AgentCLIRuntime::run(options->options.jsonErrors(), [options] { runPath(*options); });
  });
}

void runPath(const PathOptions& options) {
  const output::AgentCLIOutputFormat format = options.options.outputFormat();
  const graph::AgentCLIGraph::CategorySet categories = graph::AgentCLIGraph::parseCategories(options.edgeTypes);
  const GraphCommandSupport::ResolvedWorkspace resolved =
      GraphCommandSupport::resolve(options.options.workspace, options.options.noCache);
  const auto& snapshot = AgentCLIRuntime::keepUntilExit(
      metadata::AgentCLIQueryEngine::liveGraphSnapshot(resolved.root, resolved.cache, platform::Date::now(),
                                                   GraphCommandSupport::typedLinksOnly()));
  const records::AgentCLIPayload::PathResult result = graph::AgentCLIPath::find(
      options.from, options.to, snapshot, categories, options.maxHops,
      options.all ? graph::AgentCLIPath::Routes::all : graph::AgentCLIPath::Routes::first, resolved.root);
  writeStandardOutput(output::AgentCLIPathRenderer::render(result, format) + '\n',
                      format == output::AgentCLIOutputFormat::json);
}

}  // namespace nimbrook::commands
