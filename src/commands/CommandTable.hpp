// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <string_view>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// The version that `nimbrook --version` prints.
inline constexpr const char* kVersion = "0.16.1";

/// The entry point: parses the argument vector as the root command `nimbrook`
/// and runs the chosen subcommand, whose runtime ends the process itself.
/// Returns the status for the cases the parser settles: 0 after printing help
/// (also when no subcommand is given) or the version on standard output, 64
/// after printing "Error: " and the parser's message on standard error for a
/// command line it rejects.
int runMain(int argc, char** argv);

/// Sets up `root` as the root command `nimbrook` that `runMain` parses: its
/// policies, version flag, help formatter and every subcommand with its
/// options and callback.
void configureRootCommand(CLI::App& root);

/// The same with only the subcommands whose names `declares` accepts, in the
/// same order.
void configureRootCommand(CLI::App& root, const std::function<bool(std::string_view name)>& declares);

}  // namespace nimbrook::commands
