// SPDX-License-Identifier: MIT
#include "commands/QueryCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/QueryCommandSupport.hpp"
#include "commands/Runtime.hpp"
#include "output/ResultsRenderer.hpp"
#include "query/WhereGrammar.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

// The options sit in a shared_ptr that the callback captures, so the fields CLI11 binds and fills
// during parsing stay alive until the callback reads them.
void registerQueryCommand(CLI::App& root) {
  auto options = std::make_shared<QueryOptions>();
  CLI::App* command = root.add_subcommand("query", "Run an ad hoc frontmatter query without saving a view.");
  command->footer(query::WhereGrammar::operatorHelpText());
  // Declares each repeatable option on this same subcommand through `addRepeatableOption`, so
  // every call below needs only a name, a target vector and a help text.
  const auto repeatable = [command](const std::string& name, std::vector<std::string>& target,
                                    const std::string& help) { addRepeatableOption(*command, name, target, help); };
  repeatable("--where", options->request.whereRules, "Filter rule '<field> <op> [value]'. Repeatable.");
  // `--any` and `--all` are bound to two separate flags in the request; this declaration does not
  // make them exclusive.
  command->add_flag("--any", options->request.anyCombination, "Match any rule, and any body phrase (default: all).");
  command->add_flag("--all", options->request.allCombination, "Match all rules and all body phrases (default).");
  command->add_option("--sort", options->request.sort,
                      "Sort as field[:asc|desc]; built-ins updated, name, path, plus any frontmatter field.");
  // The type name only changes how the option shows in the help text; the integer parsing comes
  // from `addIntegerOption`.
  addIntegerOption(*command, "--limit", options->request.limit, "Maximum number of results.")->type_name("INT");
  repeatable("--body-contains", options->request.bodyContains,
             "Literal phrase in the document body. Repeatable. Accent- and case-insensitive.");
  repeatable("--body-matches", options->request.bodyMatches, "Regex the document body must match. Repeatable.");
  command->add_flag("--exact", options->request.exact, "Disable case and accent folding for body search.");
  // Like `--limit`, this is an integer option; per its help text it needs `--body-contains` or
  // `--body-matches` to mean anything.
  addIntegerOption(*command, "--snippet", options->request.snippet,
                   "Show matching lines with N lines of context. Requires a body search.")
      ->type_name("INT");
  repeatable("--include-ext", options->request.includeExt,
             "Also body-search files with this extension (e.g. json). Repeatable.");
  command->add_option("--fields", options->request.fields,
                      "Comma-separated frontmatter fields to project. Under --format json the JSON frontmatter is "
                      "filtered; under table/md projection selects columns.");
  command->add_flag("--no-links", options->request.noLinks, "Drop nimbrookLink from every row and skip building it.");
  command->add_option("--group-by", options->request.groupBy,
                      "Group results by a field, returning value/count buckets instead of document rows.");
  command->add_flag("--count", options->request.count, "Print only the number of matches (before --limit).");
  command->add_flag("--fail-on-empty", options->request.failOnEmpty,
                    "Exit 8 (no_results) when the query matches nothing.");
  command->add_option("--include-comments", options->request.includeComments,
                      "Attach each doc's comment info: 'counts' (open/resolved totals) or 'threads' (full threads "
                      "too).");
  command->add_option("--project", options->request.project, "Restrict to a committed project UUID.");
  // Adds `--workspace`, `--format` and `--no-cache`, which `runQuery` later merges into the
  // request.
  options->options.addTo(*command);
  // `Runtime::run` never returns: it runs the body once, prints any error in JSON when `--format`
  // is json, and ends the process with the body's status.
  command->callback([options] { Runtime::run(options->options.jsonErrors(), [options] { runQuery(*options); }); });
}

// Works on a copy of the request, so the shared options can be merged in while the parsed options
// stay const.
void runQuery(const QueryOptions& options) {
  operations::QueryRequest request = options.request;
  request.workspace = options.options.workspace;
  request.noCache = options.options.noCache;
  // The request is checked before the format is read, so a refused request is reported even when
  // the format is also unknown.
  operations::checkQueryRequest(request);
  const output::OutputFormat format = options.options.outputFormat();
  // The format is captured by value, so the operation can ask the renderer, for each row
  // projection, which part of a row this format will show.
  request.shownPart = [format](const records::RowProjection& flags) {
    return output::ResultsRenderer::shownPart(flags, format);
  };
  // Kept until the process ends: freeing 10,000 entries block by block takes
  // longer than answering the query.
  const operations::QueryOutcome& outcome = Runtime::keepUntilExit(
      withDiagnostics([&](records::Diagnostics& diagnostics) { return operations::query(request, diagnostics); }));
  // Printing may re-validate a project scope, so a failure there still arrives after the hints.
  printQueryOutcome(outcome, format);
}

}  // namespace nimbrook::commands
