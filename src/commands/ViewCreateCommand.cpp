// SPDX-License-Identifier: MIT
#include "commands/ViewCreateCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/QueryCommandSupport.hpp"
#include "commands/Runtime.hpp"
#include "records/CommandRecords.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

namespace payload = nimbrook::records;

void registerViewCreateCommand(CLI::App& viewGroup) {
  // Shared between the bindings and the callback so the parsed request outlives registration.
  auto options = std::make_shared<ViewCreateOptions>();
  CLI::App* command =
      viewGroup.add_subcommand("create", "Create a saved smart view that appears in the Nimbrook sidebar.");
  command->add_option("name", options->request.name, "Name for the new view.")->required();
  addRepeatableOption(*command, "--where", options->request.whereRules,
                      "Filter rule '<field> <op> [value]'. Repeatable.");
  // --any and --all are stored as separate flags; this registration does not reject passing both.
  command->add_flag("--any", options->request.anyCombination, "Match any rule (default: all rules).");
  command->add_flag("--all", options->request.allCombination, "Match all rules (default).");
  command->add_option("--layout", options->request.layout, "Layout: rows, cards, grouped, dense, or kanban.");
  command->add_option("--group-by", options->request.groupBy,
                      "Group key (e.g. status, priority, folder, or a frontmatter field).");
  command->add_option("--sort", options->request.sort,
                      "Sort as field[:asc|desc]; built-ins: updated, name, path. For frontmatter-field sort, use "
                      "`nimbrook query --sort`.");
  command->add_option("--icon", options->request.icon, "Emoji icon for the view.");
  command->add_flag("--pin", options->request.pin, "Also pin the view in the sidebar.");
  // The shared options are added after the command-specific ones.
  options->options.addTo(*command);
  // JSON errors are chosen from the common options' format at callback time.
  command->callback([options] { Runtime::run(options->options.jsonErrors(), [options] { runViewCreate(*options); }); });
}

void runViewCreate(const ViewCreateOptions& options) {
  // Copies the parsed request. The workspace and cache switch from the common options then
  // overwrite whatever the copy held.
  operations::ViewCreateRequest request = options.request;
  request.workspace = options.options.workspace;
  request.noCache = options.options.noCache;
  const payload::CreateResult created =
      withDiagnostics([&](records::Diagnostics& diagnostics) { return operations::createView(request, diagnostics); });
  if (options.options.jsonErrors()) {
    // Under JSON the encoded CreateResult is printed with a line feed. Otherwise the text line
    // quotes the created view's name and id.
    writeStandardOutput(payload::encodeToString(created) + '\n', true);
  } else {
    writeStandardOutput("Created view \"" + created.created.name + "\" (" + created.created.id +
                            "). It will appear in the Nimbrook sidebar.\n",
                        false);
  }
}

}  // namespace nimbrook::commands
