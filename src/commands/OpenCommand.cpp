// SPDX-License-Identifier: MIT
#include "commands/OpenCommand.hpp"

#include "commands/CommandLineSupport.hpp"
#include "commands/Runtime.hpp"
#include "operations/DeepLinkOperation.hpp"

#include <CLI/CLI.hpp>

#include <memory>

namespace nimbrook::commands {

// `--line` and `--column` are declared with `addIntegerOption`. `addTo` supplies `--workspace`,
// plus `--format` and `--no-cache`, which this command never reads.
void registerOpenCommand(CLI::App& root) {
  auto options = std::make_shared<OpenOptions>();
  CLI::App* command = root.add_subcommand("open", "Open a Markdown file in Nimbrook via a deep link.");
  command->add_option("path", options->path, "Workspace-relative (or absolute) Markdown file path.")->required();
  addIntegerOption(*command, "--line", options->line, "One-based line to place the cursor on.");
  addIntegerOption(*command, "--column", options->column, "Zero-based column for the cursor.");
  command->add_flag("--print", options->printURL,
                    "Print the URL instead of launching Nimbrook (shorthand for `nimbrook link --format url`).");
  options->options.addTo(*command);
  // JSON errors are always off here, whatever `--format` says, because the format plays no part in
  // this command.
  command->callback([options] { Runtime::run(false, [options] { runOpen(*options); }); });
}

void runOpen(const OpenOptions& options) {
  const operations::NimbrookLinkOutput link =
      operations::deepLink({options.options.workspace, options.path, options.line, options.column, std::nullopt});
  // With `--print` the output is the raw URL plus a newline, the same as `link --format url`, and
  // the function returns before anything is launched.
  if (options.printURL) {
    writeStandardOutput(link.raw + '\n', false);
    return;
  }
  operations::NimbrookAppLauncher::open(link.raw);
}

}  // namespace nimbrook::commands
