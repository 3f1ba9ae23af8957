// SPDX-License-Identifier: MIT
#include "commands/PathCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/GraphCommandSupport.hpp"
#include "commands/Runtime.hpp"
#include "graph/ShortestPaths.hpp"
#include "metadata/LiveSnapshot.hpp"
#include "output/PathRenderer.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

// Unlike `lint`, the shared options are declared one by one here onto the fields of
// `options.options`, which gives `--format` this command's own help text and its "md" default.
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
  // `--max-hops` defaults to 6 through the field initializer and is passed through to the search
  // unchecked.
  addIntegerOption(*command, "--max-hops", options->maxHops, "Maximum hops to search (default 6).");
  command->add_flag("--all", options->all, "Return every shortest path, not just one.");
  command->add_option("--format", options->options.format, "Output format: md (default) or json.")
      ->type_name("<format>");
  command
      ->add_option("--workspace", options->options.workspace,
                   "Workspace root path (default: resolve from the current directory).")
      ->type_name("<workspace>");
  command->add_flag("--no-cache", options->options.noCache, "Disable the parse cache and rebuild from disk.");
  // `jsonErrors` is evaluated when the callback runs, after parsing has filled in `--format`.
  command->callback([options] { Runtime::run(options->options.jsonErrors(), [options] { runPath(*options); }); });
}

// The format and edge kinds are parsed before the workspace is resolved. A bad format or edge kind
// therefore fails with usage (2) even where noWorkspace (3) would also apply.
void runPath(const PathOptions& options) {
  const output::OutputFormat format = options.options.outputFormat();
  const graph::DocumentGraph::CategorySet categories = graph::DocumentGraph::parseCategories(options.edgeTypes);
  const GraphCommandSupport::ResolvedWorkspace resolved =
      GraphCommandSupport::resolve(options.options.workspace, options.options.noCache);
  // Unlike `frontmatterSnapshot`, this builds a graph snapshot, still with only typed links
  // decoded. `keepUntilExit` keeps `snapshot` a valid reference through the search and rendering.
  const auto& snapshot = Runtime::keepUntilExit(metadata::LiveSnapshot::liveGraphSnapshot(
      resolved.root, resolved.cache, platform::Date::now(), GraphCommandSupport::typedLinksOnly()));
  // `--all` selects `Routes::all` and its absence `Routes::first`. The endpoints go to the search
  // as typed, together with the root, so it can place both relative and absolute paths.
  const records::PathResult result = graph::ShortestPaths::find(
      options.from, options.to, snapshot, categories, options.maxHops,
      options.all ? graph::ShortestPaths::Routes::all : graph::ShortestPaths::Routes::first, resolved.root);
  // The result is rendered even when no route was found, so an empty search still prints output
  // and ends normally.
  writeStandardOutput(output::PathRenderer::render(result, format) + '\n', format == output::OutputFormat::json);
}

}  // namespace nimbrook::commands
