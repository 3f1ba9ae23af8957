// SPDX-License-Identifier: MIT
#include "commands/FieldsCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/QueryCommandSupport.hpp"
#include "commands/Runtime.hpp"
#include "operations/FieldsOperation.hpp"
#include "output/FieldsRenderer.hpp"

#include <CLI/CLI.hpp>

#include <memory>
#include <variant>

namespace nimbrook::commands {

void registerFieldsCommand(CLI::App& root) {
  // Shared so the parsed values stay reachable from the callback after this function returns.
  auto options = std::make_shared<FieldsOptions>();
  CLI::App* command = root.add_subcommand("fields", "List the frontmatter field catalogue for the current workspace.");
  command
      ->add_option("--explain", options->explain,
                   "Show the per-value type breakdown for one field, naming the outliers.")
      ->type_name("<explain>");
  options->options.addTo(*command);
  command->callback([options] { Runtime::run(options->options.jsonErrors(), [options] { runFields(*options); }); });
}

void runFields(const FieldsOptions& options) {
  // Resolved first, so an unknown format fails before any workspace is read.
  const output::OutputFormat format = options.options.outputFormat();
  const operations::FieldsRequest request{options.options.workspace, options.options.noCache, options.explain};
  // The outcome is handed to the runtime and kept until exit, so the reference stays valid for
  // rendering; diagnostics gathered during the read go through `withDiagnostics`.
  const operations::FieldsOutcome& outcome = Runtime::keepUntilExit(
      withDiagnostics([&](records::Diagnostics& diagnostics) { return operations::fields(request, diagnostics); }));
  // With `--explain` the answer holds an explanation; otherwise it holds the whole catalogue, and
  // each is rendered by its own function.
  const auto* explanation = std::get_if<records::ExplainResult>(&outcome.answer);
  // A line feed follows the rendered text; the write is marked JSON only for the json format.
  writeStandardOutput((explanation
                           ? output::FieldsRenderer::renderExplanation(*explanation, format)
                           : output::FieldsRenderer::render(std::get<records::FieldsResult>(outcome.answer), format)) +
                          '\n',
                      format == output::OutputFormat::json);
}

}  // namespace nimbrook::commands
