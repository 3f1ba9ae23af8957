// SPDX-License-Identifier: MIT
#include "commands/ViewUpdateCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/CommandLineSupport.hpp"
#include "metadata/AgentCLIQueryEngine.hpp"
#include "platform/Json.hpp"
#include "platform/Unicode.hpp"
#include "platform/Uuid.hpp"
#include "query/AgentCLIWhereGrammar.hpp"
#include "query/FilterFieldCatalogue.hpp"
#include "query/SmartViewStore.hpp"
#include "records/AgentCLIPayload.hpp"
#include "state/AgentCLIError.hpp"
#include "state/AgentCLIStoreWriter.hpp"
#include "state/ViewLayout.hpp"
#include "state/WorkspaceAccess.hpp"
#include "state/WorkspaceFolderExclusion.hpp"

#include <CLI/CLI.hpp>

#include <memory>
#include <stdexcept>

namespace nimbrook::commands {

namespace pf = nimbrook::platform;
using state::AgentCLIError;
using state::AgentCLIExitCode;

namespace {

void refuse(const char* message) {
  throw AgentCLIError(AgentCLIExitCode::usage, message);
}

bool changesSomething(const ViewUpdateOptions& options) {
  return options.name || !options.whereRules.empty() || !options.andRules.empty() ||
         !options.excludeFolders.empty() || options.layout || options.sort;
}

// The rule that leaves out `folder` and everything below it.
state::FilterRule exclusionRule(std::string folder) {
  return state::FilterRule{pf::makeUUIDString(),
                           "path",
                           state::FilterOperatorID::outsideFolder,
                           state::FilterValue::path(std::move(folder)),
                           state::FilterFieldType::path,
                           std::nullopt};
}

}  // namespace

void registerViewUpdateCommand(CLI::App& viewGroup) {
  auto options = std::make_shared<ViewUpdateOptions>();
  CLI::App* command =
      viewGroup.add_subcommand("update", "Patch a view by UUID or unique name, preserving unspecified properties.");
  command->footer(
      "--where replaces filters with AND. --and adds conditions around the existing expression. --exclude-folder "
      "adds an AND exclusion of a literal workspace-relative folder and all descendants, never sibling prefixes or "
      "globs. Requires the matching app build for live edits and shared-write protection.");
  const auto repeatable = [command](const std::string& name, std::vector<std::string>& target,
                                    const std::string& help) {
    addRepeatableOption(*command, name, target, help);
  };
  command->add_option("name-or-id", options->nameOrID, "View UUID or unique case-insensitive name.")->required();
  command->add_option("--name", options->name, "New view name.");
  repeatable("--where", options->whereRules, "Replace filters; repeated rules combine with AND.");
  repeatable("--and", options->andRules, "Add an AND rule, retaining existing groups.");
  repeatable("--exclude-folder", options->excludeFolders,
             "Exclude a workspace-relative directory recursively; repeatable.");
  command->add_option("--layout", options->layout, "Layout: rows, cards, grouped, dense, kanban.");
  command->add_option("--sort", options->sort, "Sort field[:asc|desc].");
  options->options.addTo(*command);
  command->callback([options] {
    AgentCLIRuntime::run(options->options.jsonErrors(), [options] { runViewUpdate(*options); });
  });
}

void runViewUpdate(const ViewUpdateOptions& options) {
  if (!changesSomething(options)) {
    refuse("Specify at least one property to update.");
  }
  const state::CLIInvocationContext context = state::WorkspaceAccess::resolve(options.options.workspace);
  const state::ManagedWorkspace& workspace = context.requireWorkspace();
  const std::string root = state::WorkspaceAccess::rootPath(workspace);

  // Only rules need the field catalogue; an update of names, folders, layout
  // or sort walks nothing. The parse cache is left alone either way.
  const platform::Date now = platform::Date::now();
  const metadata::MetadataIndexQuerySnapshot snapshot =
      options.whereRules.empty() && options.andRules.empty()
          ? metadata::MetadataIndexQuerySnapshot{root, {}, {}, now}
          : metadata::AgentCLIQueryEngine::liveSnapshot(root, std::nullopt, now);
  const query::FilterFieldCatalogue catalogue = query::FilterFieldCatalogue::build(snapshot);

  state::AgentCLIStoreWriter::UpdateRequest request;
  request.nameOrID = options.nameOrID;
  request.name = options.name;
  for (const std::string& rule : options.andRules) {
    request.andRules.push_back(query::AgentCLIWhereGrammar::parseRule(rule, catalogue));
  }
  for (const std::string& text : options.excludeFolders) {
    std::optional<std::string> folder = state::WorkspaceFolderExclusion::normalized(text);
    if (!folder) {
      refuse("--exclude-folder requires a literal workspace-relative folder without . or .. components or globs.");
    }
    request.andRules.push_back(exclusionRule(std::move(*folder)));
  }
  if (options.layout) {
    request.layout = state::viewLayoutFromRaw(*options.layout);
    if (!request.layout) {
      refuse("Invalid layout.");
    }
  }
  if (!options.whereRules.empty()) {
    std::vector<state::FilterRule> rules;
    for (const std::string& rule : options.whereRules) {
      rules.push_back(query::AgentCLIWhereGrammar::parseRule(rule, catalogue));
    }
    request.rules = std::move(rules);
  }
  if (options.sort) {
    request.sort = query::AgentCLIWhereGrammar::parseSort(*options.sort);
  }

  const state::SmartView view = state::AgentCLIStoreWriter::updateView(
      request, context.persistenceBase, workspace.standardizedPath, query::SmartViewStore::writerServices());

  if (options.options.jsonErrors()) {
    writeStandardOutput(updateReceipt(view) + '\n', true);
  } else {
    writeStandardOutput("Updated view \"" + view.name + "\" (" + view.id + ").\n", false);
  }
}

std::string updateReceipt(const state::SmartView& view) {
  const pf::JsonValue receipt(
      pf::JsonValue::Object{{"schema", std::string(records::AgentCLIPayload::kSchema)}, {"updated", view.encode()}});
  const pf::Result<std::string> text = pf::writeJson(receipt, pf::JsonWriteOptions{false, false, true});
  if (!text) {
    throw std::runtime_error("The updated view cannot be written as JSON: " + text.error().message);
  }
  return pf::decodeUTF8Lossy(*text);
}

}  // namespace nimbrook::commands
