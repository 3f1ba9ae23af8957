// SPDX-License-Identifier: MIT
#pragma once

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Declares the command group `view` ("Work with a saved smart view.") with
/// its subcommands results, create and update, in that order. `view` alone
/// prints the group's help and exits 0.
void registerViewCommand(CLI::App& root);

}  // namespace nimbrook::commands
