// SPDX-License-Identifier: MIT
#include "commands/ViewCommand.hpp"

#include "commands/Runtime.hpp"
#include "commands/ViewCreateCommand.hpp"
#include "commands/ViewResultsCommand.hpp"
#include "commands/ViewUpdateCommand.hpp"

#include <CLI/CLI.hpp>

#include <iostream>

namespace nimbrook::commands {

void registerViewCommand(CLI::App& root) {
  CLI::App* group = root.add_subcommand("view", "Work with a saved smart view.");
  group->require_subcommand(0, 1);
  registerViewResultsCommand(*group);
  registerViewCreateCommand(*group);
  registerViewUpdateCommand(*group);
  // Each subcommand ends the process in its own callback, so this runs only
  // for `view` alone: a group without a default subcommand shows its help.
  group->callback(
      [group, rootName = root.get_name()] { Runtime::run(false, [&] { std::cout << group->help(rootName); }); });
}

}  // namespace nimbrook::commands
