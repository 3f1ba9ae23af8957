// SPDX-License-Identifier: MIT
#pragma once

namespace nimbrook::commands {

/// Parses the argument vector as the root command and runs the chosen
/// subcommand. Returns the process exit status.
int runMain(int argc, char** argv);

}  // namespace nimbrook::commands
