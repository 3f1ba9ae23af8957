// SPDX-License-Identifier: MIT
#include "commands/GraphCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/GraphCommandSupport.hpp"
#include "commands/Runtime.hpp"
#include "graph/DocumentGraph.hpp"
#include "graph/EdgeTypeFilter.hpp"
#include "graph/Report.hpp"
#include "metadata/LiveSnapshot.hpp"
#include "output/GraphRenderer.hpp"
#include "output/GraphReportRenderer.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/SmartViewEvaluator.hpp"
#include "query/WhereGrammar.hpp"
#include "state/CommandError.hpp"
#include "state/InvocationResolver.hpp"
#include "state/SavedViews.hpp"
#include "state/WorkspaceStateStore.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

namespace payload = nimbrook::records;
using graph::DocumentGraph::CategorySet;

namespace {

// Shared by `graph export`, the fallback parser for bare `graph` and `graph report`, so their help
// stays identical.
constexpr const char* kWorkspaceHelp = "Workspace root path (default: resolve from the current directory).";
constexpr const char* kEdgeTypesHelp =
    "Comma list of edge kinds: wikilink, mdlink, frontmatter, tag. Default excludes tag.";
constexpr const char* kNoCacheHelp = "Disable the parse cache and rebuild from disk.";

// Used both for the `export` subcommand and for the fallback parser, so bare `graph` accepts
// exactly the options of `graph export`.
void declareExportOptions(CLI::App& command, GraphExportOptions& options) {
  command.add_option("--workspace", options.options.workspace, kWorkspaceHelp)->type_name("<workspace>");
  command.add_option("--format", options.options.format, "Output format: json (default) or md.")->type_name("<format>");
  command.add_option("--view", options.view, "Scope to files matching a saved smart view (name or id).")
      ->type_name("<view>");
  addRepeatableOption(command, "--where", options.whereRules,
                      "Scope to files matching a filter rule '<field> <op> [value]'. Repeatable.")
      ->type_name("<where>");
  // `--edge-types` picks whole categories for `parseCategories`; `--edge-type` below is the
  // per-type pattern filter parsed in `prepare`.
  command.add_option("--edge-types", options.edgeTypes, kEdgeTypesHelp)->type_name("<edge-types>");
  addRepeatableOption(command, "--edge-type", options.edgeType,
                      "Filter by exact type string or prefix with * (e.g. 'frontmatter:related*'). Repeatable.")
      ->type_name("<edge-type>");
  command.add_flag("--include-tag-edges", options.includeTagEdges, "Add shared-tag edges to the default edge set.");
  command.add_flag("--no-cache", options.options.noCache, kNoCacheHelp);
}

void setExportCallback(CLI::App& command, const std::shared_ptr<GraphExportOptions>& options) {
  // Errors are presented as JSON only when `--format` is exactly "json".
  command.callback([options] { Runtime::run(options->options.jsonErrors(), [options] { runGraphExport(*options); }); });
}

// What the graph commands read: the workspace, its graph snapshot, its
// field catalogue and the `--edge-type` filter.
struct Prepared {
  GraphCommandSupport::ResolvedWorkspace resolved;
  // Points into a snapshot owned by the runtime until exit, so copies of Prepared never dangle.
  const metadata::LiveSnapshot::GraphSnapshot* snapshot = nullptr;
  query::FilterFieldCatalogue catalogue;
  // Absent when no `--edge-type` was given; every later filter step is skipped then.
  std::optional<graph::EdgeTypeFilter> filter;

