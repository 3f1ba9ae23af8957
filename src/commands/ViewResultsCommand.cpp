// SPDX-License-Identifier: MIT
#include "commands/ViewResultsCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/CommandLineSupport.hpp"
#include "commands/ViewCommand.hpp"
#include "metadata/AgentCLIQueryEngine.hpp"
#include "output/AgentCLIPayload.hpp"
#include "output/AgentCLIPayloadResults.hpp"
#include "output/AgentCLIProjectionRenderer.hpp"
#include "output/AgentCLIResultsRenderer.hpp"
#include "output/RowProjection.hpp"
#include "query/AgentCLIBodySearch.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "state/AgentCLIContextResolver.hpp"
#include "state/AgentCLIError.hpp"
#include "state/AgentCLIPersistence.hpp"
#include "state/AgentCLIQueryEngine.hpp"
#include "state/ProcessEnvironment.hpp"
#include "state/WorkspaceStateStore.hpp"

#include <CLI/CLI.hpp>

#include <iostream>
#include <memory>

namespace nimbrook::commands {

namespace payload = nimbrook::output::AgentCLIPayload;
using output::AgentCLIOutputFormat;
using state::AgentCLIError;
using state::AgentCLIExitCode;

namespace {

void refuse(const char* message) {
  throw AgentCLIError(AgentCLIExitCode::usage, message);
}

bool hasBodySearch(const ViewResultsOptions& options) {
  return !options.bodyContains.empty() || !options.bodyMatches.empty();
}

// The flag combinations, in order, before anything is read.
void checkOptions(const ViewResultsOptions& options) {
  if (options.count && options.fields) {
    refuse("--count and --fields are mutually exclusive.");
  }
  if (options.count && options.snippet) {
    refuse("--count and --snippet are mutually exclusive.");
  }
  if (options.snippet && !hasBodySearch(options)) {
    refuse("--snippet requires --body-contains or --body-matches.");
  }
  if (options.snippet && *options.snippet < 0) {
    refuse("--snippet must be zero or greater.");
  }
}

// What each row carries: everything without a projection (the link unless
// --no-links), else the projection's choices with the link still subject to
// --no-links.
output::RowProjection rowProjection(const std::optional<output::RowProjection>& parsed, bool noLinks) {
  if (!parsed) {
    return output::RowProjection{std::nullopt, true, true, !noLinks};
  }
  output::RowProjection projection = *parsed;
  projection.includesLink = projection.includesLink && !noLinks;
  return projection;
}

void print(const std::string& text) {
  std::cout << text << '\n';
  std::cout.flush();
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
  const metadata::MetadataIndexQuerySnapshot snapshot = metadata::AgentCLIQueryEngine::liveSnapshot(root, cache, now);
  const query::FilterFieldCatalogue catalogue = query::FilterFieldCatalogue::build(snapshot);
  const std::optional<output::RowProjection> parsedProjection =
      output::parseProjectionFields(options.fields, catalogue);

  query::ViewResult result = query::SmartViewEvaluator::evaluate(
      view, snapshot, state::AgentCLIContextResolver::userHandle(state::processEnvironment()), now);

  query::AgentCLIBodySearch::MatchesByPath matchesByPath;
  if (hasBodySearch(options)) {
    const query::AgentCLIBodySearch::CompiledQuery compiled = query::AgentCLIBodySearch::compile(
        {options.bodyContains, options.bodyMatches, options.anyCombination, options.exact});
    auto outcome = query::AgentCLIBodySearch::filter(std::move(result.files), compiled, options.snippet, root);
    result.files = std::move(outcome.files);
    matchesByPath = std::move(outcome.matchesByPath);
    result.count = static_cast<int64_t>(result.files.size());
  }

  const payload::WorkspaceRef workspaceRef{workspace.displayName, workspace.standardizedPath};
  const std::string schema(payload::kSchema);

  if (options.count) {
    const auto count = static_cast<int64_t>(result.files.size());
    print(format == AgentCLIOutputFormat::json
              ? payload::encodeToString(payload::CountResult{schema, workspaceRef, snapshot.builtAt, count})
              : std::to_string(count));
    return;
  }

  const output::RowProjection projection = rowProjection(parsedProjection, options.noLinks);
  auto rows = output::AgentCLIResultsRenderer::rows(result, snapshot, root, options.limit, matchesByPath, projection);
  const payload::Results answer{schema,
                                workspaceRef,
                                payload::ViewRef{view.id, view.name},
                                snapshot.builtAt,
                                std::move(rows.rows),
                                rows.truncated};

  const bool projected = projection.frontmatterKeys && !projection.frontmatterKeys->empty();
  if (projected && format == AgentCLIOutputFormat::table) {
    print(output::AgentCLIProjectionRenderer::renderTable(answer, *projection.frontmatterKeys));
  } else if (projected && format == AgentCLIOutputFormat::md) {
    print(output::AgentCLIProjectionRenderer::renderMd(answer, *projection.frontmatterKeys));
  } else {
    print(output::AgentCLIResultsRenderer::render(answer, format));
  }
}

}  // namespace nimbrook::commands
