// SPDX-License-Identifier: MIT
#include "commands/RefsCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/GraphCommandSupport.hpp"
#include "commands/Runtime.hpp"
#include "graph/Refs.hpp"
#include "output/RefsRenderer.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

// `path` is positional and required, so CLI11 refuses a `refs` call that has no target.
void registerRefsCommand(CLI::App& root) {
  auto options = std::make_shared<RefsOptions>();
  CLI::App* command =
      root.add_subcommand("refs", "List documents that reference the given file via frontmatter fields.");
  command->add_option("path", options->path, "Workspace-relative (or absolute) path of the target file.")->required();
  // When `--depth` is absent, the field's initializer keeps it at 1, which means direct referrers
  // only.
  addIntegerOption(*command, "--depth", options->depth,
                   "Walk reverse references transitively, up to N hops (default 1).");
  options->options.addTo(*command);
  command->callback([options] { Runtime::run(options->options.jsonErrors(), [options] { runRefs(*options); }); });
}

// The format is read first, so an unknown format is reported before any workspace is resolved.
void runRefs(const RefsOptions& options) {
  const output::OutputFormat format = options.options.outputFormat();
  const GraphCommandSupport::ResolvedWorkspace resolved =
      GraphCommandSupport::resolve(options.options.workspace, options.options.noCache);
  // The snapshot is taken by reference from `resolved`, so it is only used while `resolved` lives.
  const metadata::MetadataIndexQuerySnapshot& snapshot = GraphCommandSupport::frontmatterSnapshot(resolved);
  const auto rows = graph::Refs::resolve(options.path, snapshot, resolved.root, options.depth);
  // The rendered text and its line feed go out in a single write.
  writeStandardOutput(
      output::RefsRenderer::render(rows, GraphCommandSupport::shownTarget(options.path, resolved.root), format) + '\n',
      format == output::OutputFormat::json);
}

}  // namespace nimbrook::commands
