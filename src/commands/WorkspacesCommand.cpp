// SPDX-License-Identifier: MIT
#include "commands/WorkspacesCommand.hpp"

#include "commands/AgentCLIRuntime.hpp"
#include "commands/AgentCLIVerbGuard.hpp"
#include "commands/CommandLineSupport.hpp"
#include "platform/Files.hpp"
#include "state/AgentCLIContextResolver.hpp"
#include "state/AgentCLIPersistence.hpp"
#include "state/WorkspaceStateStore.hpp"
#include "state/ProcessEnvironment.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

namespace payload = nimbrook::output::AgentCLIPayload;

namespace {

std::string_view sourceLabel(state::WorkspaceResolutionSource source) {
  switch (source) {
  case state::WorkspaceResolutionSource::flag:
    return "--workspace";
  case state::WorkspaceResolutionSource::environment:
    return "NIMBROOK_WORKSPACE";
  case state::WorkspaceResolutionSource::workingDirectory:
    return "cwd";
  case state::WorkspaceResolutionSource::unresolved:
    break;
  }
  return "";
}

}  // namespace

void registerWorkspacesCommand(CLI::App& root) {
  auto options = std::make_shared<WorkspacesOptions>();
  CLI::App* command = root.add_subcommand("workspaces", "List registered Nimbrook workspaces.");
  command->add_option("verb", options->verb, "Accepted for convenience: list, ls.")->group("");
  command->add_option("--format", options->format, "Output format: table or json.")->type_name("<format>");
  command->callback([options] {
    AgentCLIRuntime::run(options->format == "json", [options] { runWorkspaces(*options); });
  });
}

void runWorkspaces(const WorkspacesOptions& options) {
  AgentCLIVerbGuard::checkListCommand(options.verb, "workspaces");
  const state::CLIInvocationContext context = state::AgentCLIContextResolver::resolve(
      platform::currentDirectory(), std::nullopt, std::nullopt, platform::homeDirectory(), state::processEnvironment());
  const payload::Workspaces listing = workspacesPayload(context, savedViewCount);
  if (options.format == "json") {
    writeStandardOutput(payload::encodeToString(listing) + '\n', true);
    return;
  }
  writeStandardOutput(workspacesText(context, listing), false);
}

payload::Workspaces workspacesPayload(const state::CLIInvocationContext& context, const ViewCountReader& viewCount) {
  payload::Workspaces listing{std::string(payload::kSchema), {}};
  for (const state::ManagedWorkspace& workspace : context.collection.workspaces) {
    listing.workspaces.push_back(payload::WorkspaceRow{
        workspace.displayName, workspace.standardizedPath,
        viewCount(context.persistenceBase, workspace.standardizedPath)});
  }
  return listing;
}

std::string workspacesText(const state::CLIInvocationContext& context, const payload::Workspaces& listing) {
  if (listing.workspaces.empty()) {
    return "No registered workspaces. Add one in Nimbrook first.\n";
  }
  std::string text;
  for (const payload::WorkspaceRow& row : listing.workspaces) {
    text += row.name;
    if (row.viewCount) {
      text += " (" + std::to_string(*row.viewCount) + " views)";
    }
    if (context.resolvedWorkspace && context.resolvedWorkspace->standardizedPath == row.root) {
      text += "  [active: " + std::string(sourceLabel(context.resolutionSource)) + "]";
    }
    text += "\n  " + row.root + "\n";
  }
  return text;
}

std::optional<int64_t> savedViewCount(const std::string& base, const std::string& root) {
  // Any failure only drops the count: the listing must work whatever state
  // the workspaces are in.
  try {
    return static_cast<int64_t>(state::AgentCLIPersistence::readState(base, root).savedViews.size());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace nimbrook::commands
