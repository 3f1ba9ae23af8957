// SPDX-License-Identifier: MIT
#include "commands/QueryCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/CommandLineSupport.hpp"
#include "commands/QueryCommandSupport.hpp"
#include "metadata/AgentCLIQueryEngine.hpp"
#include "output/AgentCLIGroupByRenderer.hpp"
#include "output/AgentCLIPayload.hpp"
#include "output/AgentCLIPayloadResults.hpp"
#include "output/AgentCLIProjectionRenderer.hpp"
#include "output/AgentCLIResultsRenderer.hpp"
#include "output/ProjectOutput.hpp"
#include "output/RowProjection.hpp"
#include "platform/Files.hpp"
#include "platform/Regex.hpp"
#include "platform/Unicode.hpp"
#include "projects/AgentCLIProjectScope.hpp"
#include "projects/AgentCLIProjects.hpp"
#include "query/AgentCLIBodySearch.hpp"
#include "query/AgentCLIGroupBy.hpp"
#include "query/AgentCLIQueryDiagnostics.hpp"
#include "query/AgentCLISort.hpp"
#include "query/AgentCLIWhereGrammar.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "state/AgentCLIContextResolver.hpp"
#include "state/AgentCLIError.hpp"
#include "state/ProcessEnvironment.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <string_view>
#include <unordered_map>

