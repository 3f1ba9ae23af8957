// SPDX-License-Identifier: MIT
#include "commands/FieldsCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/CommandLineSupport.hpp"
#include "commands/ViewCommand.hpp"
#include "metadata/AgentCLIQueryEngine.hpp"
#include "output/AgentCLIFieldsRenderer.hpp"
#include "query/AgentCLIFieldsReport.hpp"

#include <CLI/CLI.hpp>

#include <memory>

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
  const state::CLIInvocationContext context = AgentCLIRuntime::context(options.options);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::optional<std::string> cache =
      options.options.noCache ? std::nullopt : AgentCLIRuntime::cacheURL(context, workspace);
  const metadata::MetadataIndexQuerySnapshot& snapshot = AgentCLIRuntime::keepUntilExit(
      metadata::AgentCLIQueryEngine::liveSnapshot(workspaceRootPath(workspace), cache, platform::Date::now()));

  writeStandardOutput((options.explain ? output::AgentCLIFieldsRenderer::renderExplanation(
                                              query::AgentCLIFieldsReport::explain(*options.explain, snapshot), format)
                                        : output::AgentCLIFieldsRenderer::render(
                                              query::AgentCLIFieldsReport::build(snapshot), format)) +
                          '\n',
                      format == output::AgentCLIOutputFormat::json);
}

}  // namespace nimbrook::commands
