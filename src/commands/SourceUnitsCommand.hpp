// SPDX-License-Identifier: MIT
#pragma once

#include "commands/WorkspaceSelection.hpp"
#include "units/SourceUnits.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace nimbrook::commands {

/// Arguments of `nimbrook units`, in declaration order; the integer options
/// always carry a value.
struct SourceUnitsOptions {
  /// The request as given; an option left out takes the request's default.
  units::Request request;
  WorkspaceSelection selection;
};

/// Declares `units` on the root command; its callback runs `runSourceUnits`
/// in the runtime with JSON errors.
void registerSourceUnitsCommand(CLI::App& root);

/// The command's body: resolves the workspace, builds the units request from
/// every option, runs the units read and prints the document and a line
/// feed. Failures are thrown as `CommandError`.
void runSourceUnits(const SourceUnitsOptions& options);

}  // namespace nimbrook::commands