namespace nimbrook::commands {

namespace payload = nimbrook::output::AgentCLIPayload;
using output::AgentCLIOutputFormat;
using state::AgentCLIError;
using state::AgentCLIExitCode;

namespace {

void refuse(const char* message) {
  throw AgentCLIError(AgentCLIExitCode::usage, message);
}

// Every combination check, in order, before anything is read.
void checkOptions(const QueryOptions& options) {
  const bool bodySearch = hasBodySearch(options.bodyContains, options.bodyMatches);
  if (options.anyCombination && options.allCombination) {
    refuse("Pass either --any or --all, not both.");
  }
  checkCountCombinations(options.count, options.fields.has_value(), options.snippet.has_value());
  if (options.groupBy && options.fields) {
    refuse("--group-by and --fields are mutually exclusive.");
  }
  if (options.groupBy && options.snippet) {
    refuse("--group-by and --snippet are mutually exclusive.");
  }
  if (options.groupBy && options.count) {
    refuse("--group-by and --count are mutually exclusive.");
  }
  // A project query without rules or phrases lists the project's members.
  if (!options.project && options.whereRules.empty() && !bodySearch) {
    refuse("query needs at least one --where rule, --body-contains phrase, or --body-matches pattern.");
  }
  checkSnippet(options.snippet, bodySearch);
  if (!options.includeExt.empty() && !options.whereRules.empty()) {
    refuse("--include-ext files carry no frontmatter, so they cannot be combined with --where.");
  }
}

// Whether `--group-by` counts every value of a document (list fields and the
// inline hashtags). Throws notFound for a name the catalogue lacks.
bool groupByIsMultiValue(const std::string& field, const query::FilterFieldCatalogue& catalogue) {
  if (field == query::AgentCLIGroupBy::kInlineHashtagsField) {
    return true;
  }
  const query::FilterFieldDef* definition = catalogue.field(field);
  if (definition == nullptr) {
    std::string names;
    for (const auto& name : query::AgentCLIWhereGrammar::nearestFields(field, catalogue)) {
      names += names.empty() ? "" : ", ";
      names += name;
    }
    throw AgentCLIError(AgentCLIExitCode::notFound,
                        "Unknown field '" + field + "' for --group-by. Known fields include: " + names + ".");
  }
  return definition->type == state::FilterFieldType::multiTag ||
         definition->type == state::FilterFieldType::multiText;
}

// The part of the rows that the chosen text layout prints: building what no
// layout shows (deep links in a table, frontmatter in a path list) would only
// cost time. JSON prints everything.
output::RowProjection printedPart(output::RowProjection flags, AgentCLIOutputFormat format,
                                  bool projectionLayout) {
  const auto noFrontmatter = std::optional<std::vector<std::string>>(std::vector<std::string>{});
  switch (format) {
  case AgentCLIOutputFormat::json:
    return flags;
  case AgentCLIOutputFormat::paths:
    return output::RowProjection{noFrontmatter, false, false, false};
  case AgentCLIOutputFormat::table:
  case AgentCLIOutputFormat::md:
    if (projectionLayout) {
      return output::RowProjection{flags.frontmatterKeys, false, false, false};
    }
    flags.includesLink = false;
    if (format == AgentCLIOutputFormat::table) {
      flags.frontmatterKeys = noFrontmatter;
    } else {
      flags.includesUpdated = false;
    }
    return flags;
  }
  return flags;
}

// Prints `text`, announced by the project scope when there is one (which
// checks once more that the project did not change meanwhile).
void printScoped(const std::string& text, const std::optional<projects::AgentCLIProjectScope>& scope,
                 AgentCLIOutputFormat format) {
  printAnswer(scope ? output::ProjectOutput::decorate(*scope, text, format) : text, format);
}

// Whether a --where rule may name one of the link fields ("linked-from",
// "links-to"): a cheap look at the text before the catalogue exists. A miss
// costs a second snapshot, never a wrong answer.
bool mayReadLinks(const std::string& rule) {
  return platform::lowercased(rule).find("link") != std::string::npos;
}

}  // namespace

void registerQueryCommand(CLI::App& root) {
  auto options = std::make_shared<QueryOptions>();
  CLI::App* command = root.add_subcommand("query", "Run an ad hoc frontmatter query without saving a view.");
  command->footer(query::AgentCLIWhereGrammar::operatorHelpText());
  const auto repeatable = [command](const std::string& name, std::vector<std::string>& target,
                                    const std::string& help) { addRepeatableOption(*command, name, target, help); };
  repeatable("--where", options->whereRules, "Filter rule '<field> <op> [value]'. Repeatable.");
  command->add_flag("--any", options->anyCombination, "Match any rule, and any body phrase (default: all).");
  command->add_flag("--all", options->allCombination, "Match all rules and all body phrases (default).");
  command->add_option("--sort", options->sort,
                      "Sort as field[:asc|desc]; built-ins updated, name, path, plus any frontmatter field.");
  addIntegerOption(*command, "--limit", options->limit, "Maximum number of results.")->type_name("INT");
  repeatable("--body-contains", options->bodyContains,
             "Literal phrase in the document body. Repeatable. Accent- and case-insensitive.");
  repeatable("--body-matches", options->bodyMatches, "Regex the document body must match. Repeatable.");
  command->add_flag("--exact", options->exact, "Disable case and accent folding for body search.");
  addIntegerOption(*command, "--snippet", options->snippet,
                   "Show matching lines with N lines of context. Requires a body search.")
      ->type_name("INT");
  repeatable("--include-ext", options->includeExt,
             "Also body-search files with this extension (e.g. json). Repeatable.");
  command->add_option("--fields", options->fields,
                      "Comma-separated frontmatter fields to project. Under --format json the JSON frontmatter is "
                      "filtered; under table/md projection selects columns.");
  command->add_flag("--no-links", options->noLinks,
                    "Drop nimbrookLink from every row and skip building it (FR-005).");
  command->add_option("--group-by", options->groupBy,
                      "Group results by a field, returning value/count buckets instead of document rows.");
  command->add_flag("--count", options->count, "Print only the number of matches (before --limit).");
  command->add_flag("--fail-on-empty", options->failOnEmpty, "Exit 8 (no_results) when the query matches nothing.");
  command->add_option("--project", options->project, "Restrict to a committed project UUID.");
  options->options.addTo(*command);
  command->callback([options] {
    AgentCLIRuntime::run(options->options.jsonErrors(), [options] { runQuery(*options); });
  });
}

void runQuery(const QueryOptions& options) {
  checkOptions(options);
  const AgentCLIOutputFormat format = options.options.outputFormat();

  const state::CLIInvocationContext context = AgentCLIRuntime::context(options.options);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = platform::standardizedPath(workspace.standardizedPath);
  const std::optional<std::string> cache =
      options.options.noCache ? std::nullopt : AgentCLIRuntime::cacheURL(context, workspace);

  if (options.project && !options.includeExt.empty()) {
    refuse("--project cannot include nonmember extensions.");
  }
  std::optional<projects::AgentCLIProjectScope> scope;
  std::optional<std::set<std::string>> candidatePaths;
  if (options.project) {
    scope.emplace(context, *options.project);
    candidatePaths.emplace(scope->coverage.documentPaths.begin(), scope->coverage.documentPaths.end());
  }

  const platform::Date now = platform::Date::now();
  // Links are read only by link rules: no other part of a query looks at
  // them, and they are a large share of a warm run. A rule that may name a
  // link field has them read from the start; one found only after parsing
  // (below) has the snapshot built again with them.
  metadata::AgentCLIQueryEngine::SnapshotContent content;
  content.outboundLinks = std::any_of(options.whereRules.begin(), options.whereRules.end(), mayReadLinks);
  content.linkGraph = false;
  // Kept until the process ends: freeing 10,000 entries block by block takes
  // longer than answering the query.
  metadata::MetadataIndexQuerySnapshot& snapshot = AgentCLIRuntime::keepUntilExit(
      metadata::AgentCLIQueryEngine::liveSnapshot(root, cache, now, candidatePaths, content));
  const query::FilterFieldCatalogue catalogue =
      scope ? scope->catalogue(snapshot)
            : query::FilterFieldCatalogue::build(snapshot, query::FilterFieldCatalogue::Vocabularies::skipped);

  const bool multiValue = options.groupBy && groupByIsMultiValue(*options.groupBy, catalogue);
  const std::optional<output::RowProjection> projection = output::parseProjectionFields(options.fields, catalogue);

  std::vector<state::FilterRule> rules;
  rules.reserve(options.whereRules.size());
  for (const std::string& rule : options.whereRules) {
    rules.push_back(query::AgentCLIWhereGrammar::parseRule(rule, catalogue));
  }
  if (std::any_of(rules.begin(), rules.end(), [](const state::FilterRule& rule) {
        return rule.fieldID == "linked-from" || rule.fieldID == "links-to";
      })) {
    if (!content.outboundLinks) {
      content.outboundLinks = true;
      snapshot = metadata::AgentCLIQueryEngine::liveSnapshot(root, cache, now, candidatePaths, content);
    }
    snapshot.linkGraph = metadata::AgentCLIQueryEngine::linkGraphOf(snapshot.entries);
  }

  // A frontmatter sort re-orders the files after the body filter; the view
  // itself then keeps its default order.
  const std::optional<query::AgentCLISort::FrontmatterSort> frontmatterSort =
      query::AgentCLISort::parseFrontmatterSort(options.sort, catalogue);
  const state::ViewSort viewSort = frontmatterSort
                                       ? state::ViewSort{state::SortField::updated, state::SortDirection::desc}
                                       : query::AgentCLIWhereGrammar::parseSort(options.sort);

  const auto combination =
      options.anyCombination ? state::FilterRuleCombination::any : state::FilterRuleCombination::all;
  const state::SmartView view = query::SmartViewEvaluator::adHocQueryView(rules, combination, viewSort);
  // One allowance for every pattern of the command: the rules' and the body's.
  platform::RegexBudget patternBudget;
  query::ViewResult& result = AgentCLIRuntime::keepUntilExit(query::SmartViewEvaluator::evaluate(
      view, snapshot, state::AgentCLIContextResolver::userHandle(state::processEnvironment()), now, patternBudget));

  if (!options.includeExt.empty()) {
    for (query::FileRef& extra : query::AgentCLIBodySearch::extraFiles(options.includeExt, root)) {
      result.files.push_back(std::move(extra));
    }
  }

  const query::AgentCLIBodySearch::MatchesByPath matchesByPath =
      narrowByBody(result.files, {options.bodyContains, options.bodyMatches, options.anyCombination, options.exact},
                   options.snippet, root, patternBudget);
  if (frontmatterSort) {
    result.files = query::AgentCLISort::apply(std::move(result.files), *frontmatterSort, snapshot, catalogue);
  }
  result.count = static_cast<int64_t>(result.files.size());

  if (result.files.empty() && !rules.empty()) {
    if (const auto hint = query::AgentCLIQueryDiagnostics::emptyResultHint(rules, snapshot, catalogue)) {
      writeStandardError("nimbrook: " + *hint + "\n");
    }
  }
  if (scope) {
    projects::AgentCLIProjects::translate([&] { scope->validate(); });
  }
  if (options.failOnEmpty && result.files.empty()) {
    throw AgentCLIError(AgentCLIExitCode::noResults, "Query matched no documents.");
  }

  const payload::WorkspaceRef workspaceRef{workspace.displayName, workspace.standardizedPath};
  const std::string schema(payload::kSchema);

  if (options.groupBy) {
    std::vector<const metadata::MetadataIndexEntry*> grouped = query::SmartViewEvaluator::entriesOf(result.files, snapshot);
    grouped.erase(std::remove(grouped.begin(), grouped.end(), nullptr), grouped.end());
    const payload::GroupByResult answer{
        schema, workspaceRef, snapshot.builtAt,
        query::AgentCLIGroupBy::report(grouped, *options.groupBy, multiValue, options.limit)};
    printScoped(output::AgentCLIGroupByRenderer::render(answer, format), scope, format);
    return;
  }

  if (options.count) {
    const auto count = static_cast<int64_t>(result.files.size());
    printScoped(format == AgentCLIOutputFormat::json
                    ? payload::encodeToString(payload::CountResult{schema, workspaceRef, snapshot.builtAt, count})
                    : std::to_string(count),
                scope, format);
    return;
  }

  const output::RowProjection flags = rowFlags(projection, options.noLinks);
  const bool projectionLayout = flags.frontmatterKeys && !flags.frontmatterKeys->empty() &&
                                (format == AgentCLIOutputFormat::table || format == AgentCLIOutputFormat::md);
  if (format == AgentCLIOutputFormat::json) {
    // Written as the rows are made: they never all live at once.
    printScoped(output::AgentCLIResultsRenderer::renderJson(
                    payload::Results{schema, workspaceRef, std::nullopt, snapshot.builtAt, {}, false}, result, snapshot,
                    root, options.limit, matchesByPath, printedPart(flags, format, projectionLayout)),
                scope, format);
    return;
  }
  auto rows = output::AgentCLIResultsRenderer::rows(result, snapshot, root, options.limit, matchesByPath,
                                                    printedPart(flags, format, projectionLayout));
  const payload::Results& answer = AgentCLIRuntime::keepUntilExit(
      payload::Results{schema, workspaceRef, std::nullopt, snapshot.builtAt, std::move(rows.rows), rows.truncated});
  if (projectionLayout && format == AgentCLIOutputFormat::table) {
    printScoped(output::AgentCLIProjectionRenderer::renderTable(answer, *flags.frontmatterKeys), scope, format);
  } else if (projectionLayout) {
    printScoped(output::AgentCLIProjectionRenderer::renderMd(answer, *flags.frontmatterKeys), scope, format);
  } else {
    printScoped(output::AgentCLIResultsRenderer::render(answer, format), scope, format);
  }
}

}  // namespace nimbrook::commands
