// SPDX-License-Identifier: MIT
#include "commands/ViewResultsCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/CommandLineSupport.hpp"
#include "commands/QueryCommandSupport.hpp"
#include "commands/ViewCommand.hpp"
#include "metadata/AgentCLIQueryEngine.hpp"
#include "output/AgentCLIPayload.hpp"
#include "output/AgentCLIPayloadResults.hpp"
#include "output/AgentCLIProjectionRenderer.hpp"
#include "output/AgentCLIResultsRenderer.hpp"
#include "output/RowProjection.hpp"
#include "platform/Regex.hpp"
#include "query/AgentCLIBodySearch.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "state/AgentCLIContextResolver.hpp"
#include "state/AgentCLIPersistence.hpp"
#include "state/AgentCLIQueryEngine.hpp"
#include "state/ProcessEnvironment.hpp"
#include "state/WorkspaceStateStore.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

namespace payload = nimbrook::output::AgentCLIPayload;
using output::AgentCLIOutputFormat;

namespace {

// The flag combinations, in order, before anything is read.
void checkOptions(const ViewResultsOptions& options) {
  checkCountCombinations(options.count, options.fields.has_value(), options.snippet.has_value());
  checkSnippet(options.snippet, hasBodySearch(options.bodyContains, options.bodyMatches));
}

}  // namespace

void registerViewResultsCommand(CLI::App& viewGroup) {
  auto options = std::make_shared<ViewResultsOptions>();
  CLI::App* command = viewGroup.add_subcommand("results", "Evaluate a saved view against the live workspace files.");
  command->footer("Run `nimbrook query --help` to see the full operator list for --where rules.");
  const auto repeatable = [command](const std::string& name, std::vector<std::string>& target,
                                    const std::string& help) {
    addRepeatableOption(*command, name, target, help);
  };
  command->add_option("name-or-id", options->nameOrID, "View name or id.")->required();
  addIntegerOption(*command, "--limit", options->limit, "Maximum number of results.")->type_name("INT");
  repeatable("--body-contains", options->bodyContains,
             "Literal phrase in the document body. Repeatable. Accent- and case-insensitive.");
  repeatable("--body-matches", options->bodyMatches, "Regex the document body must match. Repeatable.");
  command->add_flag("--any", options->anyCombination, "Match any body phrase (default: all).");
  command->add_flag("--exact", options->exact, "Disable case and accent folding for body search.");
  addIntegerOption(*command, "--snippet", options->snippet,
                   "Show matching lines with N lines of context. Requires a body search.")
      ->type_name("INT");
  command->add_option("--fields", options->fields,
                      "Comma-separated frontmatter fields to project. Under --format json the JSON frontmatter is "
                      "filtered; under table/md projection selects columns.");
  command->add_flag("--no-links", options->noLinks, "Drop nimbrookLink from every row and skip building it (FR-005).");
  command->add_flag("--count", options->count, "Print only the number of matches (before --limit).");
  options->options.addTo(*command);
  command->callback([options] {
    AgentCLIRuntime::run(options->options.jsonErrors(), [options] { runViewResults(*options); });
  });
}

void runViewResults(const ViewResultsOptions& options) {
  checkOptions(options);
  const AgentCLIOutputFormat format = options.options.outputFormat();

  const state::CLIInvocationContext context = AgentCLIRuntime::context(options.options);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = workspaceRootPath(workspace);

  const state::WorkspaceV2State workspaceState =
      state::AgentCLIPersistence::readState(context.persistenceBase, workspace.standardizedPath);
  const state::SmartView view = state::AgentCLIQueryEngine::resolveView(options.nameOrID, workspaceState);

  const std::optional<std::string> cache =
      options.options.noCache ? std::nullopt : AgentCLIRuntime::cacheURL(context, workspace);
  const platform::Date now = platform::Date::now();
  const metadata::MetadataIndexQuerySnapshot& snapshot =
      AgentCLIRuntime::keepUntilExit(metadata::AgentCLIQueryEngine::liveSnapshot(root, cache, now));
  const query::FilterFieldCatalogue catalogue = query::FilterFieldCatalogue::build(snapshot);
  const std::optional<output::RowProjection> parsedProjection =
      output::parseProjectionFields(options.fields, catalogue);

  // One allowance for every pattern of the command: the view's and the body's.
  platform::RegexBudget patternBudget;
  query::ViewResult result = query::SmartViewEvaluator::evaluate(
      view, snapshot, state::AgentCLIContextResolver::userHandle(state::processEnvironment()), now, patternBudget);

  const query::AgentCLIBodySearch::MatchesByPath matchesByPath =
      narrowByBody(result.files, {options.bodyContains, options.bodyMatches, options.anyCombination, options.exact},
                   options.snippet, root, patternBudget);
  result.count = static_cast<int64_t>(result.files.size());

  const payload::WorkspaceRef workspaceRef{workspace.displayName, workspace.standardizedPath};
  const std::string schema(payload::kSchema);

  if (options.count) {
    const auto count = static_cast<int64_t>(result.files.size());
    printAnswer(format == AgentCLIOutputFormat::json
                    ? payload::encodeToString(payload::CountResult{schema, workspaceRef, snapshot.builtAt, count})
                    : std::to_string(count),
                format);
    return;
  }

  const output::RowProjection projection = rowFlags(parsedProjection, options.noLinks);
  auto rows = output::AgentCLIResultsRenderer::rows(result, snapshot, root, options.limit, matchesByPath, projection);
  const payload::Results answer{schema,
                                workspaceRef,
                                payload::ViewRef{view.id, view.name},
                                snapshot.builtAt,
                                std::move(rows.rows),
                                rows.truncated};

  const bool projected = projection.frontmatterKeys && !projection.frontmatterKeys->empty();
  if (projected && format == AgentCLIOutputFormat::table) {
    printAnswer(output::AgentCLIProjectionRenderer::renderTable(answer, *projection.frontmatterKeys), format);
  } else if (projected && format == AgentCLIOutputFormat::md) {
    printAnswer(output::AgentCLIProjectionRenderer::renderMd(answer, *projection.frontmatterKeys), format);
  } else {
    printAnswer(output::AgentCLIResultsRenderer::render(answer, format), format);
  }
}

}  // namespace nimbrook::commands
