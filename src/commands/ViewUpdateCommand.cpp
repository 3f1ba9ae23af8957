// SPDX-License-Identifier: MIT
#include "commands/ViewUpdateCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/QueryCommandSupport.hpp"
#include "commands/Runtime.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

void registerViewUpdateCommand(CLI::App& viewGroup) {
  // Shared between the bindings and the callback so the patch values outlive registration.
  auto options = std::make_shared<ViewUpdateOptions>();
  CLI::App* command =
      viewGroup.add_subcommand("update", "Patch a view by UUID or unique name, preserving unspecified properties.");
  command->footer(
      "--where replaces filters with AND. --and adds conditions around the existing expression. --exclude-folder "
      "adds an AND exclusion of a literal workspace-relative folder and all descendants, never sibling prefixes or "
      "globs. Requires the matching app build for live edits and shared-write protection.");
  // A small wrapper that binds repeatable options to this command without passing *command each
  // time.
  const auto repeatable = [command](const std::string& name, std::vector<std::string>& target,
                                    const std::string& help) { addRepeatableOption(*command, name, target, help); };
  command->add_option("name-or-id", options->request.nameOrID, "View UUID or unique case-insensitive name.")
      ->required();
  command->add_option("--name", options->request.name, "New view name.");
  // --where replaces the existing filters, while --and below adds to them. Both can be repeated.
  repeatable("--where", options->request.whereRules, "Replace filters; repeated rules combine with AND.");
  repeatable("--and", options->request.andRules, "Add an AND rule, retaining existing groups.");
  // Excludes a literal workspace-relative directory and all its descendants.
  repeatable("--exclude-folder", options->request.excludeFolders,
             "Exclude a workspace-relative directory recursively; repeatable.");
  command->add_option("--layout", options->request.layout, "Layout: rows, cards, grouped, dense, kanban.");
  command->add_option("--sort", options->request.sort, "Sort field[:asc|desc].");
  options->options.addTo(*command);
  command->callback([options] { Runtime::run(options->options.jsonErrors(), [options] { runViewUpdate(*options); }); });
}

void runViewUpdate(const ViewUpdateOptions& options) {
  // Only the workspace is copied from the common options onto this request.
  operations::ViewUpdateRequest request = options.request;
  request.workspace = options.options.workspace;
  const records::UpdateResult updated =
      withDiagnostics([&](records::Diagnostics& diagnostics) { return operations::updateView(request, diagnostics); });
  if (options.options.jsonErrors()) {
    // Under JSON the encoded receipt is printed with a line feed. Otherwise the text line quotes
    // the updated name and id.
    writeStandardOutput(records::encodeToString(updated) + '\n', true);
  } else {
    writeStandardOutput("Updated view \"" + updated.updated.name + "\" (" + updated.updated.id + ").\n", false);
  }
}

}  // namespace nimbrook::commands
