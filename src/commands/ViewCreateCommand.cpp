// SPDX-License-Identifier: MIT
#include "commands/ViewCreateCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/CommandLineSupport.hpp"
#include "metadata/AgentCLIQueryEngine.hpp"
#include "query/AgentCLIWhereGrammar.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/SmartViewStore.hpp"
#include "records/AgentCLIPayload.hpp"
#include "records/AgentCLIPayloadResults.hpp"
#include "state/AgentCLIError.hpp"
#include "state/AgentCLIStoreWriter.hpp"
#include "state/ViewLayout.hpp"
#include "state/WorkspaceAccess.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

namespace payload = nimbrook::records::AgentCLIPayload;
using state::AgentCLIError;
using state::AgentCLIExitCode;

namespace {

state::ViewLayout createLayout(const std::string& text) {
  if (const std::optional<state::ViewLayout> layout = state::viewLayoutFromRaw(text)) {
    return *layout;
  }
  std::string names;
  for (const state::ViewLayout layout : state::kAllViewLayouts) {
    names += names.empty() ? "" : ", ";
    names += state::rawValue(layout);
  }
  throw AgentCLIError(AgentCLIExitCode::usage, "Unknown layout '" + text + "'. Valid layouts: " + names + ".");
}

}  // namespace

void registerViewCreateCommand(CLI::App& viewGroup) {
  auto options = std::make_shared<ViewCreateOptions>();
  CLI::App* command =
      viewGroup.add_subcommand("create", "Create a saved smart view that appears in the Nimbrook sidebar.");
  command->add_option("name", options->name, "Name for the new view.")->required();
  addRepeatableOption(*command, "--where", options->whereRules, "Filter rule '<field> <op> [value]'. Repeatable.");
  command->add_flag("--any", options->anyCombination, "Match any rule (default: all rules).");
  command->add_flag("--all", options->allCombination, "Match all rules (default).");
  command->add_option("--layout", options->layout, "Layout: rows, cards, grouped, dense, or kanban.");
  command->add_option("--group-by", options->groupBy,
                      "Group key (e.g. status, priority, folder, or a frontmatter field).");
  command->add_option("--sort", options->sort,
                      "Sort as field[:asc|desc]; built-ins: updated, name, path. For frontmatter-field sort, use "
                      "`nimbrook query --sort`.");
  command->add_option("--icon", options->icon, "Emoji icon for the view.");
  command->add_flag("--pin", options->pin, "Also pin the view in the sidebar.");
  options->options.addTo(*command);
  command->callback([options] {
    AgentCLIRuntime::run(options->options.jsonErrors(), [options] { runViewCreate(*options); });
  });
}

void runViewCreate(const ViewCreateOptions& options) {
  if (options.anyCombination && options.allCombination) {
    throw AgentCLIError(AgentCLIExitCode::usage, "Pass either --any or --all, not both.");
  }
  const state::ViewLayout layout = createLayout(options.layout);

  const state::CLIInvocationContext context = state::WorkspaceAccess::resolve(options.options.workspace);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = state::WorkspaceAccess::rootPath(workspace);
  const std::optional<std::string> cache =
      options.options.noCache ? std::nullopt : state::WorkspaceAccess::cacheLocation(context, workspace);
  const metadata::MetadataIndexQuerySnapshot snapshot =
      metadata::AgentCLIQueryEngine::liveSnapshot(root, cache, platform::Date::now());
  const query::FilterFieldCatalogue catalogue = query::FilterFieldCatalogue::build(snapshot);

  state::AgentCLIStoreWriter::CreateRequest request;
  request.name = options.name;
  for (const std::string& rule : options.whereRules) {
    request.rules.push_back(query::AgentCLIWhereGrammar::parseRule(rule, catalogue));
  }
  request.sort = query::AgentCLIWhereGrammar::parseSort(options.sort);
  request.combination =
      options.anyCombination ? state::FilterRuleCombination::any : state::FilterRuleCombination::all;
  request.layout = layout;
  if (options.groupBy) {
    request.group = state::GroupKey{*options.groupBy};
  }
  request.emoji = options.icon;
  request.pin = options.pin;

  const state::SmartView view = state::AgentCLIStoreWriter::createView(
      request, context.persistenceBase, workspace.standardizedPath, query::SmartViewStore::writerServices());

  if (options.options.jsonErrors()) {
    writeStandardOutput(payload::encodeToString(payload::CreateResult{
                            std::string(payload::kSchema),
                            payload::Created{view.id, view.name, workspace.standardizedPath}, view.pinned}) +
                            '\n',
                        true);
  } else {
    writeStandardOutput(
        "Created view \"" + view.name + "\" (" + view.id + "). It will appear in the Nimbrook sidebar.\n", false);
  }
}

}  // namespace nimbrook::commands
