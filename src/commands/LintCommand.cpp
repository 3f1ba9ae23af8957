// SPDX-License-Identifier: MIT
#include "commands/LintCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/GraphCommandSupport.hpp"
#include "commands/Runtime.hpp"
#include "graph/Lint.hpp"
#include "output/LintRenderer.hpp"
#include "state/CommandError.hpp"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <memory>

namespace nimbrook::commands {

// `--schema` is required, so CLI11 rejects a call without it before the callback. `addTo` adds the
// shared `--workspace`, `--format` and `--no-cache`.
void registerLintCommand(CLI::App& root) {
  auto options = std::make_shared<LintOptions>();
  CLI::App* command = root.add_subcommand("lint", "Validate workspace documents against a taxonomy schema.");
  command->add_option("--schema", options->schema, "Path to YAML schema file.")->required()->type_name("<schema>");
  options->options.addTo(*command);
  command->callback([options] { Runtime::run(options->options.jsonErrors(), [options] { runLint(*options); }); });
}

void runLint(const LintOptions& options) {
  // The steps run in a fixed order: format, then schema, then workspace. A bad format or schema
  // file therefore fails before any workspace is resolved.
  const output::OutputFormat format = options.options.outputFormat();
  const graph::Lint::TaxonomySchema schema = graph::Lint::parseSchemaFile(options.schema);
  const GraphCommandSupport::ResolvedWorkspace resolved =
      GraphCommandSupport::resolve(options.options.workspace, options.options.noCache);
  const metadata::MetadataIndexQuerySnapshot& snapshot = GraphCommandSupport::frontmatterSnapshot(resolved);
  // `validate` reads the snapshot's frontmatter and takes the resolved root. The renderer also
  // gets the total entry count, so it can report how many documents were checked.
  const auto findings = graph::Lint::validate(snapshot, schema, resolved.root);
  writeStandardOutput(output::LintRenderer::render(findings, static_cast<int64_t>(snapshot.entries.size()), format) +
                          '\n',
                      format == output::OutputFormat::json);
  // `std::exit` leaves without returning to `Runtime::run` and without destroying locals such as
  // `resolved`. Standard output is therefore flushed explicitly first, so the findings are written
  // before the process ends.
  if (!findings.empty()) {
    // Findings are the answer, not an error: nothing on standard error, no
    // envelope, only the status.
    std::cout.flush();
    std::exit(static_cast<int>(state::ExitCode::lintFindings));
  }
}

}  // namespace nimbrook::commands