  payload::WorkspaceRef workspaceRef() const {
    return payload::WorkspaceRef{resolved.workspace().displayName, resolved.workspace().standardizedPath};
  }
};

// `content`: what the snapshot holds beyond the typed links; a scope's rules
// may read the entries' links and the link graph, the report reads neither.
Prepared prepare(const CommonOptions& options, const std::vector<std::string>& edgeType,
                 metadata::LiveSnapshot::SnapshotContent content) {
  // The snapshot is filled in just below; resolution already applies `--no-cache`.
  Prepared prepared{GraphCommandSupport::resolve(options.workspace, options.noCache), nullptr, {}, std::nullopt};
  // Kept until exit because `snapshot` stores only its address.
  prepared.snapshot = &Runtime::keepUntilExit(metadata::LiveSnapshot::liveGraphSnapshot(
      prepared.resolved.root, prepared.resolved.cache, platform::Date::now(), content));
  // Vocabularies are skipped; the catalogue is used to parse `--edge-type` patterns and `--where`
  // rules against the workspace's fields.
  prepared.catalogue =
      query::FilterFieldCatalogue::build(prepared.snapshot->query, query::FilterFieldCatalogue::Vocabularies::skipped);
  if (!edgeType.empty()) {
    prepared.filter = graph::EdgeTypeFilter::parse(edgeType, prepared.catalogue);
  }
  return prepared;
}

// The documents of a saved view or of ad hoc rules, workspace-relative.
graph::DocumentGraph::Scope resolveScope(const GraphExportOptions& options, const Prepared& prepared) {
  graph::DocumentGraph::Scope scope;
  // Neither `--view` nor `--where`: the same default Scope that `runGraphReport` passes, with no
  // path set.
  if (!options.view && options.whereRules.empty()) {
    return scope;
  }
  const metadata::MetadataIndexQuerySnapshot& snapshot = prepared.snapshot->query;
  const platform::Date now = platform::Date::now();
  const std::string userHandle = state::InvocationResolver::userHandle(state::processEnvironment());
  state::SmartView view;
  payload::GraphScope description;
  // A saved view is looked up by name or id in the workspace's stored state; the payload records
  // only its name.
  if (options.view) {
    const state::WorkspaceV2State workspaceState = state::StoreAccess::readState(
        prepared.resolved.context.persistenceBase, prepared.resolved.workspace().standardizedPath);
    view = state::SavedViews::resolveView(*options.view, workspaceState);
    description.view = view.name;
  } else {
    // Each rule is parsed against the field catalogue; the rules are combined with "all", so a
    // file must match every one.
    std::vector<state::FilterRule> rules;
    for (const std::string& rule : options.whereRules) {
      rules.push_back(query::WhereGrammar::parseRule(rule, prepared.catalogue));
    }
    view = query::SmartViewEvaluator::adHocQueryView(std::move(rules), state::FilterRuleCombination::all,
                                                     state::ViewSort{});
    description.whereRules = options.whereRules;
  }
  const query::ViewResult result = query::SmartViewEvaluator::evaluate(view, snapshot, userHandle, now);
  const std::string rootText = graph::DocumentGraph::rootText(snapshot.workspaceRoot);
  // The set is made present even when nothing matches, so a scope with no matching files is an
  // empty set rather than no scope.
  scope.paths.emplace();
  for (const query::FileRef& file : result.files) {
    // Evaluated paths are turned into workspace-relative ones against the root text, the form the
    // graph uses.
    scope.paths->insert(graph::DocumentGraph::relativePath(file.path, rootText));
  }
  // Records the view name or the raw rules so the output can say how it was scoped.
  scope.payload = std::move(description);
  return scope;
}

}  // namespace

void registerGraphCommand(CLI::App& root) {
  CLI::App* group = root.add_subcommand("graph", "Work with the workspace's typed provenance graph.");
  // Zero or one subcommand; with zero, the group callback below handles the arguments.
  group->require_subcommand(0, 1);
  // `graph` alone is `graph export`: what follows the group word is read
  // again as the arguments of export.
  group->allow_extras();

  auto exportOptions = std::make_shared<GraphExportOptions>();
  CLI::App* exportCommand =
      group->add_subcommand("export", "Emit the workspace's typed provenance graph (nodes + edges) as JSON.");
  declareExportOptions(*exportCommand, *exportOptions);
  setExportCallback(*exportCommand, exportOptions);

  auto reportOptions = std::make_shared<GraphReportOptions>();
  CLI::App* report =
      group->add_subcommand("report", "Report hubs, orphans, dangling links, and broken frontmatter refs.");
  report->add_option("--workspace", reportOptions->options.workspace, kWorkspaceHelp)->type_name("<workspace>");
  report->add_option("--format", reportOptions->options.format, "Output format: md (default) or json.")
      ->type_name("<format>");
  addIntegerOption(*report, "--top", reportOptions->top, "Number of hubs to list (default 10).");
  addRepeatableOption(*report, "--ignore-field", reportOptions->ignoreFields,
                      "Exclude a frontmatter field from the broken-refs section. Repeatable.")
      ->type_name("<ignore-field>");
  report->add_option("--edge-types", reportOptions->edgeTypes, kEdgeTypesHelp)->type_name("<edge-types>");
  addRepeatableOption(
      *report, "--edge-type", reportOptions->edgeType,
      "Scope dangling-edges section by exact type or prefix with * (e.g. 'frontmatter:related*'). Repeatable.")
      ->type_name("<edge-type>");
  report->add_flag("--no-cache", reportOptions->options.noCache, kNoCacheHelp);
  // Report errors are JSON only when its `--format` is exactly "json".
  report->callback([reportOptions] {
    Runtime::run(reportOptions->options.jsonErrors(), [reportOptions] { runGraphReport(*reportOptions); });
  });

  // The subcommands end the process in their callbacks; this runs for
  // `graph` alone.
  group->callback([group] {
    // A separate parser with the export options; TakeLast keeps the last value of a repeated
    // single option and flags refuse an attached value.
    CLI::App fallback("Emit the workspace's typed provenance graph (nodes + edges) as JSON.", "graph");
    fallback.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)->disable_flag_override();
    auto options = std::make_shared<GraphExportOptions>();
    declareExportOptions(fallback, *options);
    setExportCallback(fallback, options);
    // The arguments left over after the group word, in the order `parse` expects them.
    std::vector<std::string> arguments = group->remaining_for_passthrough();
    // Parsing runs the fallback's callback, which runs `runGraphExport` through the runtime.
    fallback.parse(arguments);
  });
}

