// SPDX-License-Identifier: MIT
#include "commands/FieldsCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/CommandLineSupport.hpp"
#include "commands/QueryCommandSupport.hpp"
#include "operations/FieldsOperation.hpp"
#include "output/AgentCLIFieldsRenderer.hpp"

#include <CLI/CLI.hpp>

#include <memory>
#include <variant>

namespace nimbrook::commands {

void registerFieldsCommand(CLI::App& root) {
  auto options = std::make_shared<FieldsOptions>();
  CLI::App* command = root.add_subcommand("fields", "List the frontmatter field catalogue for the current workspace.");
  command->add_option("--explain", options->explain,
                      "Show the per-value type breakdown for one field, naming the outliers.")
      ->type_name("<explain>");
  options->options.addTo(*command);
  command->callback([options] {
    AgentCLIRuntime::run(options->options.jsonErrors(), [options] { runFields(*options); });
  });
}

void runFields(const FieldsOptions& options) {
  const output::AgentCLIOutputFormat format = options.options.outputFormat();
  const operations::FieldsRequest request{options.options.workspace, options.options.noCache, options.explain};
  const operations::FieldsOutcome& outcome = AgentCLIRuntime::keepUntilExit(
      withDiagnostics([&](records::Diagnostics& diagnostics) { return operations::fields(request, diagnostics); }));
  const auto* explanation = std::get_if<records::AgentCLIPayload::ExplainResult>(&outcome.answer);
  writeStandardOutput(
      (explanation ? output::AgentCLIFieldsRenderer::renderExplanation(*explanation, format)
                   : output::AgentCLIFieldsRenderer::render(
                         std::get<records::AgentCLIPayload::FieldsResult>(outcome.answer), format)) +
          '\n',
      format == output::AgentCLIOutputFormat::json);
}

}  // namespace nimbrook::commands
