// SPDX-License-Identifier: MIT
#include "commands/ViewResultsCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/QueryCommandSupport.hpp"
#include "commands/Runtime.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

void registerViewResultsCommand(CLI::App& viewGroup) {
  // Shared between the bindings and the callback so the parsed request outlives registration.
  auto options = std::make_shared<ViewResultsOptions>();
  CLI::App* command = viewGroup.add_subcommand("results", "Evaluate a saved view against the live workspace files.");
  command->footer("Run `nimbrook query --help` to see the full operator list for --where rules.");
  // A small wrapper that binds repeatable options to this command without passing *command each
  // time.
  const auto repeatable = [command](const std::string& name, std::vector<std::string>& target,
                                    const std::string& help) { addRepeatableOption(*command, name, target, help); };
  command->add_option("name-or-id", options->request.nameOrID, "View name or id.")->required();
  // The INT type name is what the help shows for the limit's value.
  addIntegerOption(*command, "--limit", options->request.limit, "Maximum number of results.")->type_name("INT");
  repeatable("--body-contains", options->request.bodyContains,
             "Literal phrase in the document body. Repeatable. Accent- and case-insensitive.");
  repeatable("--body-matches", options->request.bodyMatches, "Regex the document body must match. Repeatable.");
  command->add_flag("--any", options->request.anyCombination, "Match any body phrase (default: all).");
  command->add_flag("--exact", options->request.exact, "Disable case and accent folding for body search.");
  addIntegerOption(*command, "--snippet", options->request.snippet,
                   "Show matching lines with N lines of context. Requires a body search.")
      ->type_name("INT");
  command->add_option("--fields", options->request.fields,
                      "Comma-separated frontmatter fields to project. Under --format json the JSON frontmatter is "
                      "filtered; under table/md projection selects columns.");
  command->add_flag("--no-links", options->request.noLinks, "Drop nimbrookLink from every row and skip building it.");
  // Counts matches before --limit is applied, as the help states.
  command->add_flag("--count", options->request.count, "Print only the number of matches (before --limit).");
  options->options.addTo(*command);
  command->callback(
      [options] { Runtime::run(options->options.jsonErrors(), [options] { runViewResults(*options); }); });
}

void runViewResults(const ViewResultsOptions& options) {
  // Copies the parsed request and then sets the workspace and cache switch from the common
  // options.
  operations::ViewResultsRequest request = options.request;
  request.workspace = options.options.workspace;
  request.noCache = options.options.noCache;
  // The request check runs before the format is resolved and before the operation. A bad request
  // is therefore reported ahead of an unknown format.
  operations::checkViewResultsRequest(request);
  // Resolved before the operation runs, so an unknown format fails without touching the workspace.
  const output::OutputFormat format = options.options.outputFormat();
  // The runtime keeps the outcome until the process exits, and outcome refers to that kept value.
  const operations::QueryOutcome& outcome = Runtime::keepUntilExit(withDiagnostics(
      [&](records::Diagnostics& diagnostics) { return operations::viewResults(request, diagnostics); }));
  // Prints rows or the count in the resolved format.
  printQueryOutcome(outcome, format);
}

}  // namespace nimbrook::commands