void runGraphExport(const GraphExportOptions& options) {
  const output::OutputFormat format = options.options.outputFormat();
  // Checked after the format, so an unknown format is reported first.
  if (options.view && !options.whereRules.empty()) {
    throw state::CommandError(state::ExitCode::usage, "Pass either --view or --where, not both.");
  }
  // `--include-tag-edges` adds the tag category to whatever `--edge-types` chose.
  CategorySet categories = graph::DocumentGraph::parseCategories(options.edgeTypes);
  if (options.includeTagEdges) {
    categories.insert(graph::DocumentGraph::EdgeCategory::tag);
  }
  // Default snapshot content, so scope rules may read links and the link graph.
  const Prepared prepared = prepare(options.options, options.edgeType, {});
  const graph::DocumentGraph::Scope scope = resolveScope(options, prepared);
  // The edges are made as they are printed: shared tags alone can make
  // millions of them.
  payload::Graph& built = Runtime::keepUntilExit(
      graph::DocumentGraph::build(*prepared.snapshot, categories, scope, prepared.workspaceRef(),
                                  prepared.snapshot->query.builtAt, graph::DocumentGraph::EdgeRecords::streamed));
  // The contradiction is detected before filtering; the warning goes to standard error only when
  // neither edges nor dangling edges remain, and the graph is still printed.
  if (prepared.filter) {
    const std::optional<std::string> contradiction = graph::detectCoarseContradiction(*prepared.filter, categories);
    graph::applyEdgeFilter(*prepared.filter, built);
    if (built.summary.edgeCount == 0 && built.danglingEdges.empty()) {
      writeStandardError("nimbrook: " + contradiction.value_or("no edges match the given --edge-type pattern(s).") +
                         "\n");
    }
  }
  const bool json = format == output::OutputFormat::json;
  // The renderer hands text over in pieces; each piece is written as it comes, so the streamed
  // edges are never held all at once.
  output::GraphRenderer::render(built, format, [&](std::string_view text) { writeStandardOutput(text, json); });
  // The renderer's output has no final line feed; this adds it.
  writeStandardOutput("\n", json);
}

void runGraphReport(const GraphReportOptions& options) {
  const output::OutputFormat format = options.options.outputFormat();
  // Zero or negative values are refused with usage; the default is 10.
  if (options.top < 1) {
    throw state::CommandError(state::ExitCode::usage, "--top must be at least 1.");
  }
  const CategorySet categories = graph::DocumentGraph::parseCategories(options.edgeTypes);
  // Typed links only, since the report reads neither the entries' links nor the link graph.
  const Prepared prepared = prepare(options.options, options.edgeType, GraphCommandSupport::typedLinksOnly());
  // The report reads nodes, the summary and dangling edges, never the edge list.
  payload::Graph& built = Runtime::keepUntilExit(graph::DocumentGraph::build(
      *prepared.snapshot, categories, graph::DocumentGraph::Scope{}, prepared.workspaceRef(),
      prepared.snapshot->query.builtAt, graph::DocumentGraph::EdgeRecords::countedOnly));
  // In the report the `--edge-type` filter narrows only the dangling-edges section: entries whose
  // type does not match are removed.
  if (prepared.filter) {
    std::erase_if(built.danglingEdges,
                  [&](const payload::GraphDanglingEdge& edge) { return !prepared.filter->matches(edge.type); });
  }
  // The ignored fields become a set, so repeated `--ignore-field` values count once.
  const payload::GraphReport report = graph::Report::build(
      built, options.top, std::set<std::string>(options.ignoreFields.begin(), options.ignoreFields.end()));
  // The rendered report is followed by a line feed; the write is marked JSON only for the json
  // format.
  writeStandardOutput(output::GraphReportRenderer::render(report, format) + '\n', format == output::OutputFormat::json);
}

}  // namespace nimbrook::commands
